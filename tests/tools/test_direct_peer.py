"""The direct peer's own pieces: its packets byte for byte, and the scrambling of message
packets (round trip, the sampled byte, the part of a packet that is scrambled)."""

import os
import sys
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, os.path.abspath(TOOLS))

import direct_peer as dp  # noqa: E402

H = bytes.fromhex


class PacketLayouts(unittest.TestCase):
    def test_packets_byte_for_byte(self):
        cases = [
            ("peer init", dp.peer_init(100201, 100100, 0x1234, 0x11223344),
             H("ff 0800 2b00 04870100 0000 34120000 69870100 0100007f 0100007f 04 34120000"
               " 44332211 50000000 03000000 00000000")),
            ("second init, connecting side", dp.init2(incoming=False),
             H("03 0a000000 01000000 00000000 00000000 00000000 00000000 00000000 01000400")),
            ("second init, accepting side", dp.init2(incoming=True),
             H("03 0a000000 01000000 01000000 00000000 00000000 01000400 00000000 00000000")),
            ("acknowledgement", dp.ack_packet(0xFFFE),
             H("02 00000000 da07 0e00 feff" + "00" * 12 + "0100 0000 0000 010000 00000000"
               " ffffff00")),
            ("message", dp.message_packet(0x1234, "Ник".encode("cp1251")),
             H("02 00000000 ee07 0e00 3412" + "00" * 12 + "0100 0000 0000 0400 cde8ea00"
               " 00000000 ffffff00")),
            ("message in UTF-8, the capability after the colours",
             dp.message_packet(0x1234, "Я".encode("utf-8"), guid=dp.UTF8_GUID),
             H("02 00000000 ee07 0e00 3412" + "00" * 12 + "0100 0000 0000 0300 d0af00"
               " 00000000 ffffff00 26000000") + b"{0946134E-4C7F-11D1-8222-444553540000}"),
            # Big-endian like every OSCAR field; 37 bytes.
            ("online block", dp.dc_info(0x1234, 0x11223344),
             H("7f000001 00001234 04 0008 11223344 00000000 00000003" + "00" * 12 + "0000")),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(want.hex(" "), got.hex(" "))
        self.assertEqual(37, len(cases[-1][1]))
        self.assertEqual(48, len(cases[0][1]))

    def test_peer_init_reads_back(self):
        init = dp.parse_peer_init(dp.peer_init(100201, 100100, 4000, 0xCAFEBABE,
                                               external="10.1.2.3"))
        self.assertEqual((8, 43, 100100, 100201, 4000, 4000, 4, 0xCAFEBABE, (0x50, 3, 0),
                          "10.1.2.3", "127.0.0.1"),
                         (init["version"], init["length"], init["remote_uin"], init["own_uin"],
                          init["port"], init["port2"], init["conn_type"], init["cookie"],
                          init["tail"], init["external"], init["internal"]))
        for bad in (b"", dp.peer_init(1, 2, 3, 4)[:47], b"\x03" + bytes(47)):
            with self.assertRaises(dp.PeerError):
                dp.parse_peer_init(bad)


    def test_online_block_reads_back(self):
        self.assertEqual({"internal": "192.0.2.7", "port": 3001, "conn_type": 4, "version": 8,
                          "cookie": 0xA1B2C3D4},
                         dp.parse_dc_info(dp.dc_info(3001, 0xA1B2C3D4, internal="192.0.2.7")))
        self.assertIsNone(dp.parse_dc_info(dp.dc_info(1, 2)[:14]))


class Scrambling(unittest.TestCase):
    def test_key_text(self):
        self.assertEqual(304, len(dp.KEY_TEXT))
        self.assertEqual(b"As part of", dp.KEY_TEXT[:10])
        self.assertEqual(b"ICQ network", dp.KEY_TEXT[84:95])
        self.assertEqual(b"may", dp.KEY_TEXT[-3:])
        self.assertEqual(0x67657268, dp.SCRAMBLE_MULTIPLIER)

    def packets(self):
        """Message packets of sizes around the limits, with draws at both ends."""
        for text_len in (0, 10, 200, 226, 227, 500, 8000):
            text = bytes((i * 7) % 255 + 1 for i in range(text_len))
            plain = dp.message_packet(0xFFFF - text_len, text)
            for r1, r2 in ((0, 0), (65534, 65534), (1234, 219), (77, 220)):
                yield plain, r1, r2

    def test_round_trip_and_the_sampled_byte(self):
        for plain, r1, r2 in self.packets():
            size = len(plain) - 1
            with self.subTest(size=size, r1=r1, r2=r2):
                wire = dp.scramble(plain, r1, r2)
                back = dp.unscramble(wire)
                self.assertIsNotNone(back)
                # Back as it was, the check word aside.
                self.assertEqual(plain[:1] + plain[5:], back[:1] + back[5:])
                self.assertEqual(wire[1:5], back[1:5])
                self.assertEqual(len(plain), len(wire))
                self.assertEqual(0x02, wire[0])
                # Only the words that start below a quarter of the size change; the rest goes
                # clear.
                limit = (size + 3) // 4
                clear = limit + 3 if limit > 4 else 4
                self.assertEqual(plain[1 + clear:], wire[1 + clear:])
                if limit > 4:
                    self.assertNotEqual(plain[5:1 + limit], wire[5:1 + limit])
                pos = 10 + (r1 % 245 if size >= 255 else r1 % (size - 10))
                changed = bytearray(wire)
                changed[1 + pos] ^= 0x01
                self.assertIsNone(dp.unscramble(bytes(changed)), f"pos {pos}")

    def test_the_check_word_carries_the_sample(self):
        plain = dp.message_packet(0xFFFF, b"/\xc2\xee\xe9\xf2\xe8 \xcd\xe8\xea")
        for r1, r2 in ((5, 3), (30, 100)):
            wire = dp.scramble(plain, r1, r2)
            b = plain[1:]
            x = int.from_bytes(wire[1:5], "little") ^ (b[4] << 24 | b[6] << 16 | b[4] << 8
                                                         | b[6])
            pos, idx = 10 + r1 % (len(b) - 10), r2 % 220
            self.assertEqual((pos, b[pos] ^ 0xFF, idx, dp.KEY_TEXT[idx] ^ 0xFF),
                             (x >> 24, (x >> 16) & 0xFF, (x >> 8) & 0xFF, x & 0xFF))

    def test_each_check_of_the_check_word(self):
        # 13 bytes after the type byte: too short for any word to be scrambled, so the check
        # word alone decides.
        body = bytes([0, 0, 0, 0, 0x11, 0x99, 0x22]) + bytes(range(0x40, 0x46))
        key = dp.KEY_TEXT

        def packet(pos, sampled, idx, low):
            x = pos << 24 | sampled << 16 | idx << 8 | low
            return b"\x02" + (x ^ 0x11221122).to_bytes(4, "little") + body[4:]

        def byte(pos):
            return body[pos] ^ 0xFF
        cases = [
            ("valid", packet(10, byte(10), 5, key[5] ^ 0xFF), True),
            ("last position", packet(12, byte(12), 219, key[219] ^ 0xFF), True),
            ("key index 220 and up is not checked", packet(11, byte(11), 250, 0x00), True),
            ("position below 10", packet(9, byte(9), 5, key[5] ^ 0xFF), False),
            ("position at the end", packet(13, 0, 5, key[5] ^ 0xFF), False),
            ("sampled byte differs", packet(10, byte(10) ^ 1, 5, key[5] ^ 0xFF), False),
            ("key text byte differs", packet(10, byte(10), 5, key[5]), False),
            ("too short", packet(10, byte(10), 5, key[5] ^ 0xFF)[:11], False),
        ]
        for name, pk, ok in cases:
            with self.subTest(name):
                self.assertEqual(pk if ok else None, dp.unscramble(pk))
        with self.assertRaises(ValueError):
            dp.scramble(b"\x02" + bytes(10))

if __name__ == "__main__":
    unittest.main()
