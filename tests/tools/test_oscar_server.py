"""The test server with member clients, in process: login, messages, presence, contacts,
offline messages, kicks, the service setup, the avatar service and malformed input."""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, os.path.abspath(TOOLS))

from member_client import LoginError, MemberClient  # noqa: E402
from oscar_server import OscarServer, demo_accounts, wire  # noqa: E402

ANNA, BORIS, VERA = "100201", "100202", "100203"
PASSWORDS = {a.uin: a.password for a in demo_accounts()}


class ServerCase(unittest.TestCase):
    options = {}

    def setUp(self):
        self.threads_before = set(threading.enumerate())
        self.server = OscarServer(demo_accounts(), dict(self.options)).start()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.server.stop()
        # Nothing of the server or the clients is left running.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            left = [t for t in threading.enumerate() if t not in self.threads_before]
            if not left:
                break
            time.sleep(0.02)
        self.assertEqual([], [t.name for t in threading.enumerate()
                              if t not in self.threads_before])

    def client(self, uin, login=True, **kw):
        kw.setdefault("timeout", 5.0)
        c = MemberClient("127.0.0.1", self.server.ports["login"], uin,
                         kw.pop("password", PASSWORDS.get(uin, "")), **kw)
        self.clients.append(c)
        return c.login() if login else c

    def snacs(self, direction, uin, since=0):
        return [e["snac"] for e in self.server.log_entries(since, {"dir": direction, "uin": uin})
                if "snac" in e]

    def raw(self, kind):
        s = socket.create_connection(("127.0.0.1", self.server.ports[kind]), timeout=2)
        self.addCleanup(s.close)
        return s


def read_frames(sock, want, timeout=2.0):
    """Read until `want` whole FLAP frames arrived (or the peer closed)."""
    stream = wire.FlapStream()
    frames = []
    sock.settimeout(timeout)
    while len(frames) < want:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        if not data:
            break
        frames += stream.feed(data)
    return frames


