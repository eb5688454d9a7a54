#!/usr/bin/env python3
"""Reference scrambling of ICQ peer-protocol (version 8) 0x02 packets, written straight from
the protocol description and independent of the C++ code. Prints the fixed vectors that
peer_scramble_test.cpp pins; run it again after changing a vector and paste the output."""

KEY = (b'As part of this software beta version Mirabilis is granting a limited access to the '
       b'ICQ network, servers, directories, listings, information and databases ("ICQ '
       b'Services and Information"). The ICQ Service and Information may databases ("ICQ '
       b'Services and Information"). The ICQ Service and Information may')
MULT = 0x67657268
assert len(KEY) == 304


def scramble(packet, r1, r2):
    """packet: bytes from the 0x02 type byte on; r1, r2: the two random draws."""
    p = bytearray(packet)
    b = p[1:]
    s = len(b)
    pos = 10 + (r1 % 245 if s >= 255 else r1 % (s - 10))
    idx = r2 % 220
    x = (pos << 24) | ((b[pos] ^ 0xFF) << 16) | (idx << 8) | (KEY[idx] ^ 0xFF)
    check = x ^ ((b[4] << 24) | (b[6] << 16) | (b[4] << 8) | b[6])
    key = (check + s * MULT) & 0xFFFFFFFF
    i = 4
    while i < (s + 3) // 4:
        word = int.from_bytes(b[i:i + 4], 'little')
        word ^= (key + KEY[i % 256]) & 0xFFFFFFFF
        b[i:i + 4] = word.to_bytes(4, 'little')
        i += 4
    b[0:4] = check.to_bytes(4, 'little')
    return bytes(p[:1] + b)


def peer_header(command, msg_type, seq):
    return (b'\x02' + bytes(4) + command.to_bytes(2, 'little') + (14).to_bytes(2, 'little') +
            seq.to_bytes(2, 'little') + bytes(12) + msg_type.to_bytes(2, 'little') + bytes(2))


def peer_ack(seq):
    return peer_header(0x07DA, 0x0001, seq) + bytes(2) + b'\x01\x00\x00' + bytes(4) + \
        b'\xFF\xFF\xFF\x00'


def peer_message(text, msg_type, seq):
    z = (len(text) + 1).to_bytes(2, 'little') + text + b'\x00' if text else bytes(2)
    return peer_header(0x07DA, msg_type, seq) + bytes(2) + z


def long_text():
    return bytes((ord('a') + i % 26) for i in range(1100))


VECTORS = [
    ('peer ack, sequence 5, draws 1234 and 321', peer_ack(5), 1234, 321),
    ('peer message of 1100 letters, type 1, sequence 0x0102, draws 60000 and 219',
     peer_message(long_text(), 0x0001, 0x0102), 60000, 219),
]

if __name__ == '__main__':
    for name, plain, r1, r2 in VECTORS:
        out = scramble(plain, r1, r2)
        # Bytes from the first one that scrambling leaves as it is are not printed.
        changed = 1 + (len(plain) - 1 + 3) // 4 + 3
        print('//', name, '(%d bytes, first %d shown)' % (len(out), min(changed, len(out))))
        shown = out[:changed]
        for k in range(0, len(shown), 16):
            print('    "' + ' '.join('%02X' % c for c in shown[k:k + 16]) + ' "')