class LoginAndMessages(ServerCase):
    def test_both_sign_ons_and_messages_in_both_character_sets(self):
        anna = self.client(ANNA)                      # roasted password
        boris = self.client(BORIS, md5=True)          # MD5 challenge
        self.assertEqual("md5", self.server.wait_log({"event": "login_ok", "uin": BORIS})
                         ["method"])
        for sender, receiver, text, charset in [
                (anna, boris, "Привет, Борис!", "ascii"),
                (boris, anna, "Здравствуй, Анна ☺", "ucs2"),
                (anna, boris, "плохой символ ☺", "ascii")]:
            with self.subTest(text=text, charset=charset):
                sender.send(receiver.uin, text, charset=charset)
                e = receiver.wait_for("message")
                self.assertIsNotNone(e)
                self.assertEqual(sender.uin, e["from"])
                expected = text if charset == "ucs2" else text.replace("☺", "?")
                self.assertEqual(expected, e["text"])
                # The bytes on the wire: code page 1251, or big-endian UCS-2.
                self.assertEqual(text.encode("utf-16-be") if charset == "ucs2"
                                 else text.encode("cp1251", errors="replace"), e["raw"])
                self.assertEqual(wire.CHARSET_UCS2 if charset == "ucs2" else 0, e["charset"])

    def test_channels_2_and_4_and_typing(self):
        anna, boris = self.client(ANNA), self.client(BORIS)
        cookie = anna.send(BORIS, "по второму каналу", channel=2)
        e = boris.wait_for("message", channel=2)
        self.assertEqual(("по второму каналу", ANNA, 1), (e["text"], e["from"], e["type"]))
        # Boris's client acknowledges it; the server passes that back to Anna.
        self.assertEqual(BORIS, anna.wait_for("peer_ack", cookie=cookie)["from"])
        anna.send(BORIS, "системное", channel=4)
        e = boris.wait_for("message", channel=4)
        self.assertEqual(("системное", 1, ANNA), (e["text"], e["type"], e["from"]))
        # Channel-4 messages carry no user-info TLVs: TLV(0x0005) follows the empty count.
        frame = bytes.fromhex(self.server.wait_log(
            {"dir": "out", "uin": BORIS, "snac": "04,07", "hex_contains": "0004063130303230310000"}
        )["hex"])
        self.assertEqual(bytes.fromhex("0004063130303230310000" "0000" "0005"), frame[24:39])
        anna.send_typing(BORIS, 2)
        self.assertEqual({"kind": "typing", "from": ANNA, "type": 2}, boris.wait_for("typing"))

    def test_server_ack_only_for_an_empty_tlv3(self):
        anna, boris = self.client(ANNA), self.client(BORIS)
        quiet = anna.send(BORIS, "без подтверждения", ack=False)
        loud = anna.send(BORIS, "с подтверждением", ack=True)
        self.assertIsNotNone(boris.wait_for("message", raw="с подтверждением".encode("cp1251")))
        ack = anna.wait_for("ack")
        self.assertEqual((loud, BORIS, 1), (ack["cookie"], ack["to"], ack["channel"]))
        self.assertIsNone(anna.wait_for("ack", timeout=0.2))
        self.assertNotEqual(quiet, loud)
        # "always" acknowledges every message.
        self.server.set_options(ack="always")
        quiet = anna.send(BORIS, "ещё", ack=False)
        self.assertEqual(quiet, anna.wait_for("ack")["cookie"])

    def test_a_burst_is_limited_then_disconnected_by_the_message_class(self):
        anna, boris = self.client(ANNA, pace=False), self.client(BORIS)
        since = self.server.log_next()
        # Window 20 from a level of 6000, back to back: the 4th message takes the level below
        # the alert level 5000, the 8th below the limit 4000, the 14th below 3000.
        for i in range(1, 15):
            anna.send(BORIS, "m%d" % i)
        kicked = anna.wait_for("kicked")
        self.assertIsNotNone(kicked)
        self.assertEqual(0x0018, int.from_bytes(kicked["tlvs"][0x0008], "big"))
        self.assertEqual([f"m{i}" for i in range(1, 8)],
                         [boris.wait_for("message")["text"] for _ in range(7)])
        self.assertIsNone(boris.wait_for("message", timeout=0.3))
        # One SNAC(01,0A) per change of state: warning at the 4th, limited at the 8th.
        changes = self.server.log_entries(since, {"event": "rate_change", "uin": ANNA})
        self.assertEqual([2, 3], [e["code"] for e in changes])
        self.assertEqual(["04,06"] * 6, [e["snac"] for e in self.server.log_entries(
            since, {"event": "rate_limited", "uin": ANNA})])
        self.assertEqual(1, len(self.server.log_entries(
            since, {"event": "rate_disconnect", "uin": ANNA})))
        # Each dropped message was refused with SNAC(04,01) code 2.
        errors = [e for e in list(anna.events) if e["kind"] == "icbm_error"]
        self.assertEqual([2] * 6, [e["code"] for e in errors])
        alerts = [e for e in list(anna.events)
                  if e["kind"] == "snac" and (e["family"], e["subtype"]) == (1, 0x0A)]
        self.assertEqual(2, len(alerts))

    def test_quicker_classes_and_a_sender_that_keeps_the_pace(self):
        classes = [{"id": 1, "window": 80, "clear": 2500, "alert": 2000, "limit": 1500,
                    "disconnect": 800, "max": 6000},
                   {"id": 2, "window": 10, "clear": 60, "alert": 50, "limit": 40,
                    "disconnect": 30, "max": 60}]
        self.server.set_options(rate_classes=classes, rate_groups={"2": ["04,06"]})
        anna, boris = self.client(ANNA), self.client(BORIS)
        info = self.server.wait_log({"dir": "out", "uin": ANNA, "snac": "01,07"})
        body = bytes.fromhex(info["hex"])[16:]
        self.assertEqual(2, int.from_bytes(body[0:2], "big"))
        self.assertEqual((2, 10), struct.unpack(">HI", body[37:43]))
        since = self.server.log_next()
        # The member client paces itself by the announced classes: never limited.
        start = time.monotonic()
        for i in range(12):
            anna.send(BORIS, "p%d" % i)
        self.assertGreater(time.monotonic() - start, 0.2)
        self.assertEqual([f"p{i}" for i in range(12)],
                         [boris.wait_for("message")["text"] for _ in range(12)])
        self.assertEqual([], self.server.log_entries(since, {"event": "rate_limited"}))
        # Enforcement off: nothing is metered.
        self.server.set_options(rate_limits=False)
        anna.bos.rates = None
        for i in range(20):
            anna.send(BORIS, "q%d" % i)
        self.assertEqual(20, len([boris.wait_for("message") for _ in range(20)]))
        self.assertEqual([], self.server.log_entries(since, {"event": "rate_limited"}))
        with self.assertRaises(Exception):
            self.server.set_options(rate_classes=[{"id": 2}])

    def test_message_to_an_offline_account_without_storage_is_refused(self):
        anna = self.client(ANNA)
        anna.send(VERA, "ты тут?", store=False)
        self.assertEqual(0x0004, anna.wait_for("icbm_error")["code"])
        self.assertIsNone(anna.wait_for("ack", timeout=0.1))

    def test_offline_message_is_delivered_at_next_login_and_deleted_after_the_ack(self):
        anna = self.client(ANNA)
        anna.send(BORIS, "пока тебя не было", charset="ascii")
        anna.send(BORIS, "и ещё ☺", charset="ucs2")
        self.assertIsNotNone(anna.wait_for("ack"))   # stored messages are acknowledged too
        self.server.call(self.server.store_offline, BORIS, VERA, "старое",
                         time.strptime("2009-03-07 14:05", "%Y-%m-%d %H:%M"))
        boris = self.client(BORIS)
        got = [boris.wait_for("offline_message") for _ in range(3)]
        self.assertEqual([(ANNA, "пока тебя не было"), (ANNA, "и ещё ?"), (VERA, "старое")],
                         [(e["from"], e["text"]) for e in got])
        self.assertEqual((2009, 3, 7, 14, 5), got[2]["when"])
        self.assertIsNotNone(boris.wait_for("offline_done"))
        self.assertEqual(3, self.server.wait_log({"event": "offline_acked", "uin": BORIS})
                         ["deleted"])
        boris.close()
        boris = self.client(BORIS)
        self.assertIsNone(boris.wait_for("offline_message", timeout=0.2))


class Refusals(ServerCase):
    def test_refused_sign_ons_carry_the_error_code(self):
        self.server.call(self.server.add_account,
                         {"uin": "100300", "password": "x", "error": 0x18})
        cases = [
            ("wrong password", ANNA, "wrong", False, 0x05),
            ("wrong password, MD5", ANNA, "wrong", True, 0x05),
            ("unknown account", "999999", "x", False, 0x07),
            ("refusal code of the account", "100300", "x", True, 0x18),
        ]
        for name, uin, password, md5, code in cases:
            with self.subTest(name):
                c = self.client(uin, login=False, password=password, md5=md5)
                with self.assertRaises(LoginError) as cm:
                    c.login()
                self.assertEqual(code, cm.exception.code)
        self.server.set_options(login_error=0x1E)
        with self.assertRaises(LoginError) as cm:
            self.client(BORIS)
        self.assertEqual(0x1E, cm.exception.code)

    def test_sign_on_bytes_built_from_the_protocol_constants(self):
        # Roasted: the password XORed with the fixed table, wrapping after 16 bytes.
        table = bytes.fromhex("F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C")
        self.server.call(self.server.add_account, {"uin": "100301", "password": "p" * 20})
        roasted = bytes(b ^ table[i % 16] for i, b in enumerate(b"p" * 20))
        s = self.raw("login")
        s.sendall(wire.flap(1, 0, b"\x00\x00\x00\x01" + wire.tlv(1, b"100301")
                            + wire.tlv(2, roasted)))
        reply = wire.tlv_dict(wire.Reader(read_frames(s, 2)[1][2]).tlvs())
        self.assertEqual({1, 5, 6}, set(reply))
        self.assertEqual(256, len(reply[6]))
        # MD5: digest of the key, MD5 of the password and the AIM text (TLV(0x004C) present).
        s = self.raw("login")
        read_frames(s, 1)
        s.sendall(wire.flap(1, 0, b"\x00\x00\x00\x01") + wire.flap(2, 1, wire.snac(
            0x17, 0x06, 0, 0, wire.tlv(1, BORIS.encode()) + wire.tlv(0x4B))))
        key = wire.Reader(wire.parse_snac(read_frames(s, 1)[0][2])[4]).word_text()
        digest = hashlib.md5(key + hashlib.md5(b"boris-demo").digest()
                             + b"AOL Instant Messenger (SM)").digest()
        s.sendall(wire.flap(2, 2, wire.snac(0x17, 0x02, 0, 0, wire.tlv(1, BORIS.encode())
                                            + wire.tlv(0x25, digest) + wire.tlv(0x4C))))
        fam, sub, _f, _r, body = wire.parse_snac(read_frames(s, 1)[0][2])
        self.assertEqual((0x17, 0x03), (fam, sub))
        self.assertEqual(BORIS.encode(), wire.tlv_dict(wire.Reader(body).tlvs())[1])
        self.assertNotIn(8, wire.tlv_dict(wire.Reader(body).tlvs()))

    def test_login_server_that_never_answers(self):
        self.server.set_options(silent=["login"])
        s = self.raw("login")
        s.sendall(wire.flap(1, 0, b"\x00\x00\x00\x01"))
        self.assertEqual([], read_frames(s, 1, timeout=0.3))
        # The frame was still logged.
        self.assertIsNotNone(self.server.wait_log({"server": "login", "dir": "in"}, timeout=1))

    def test_scripted_login_reply(self):
        reply = wire.tlv(0x0008, b"\x00\x03") + wire.tlv(0x0001, b"100201")
        self.server.set_options(login_reply=reply.hex())
        s = self.raw("login")
        s.sendall(wire.flap(1, 0, b"\x00\x00\x00\x01" + wire.tlv(1, b"100201")
                            + wire.tlv(2, wire.roast(b"anna-demo"))))
        frames = read_frames(s, 2)
        self.assertEqual([1, 4], [f[0] for f in frames])
        self.assertEqual(reply, frames[1][2])


class SessionSetup(ServerCase):
    def test_rights_replies_answer_the_requests_in_order(self):
        self.client(ANNA)
        out = self.snacs("out", ANNA)
        setup = [x for x in out if x in ("01,03", "01,18", "01,13", "01,07", "01,0f", "13,03",
                                         "02,03", "03,03", "04,05", "09,03")]
        self.assertEqual(["01,03", "01,18", "01,13", "01,07", "01,0f", "13,03", "02,03",
                          "03,03", "04,05", "09,03", "01,0f"], setup)

    def test_without_motd_only_the_version_reply_comes(self):
        self.server.set_options(motd=False)
        self.client(ANNA)
        out = self.snacs("out", ANNA)
        self.assertIn("01,18", out)
        self.assertNotIn("01,13", out)

    def test_scripted_close_and_ignore(self):
        self.server.set_options(close_on=["09,02"])
        with self.assertRaises(LoginError):
            self.client(ANNA)
        self.assertNotIn("09,03", self.snacs("out", ANNA))
        self.server.set_options(close_on=[], ignore=["09,02"])
        c = self.client(BORIS, login=False, timeout=0.3)
        with self.assertRaises(LoginError):
            c.login()
        self.assertIn("09,02", self.snacs("in", BORIS))
        self.assertNotIn("09,03", self.snacs("out", BORIS))


class PresenceAndContacts(ServerCase):
    def test_online_offline_and_invisible(self):
        anna = self.client(ANNA, contacts=[BORIS])
        boris = self.client(BORIS, contacts=[ANNA], status=0x0011)
        e = anna.wait_for("online", uin=BORIS)
        self.assertEqual(0x0011, e["status"])
        for t in (0x0001, 0x0006, 0x0003):
            self.assertIn(t, e["tlvs"])
        self.assertEqual(ANNA, boris.wait_for("online")["uin"])
        boris.set_status(0x0001)
        self.assertEqual(0x0001, anna.wait_for("online", uin=BORIS)["status"])
        boris.set_status(0x0100)          # invisible: Anna is not on his visible list
        self.assertIsNotNone(anna.wait_for("offline", uin=BORIS))
        boris.set_status(0)
        self.assertIsNotNone(anna.wait_for("online", uin=BORIS))
        boris.logoff()
        self.assertIsNotNone(anna.wait_for("offline", uin=BORIS))
        # Vera does not watch Anna: she hears nothing about her.
        vera = self.client(VERA)
        self.assertIsNone(vera.wait_for("online", timeout=0.2))

    def test_authorization_and_you_were_added(self):
        anna, boris = self.client(ANNA), self.client(BORIS)
        anna.auth_request(BORIS, "добавь меня")
        e = boris.wait_for("auth_request")
        self.assertEqual((ANNA, "добавь меня"), (e["from"], e["reason"]))
        boris.auth_reply(ANNA, granted=False, reason="нет")
        e = anna.wait_for("auth_reply")
        self.assertEqual((BORIS, False, "нет"), (e["from"], e["granted"], e["reason"]))
        anna.add_ssi_contact(BORIS, nick="Борис")
        self.assertEqual([0], anna.wait_for("ssi_result")["codes"])
        self.assertEqual(BORIS, anna.wait_for("online")["uin"])
        self.assertEqual(ANNA, boris.wait_for("added_you")["from"])
        # A request to an offline account waits for its next login.
        anna.auth_request(VERA, "потом")
        vera = self.client(VERA)
        self.assertEqual(ANNA, vera.wait_for("auth_request")["from"])

    def test_server_list_on_request_and_on_activation(self):
        self.server.call(self.server.execute, {
            "cmd": "set_ssi", "uin": ANNA, "items": [
                {"name": "Друзья", "gid": 1, "iid": 0, "type": 1},
                {"name": BORIS, "gid": 1, "iid": 5, "type": 0, "nick": "Борис"},
                {"name": VERA, "gid": 1, "iid": 6, "type": 0, "pending": True},
                {"name": "1", "gid": 0, "iid": 7, "type": 20}]})
        boris = self.client(BORIS)
        anna = self.client(ANNA)
        anna.send_snac(0x13, 0x07)
        items = anna.wait_for("ssi")["items"]
        self.assertEqual([("Друзья", 1), (BORIS, 0), (VERA, 0), ("1", 20)],
                         [(i["name"], i["type"]) for i in items])
        self.assertEqual(("Борис", False, True), (items[1]["nick"], items[1]["pending"],
                                                 items[2]["pending"]))
        # Activation makes the list's contacts watched.
        self.assertEqual(BORIS, anna.wait_for("online")["uin"])
        boris.logoff()
        self.assertIsNotNone(anna.wait_for("offline", uin=BORIS))
        # The raw reply starts with the version block the list readers expect.
        e = self.server.wait_log({"dir": "out", "snac": "13,06", "uin": ANNA})
        body = bytes.fromhex(e["hex"])[6:]
        self.assertEqual(0x8000, struct.unpack(">H", body[4:6])[0])
        self.assertEqual(bytes.fromhex("0006000100020004" "00" "0004"), body[10:21])

    def test_meta_replies_builtin_and_scripted(self):
        anna = self.client(ANNA)
        seq = anna.info_request(0x04BA, BORIS)
        e = anna.wait_for("meta")
        self.assertEqual((0x07DA, seq, 0x0104), (e["type"], e["seq"], e["subtype"]))
        r = wire.Reader(e["data"])
        self.assertEqual(0x0A, r.u8())
        self.assertEqual(b"Boris", r.ztext_le())
        self.server.call(self.server.execute, {
            "cmd": "script_meta", "request": 0x04BA,
            "replies": [{"subtype": 0x00C8, "data": "32"}, {"subtype": 0x0104, "data": "0a"}]})
        anna.info_request(0x04BA, BORIS)
        got = [anna.wait_for("meta") for _ in range(2)]
        self.assertEqual([(0x00C8, b"\x32", True), (0x0104, b"\x0a", False)],
                         [(g["subtype"], g["data"], g["more"]) for g in got])


class KicksAndRobustness(ServerCase):
    def test_kick_and_second_login(self):
        anna = self.client(ANNA)
        self.server.command({"cmd": "kick", "uin": ANNA, "code": 0x0002})
        self.assertEqual(2, anna.wait_for("kicked")["code"])
        self.assertIsNotNone(anna.wait_for("disconnected"))
        first = self.client(ANNA)
        self.client(ANNA)                 # the same account from another place
        self.assertEqual(1, first.wait_for("kicked")["code"])
        self.assertEqual(1, len([s for s in self.server.sessions("bos") if s.uin == ANNA]))

    def test_malformed_frames_are_dropped_or_end_only_that_session(self):
        anna = self.client(ANNA)
        since = self.server.log_next()
        # A SNAC cut short is dropped; the session lives on.
        anna.send_snac(0x04, 0x06, b"\x00\x01\x02")
        self.assertIsNotNone(self.server.wait_log({"event": "malformed", "uin": ANNA}, since))
        self.assertIsNone(anna.wait_for("disconnected", timeout=0.1))
        # A stream that is not FLAP closes that connection only.
        for kind in ("login", "bos", "avatar"):
            with self.subTest(kind):
                s = self.raw(kind)
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                frames = read_frames(s, 10)
                self.assertLessEqual(len(frames), 1)   # at most the hello, then the close
        # Frames before sign-on, empty frames, odd channels.
        s = self.raw("bos")
        s.sendall(wire.flap(2, 0, wire.snac(4, 6)) + wire.flap(9, 1, b"") + wire.flap(1, 2, b""))
        s.sendall(wire.flap(1, 3, b"\x00\x00\x00\x01" + wire.tlv(6, b"bad cookie")))
        self.assertIsNotNone(self.server.wait_log({"event": "bad_cookie"}, since))
        boris = self.client(BORIS)
        anna.send(BORIS, "всё ещё работает")
        self.assertEqual("всё ещё работает", boris.receive())

    def test_avatar_service(self):
        anna = self.client(ANNA)
        anna.send_snac(0x01, 0x04, wire.u16(0x0010))
        e = anna.wait_for("snac", family=0x01, subtype=0x05)
        self.assertEqual(0x8000, e["flags"])
        # The address sits at byte 17 as a byte text, then the cookie TLV.
        r = wire.Reader(e["data"], 17)
        host, _, port = r.byte_text().decode().partition(":")
        ctype, cookie = r.tlv()
        self.assertEqual((0x0006, int(port)), (ctype, self.server.ports["avatar"]))
        s = socket.create_connection((host, int(port)), timeout=2)
        self.addCleanup(s.close)
        hello = read_frames(s, 1)[0]
        self.assertEqual(12, len(hello[2]))
        stream = wire.FlapStream()
        seq = [0]

        def send(fam, sub, data=b""):
            seq[0] += 1
            s.sendall(wire.flap(2, seq[0], wire.snac(fam, sub, 0, 0, data)))

        def expect(fam, sub):
            while True:
                for ch, _sq, data, _raw in stream.feed(s.recv(65536)):
                    if ch == 2 and wire.parse_snac(data)[:2] == (fam, sub):
                        return wire.parse_snac(data)[4]

        s.sendall(wire.flap(1, 0, b"\x00\x00\x00\x01" + wire.tlv(6, cookie)))
        expect(0x01, 0x03)
        send(0x01, 0x17, bytes.fromhex("0001000400100001"))
        expect(0x01, 0x18)
        send(0x01, 0x06)
        expect(0x01, 0x07)
        send(0x01, 0x08, bytes.fromhex("00010002000300040005"))
        send(0x01, 0x02)
        send(0x10, 0x06, wire.byte_text(ANNA) + b"\x01" + bytes(4) + b"\x10" + bytes(16))
        r = wire.Reader(expect(0x10, 0x07))
        self.assertEqual(ANNA.encode(), r.byte_text())
        r.take(3)
        r.byte_text()
        r.take(4)
        r.byte_text()
        self.assertTrue(r.word_text().startswith(b"GIF89a"))
        # An upload is answered with its hash and announced on the main connection.
        send(0x10, 0x02, wire.u16(1) + wire.word_text(b"\x89PNG\r\n\x1a\nxx"))
        r = wire.Reader(expect(0x10, 0x03), 4)
        self.assertEqual(16, len(r.byte_text()))
        notice = anna.wait_for("snac", family=0x01, subtype=0x21)
        self.assertEqual(b"\x01\x10", notice["data"][10:12])


class MemberPrompt(ServerCase):
    def test_lines_go_out_in_cp1251_and_replies_are_printed(self):
        bot = self.client("100100")
        proc = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "member_client.py"), "--server",
             f"127.0.0.1:{self.server.ports['login']}", "--uin", ANNA, "--to", "100100"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONIOENCODING="utf-8"))
        watchdog = threading.Timer(10, proc.kill)   # a prompt that hangs fails, not blocks
        watchdog.start()
        try:
            proc.stdin.write("/Войти Анна\n".encode("utf-8"))
            proc.stdin.flush()
            e = bot.wait_for("message")
            self.assertEqual(("/Войти Анна".encode("cp1251"), ANNA), (e["raw"], e["from"]))
            bot.send(ANNA, "#Инфо# Анна вошла\r\nвторая строка")
            seen = b""
            while b"\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80\xd0\xb0\xd1\x8f" not in seen:  # "вторая"
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    break
                seen += chunk
            text = seen.decode("utf-8")
            self.assertIn("[100100] #Инфо# Анна вошла\n", text)
            self.assertIn("[100100] вторая строка", text)
            proc.stdin.write(b"::quit\n")
            proc.stdin.flush()
            self.assertEqual(0, proc.wait(5))
        finally:
            watchdog.cancel()
            watchdog.join()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdin.close()
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
