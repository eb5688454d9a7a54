"""The local HTTP gateway between clients and the test server: members log in and talk through
it, server bursts come back in packets and bodies a client can read, the close packet follows
the last bytes, and bad requests get an HTTP error that changes nothing. The gateway as a
program starts, prints its ports and stops like the test server."""

import json
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

TOOLS = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                     "tools"))
sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, TOOLS)

from member_client import MemberClient  # noqa: E402
from oscar_gateway import GatewayServer, packet  # noqa: E402
from oscar_gateway.client import GatewayLink, http_request, packets, parse_hello  # noqa: E402
from oscar_server import OscarServer, demo_accounts, wire  # noqa: E402

ANNA, BORIS = "100201", "100202"


class Gateway(unittest.TestCase):
    def setUp(self):
        self.srv = OscarServer(demo_accounts(), {"motd": False, "rate_limits": False}).start()
        self.addCleanup(self.srv.stop)
        self.gw = GatewayServer(options={"poll_timeout": 0.3}).start()
        self.addCleanup(self.gw.stop)
        self.addr = ("127.0.0.1", self.gw.ports["http"])
        self.auth = "127.0.0.1:%d" % self.gw.ports["http"]
        self.login = ("127.0.0.1", self.srv.ports["login"])

    def link(self):
        link = GatewayLink(self.addr, *self.login)
        self.addCleanup(link.close)
        return link

    def request(self, method, target, body=b""):
        status, data = http_request(self.addr, method, target, self.auth, body)
        return int(status.split()[1]), data

    def server_session(self, since):
        e = self.srv.wait_log({"event": "connected", "server": "login"}, since=since)
        self.assertIsNotNone(e)
        return e["session"]

    def test_members_log_in_and_talk_through_the_gateway(self):
        anna = MemberClient(*self.login, ANNA, "anna-demo", contacts=[BORIS],
                            gateway=self.addr).login()
        self.addCleanup(anna.close)
        boris = MemberClient(*self.login, BORIS, "boris-demo", contacts=[ANNA]).login()
        self.addCleanup(boris.close)
        boris.send(ANNA, "через шлюз")
        self.assertEqual("через шлюз", anna.receive(5))
        anna.send(BORIS, "и обратно")
        self.assertEqual("и обратно", boris.receive(5))
        # Both sessions (login, BOS) went through the gateway, in order and nowhere else.
        ends = [e["host"] + ":%d" % e["port"] for e in self.gw.log_entries(0, {"event": "connect"})]
        self.assertEqual(["127.0.0.1:%d" % self.srv.ports[k] for k in ("login", "bos")], ends)

    def test_hello_reply_and_its_fields(self):
        for target in (f"http://{self.auth}/hello", "/hello"):
            with self.subTest(target):
                status, body = self.request("GET", target)
                self.assertEqual(200, status)
                (ptype, chunk), = packets(body)
                self.assertEqual((2, len(body) - 2), (ptype, len(chunk)))
                self.assertEqual(b"\x04\x43\x00\x02", chunk[:4])
                sid, host, port = parse_hello(chunk)
                self.assertEqual(("127.0.0.1", self.gw.ports["http"]), (host, port))
                self.assertIn(sid, [s["sid"] for s in
                                    self.gw.execute({"cmd": "sessions"})["sessions"]])
                # The port is little-endian and ends the packet.
                self.assertEqual(struct.pack("<H", port), body[-2:])

    def test_a_burst_comes_back_whole_in_readable_packets_and_bodies(self):
        since = self.srv.log_next()
        link = self.link()
        session = self.server_session(since)
        burst = bytes(range(256)) * 800    # 204800 bytes: several bodies of several packets
        self.srv.command({"cmd": "send_raw", "session": session, "data": burst.hex()})
        got, sizes = bytearray(), []
        deadline = time.monotonic() + 10
        while len(got) < 6 + len(burst) and time.monotonic() < deadline:
            _, body = http_request(self.addr, "GET",
                                   f"http://{link.authority}/monitor?sid={link.sid}",
                                   link.authority, b"", 10)
            sizes.append(len(body))
            for ptype, chunk in packets(body):
                self.assertEqual(5, ptype)
                self.assertTrue(12 <= len(chunk) <= 8192, len(chunk))
                got += chunk[12:]
        self.assertEqual(burst, bytes(got[-len(burst):]))   # after the server's hello frame
        self.assertGreater(len(sizes), 3)
        self.assertLessEqual(max(sizes), 60000)

    def test_the_close_packet_follows_the_last_bytes_and_ends_the_session(self):
        since = self.srv.log_next()
        link = self.link()
        session = self.server_session(since)
        self.srv.command({"cmd": "send_raw", "session": session, "data": "2a01"})
        self.srv.command({"cmd": "close", "session": session})
        data, deadline = bytearray(), time.monotonic() + 5
        while time.monotonic() < deadline:
            chunk = link.poll()
            if chunk is None:
                break
            data += chunk
        self.assertTrue(link.closed, "no close packet")
        self.assertTrue(data.endswith(b"\x2a\x01"), data.hex())
        self.assertEqual(404, self.request("GET", f"/monitor?sid={link.sid}")[0])

    def test_a_server_that_refuses_the_connect_gives_the_close_packet(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead = s.getsockname()[1]
        link = GatewayLink(self.addr, "127.0.0.1", dead)
        self.assertIsNone(link.poll())
        self.assertIn("Connection refused",
                      self.gw.log_entries(0, {"event": "server_closed"})[0]["reason"])

    def test_bad_requests_are_refused_and_change_nothing(self):
        link = self.link()
        sid, frame = link.sid, wire.flap(2, 1, b"\x00\x01\x00\x06" + bytes(6))
        good = packet(5, frame)
        posts = self.gw.log_next()
        cases = [
            ("GET", f"/monitor?sid={'0' * 32}", b"", 404),
            ("POST", f"/data?sid={'0' * 32}&seq=2", good, 404),
            ("POST", f"/data?sid={sid}&seq=3", good, 400),             # a post skipped
            ("POST", f"/data?sid={sid}", good, 400),
            ("POST", f"/data?sid={sid}&seq=2", good + b"\x00", 400),   # a length cut short
            ("POST", f"/data?sid={sid}&seq=2", good[:-1], 400),        # runs past the body
            ("POST", f"/data?sid={sid}&seq=2", b"\x00\x05" + good[2:7], 400),   # below 12
            ("POST", f"/data?sid={sid}&seq=2", good + packet(3, b"\x00\x01h\x00\x01"), 400),
            ("GET", f"/data?sid={sid}&seq=2", b"", 405),
            ("GET", "/other", b"", 404),
            ("GET", "ftp://host/hello", b"", 400),
        ]
        for method, target, body, want in cases:
            with self.subTest(f"{method} {target}"):
                self.assertEqual(want, self.request(method, target, body)[0])
        raw = [b"GET /hello\r\n\r\n", b"GET /hello HTTP/1.0\r\ncontent-length: x\r\n\r\n",
               b"POST /data HTTP/1.0\r\ncontent-length: 99999999\r\n\r\n",
               b"GET /hello HTTP/1.0\r\n" + b"x: y\r\n" * 4000]
        for head in raw:
            with self.subTest(head[:40]):
                with socket.create_connection(self.addr, timeout=5) as s:
                    s.sendall(head)
                    reply = s.makefile("rb").readline()
                self.assertRegex(reply, rb"^HTTP/1\.0 4(00|13|31) ")
        # Nothing of the refused posts reached the server; the expected post still goes.
        self.assertEqual([], self.srv.log_entries(0, {"dir": "in", "server": "login",
                                                      "snac": "01,06"}))
        self.assertEqual(200, self.request("POST", f"/data?sid={sid}&seq=2", good)[0])
        self.assertIsNotNone(self.srv.wait_log({"dir": "in", "server": "login",
                                                "snac": "01,06"}, timeout=5))
        self.assertEqual(1, len(self.gw.log_entries(posts, {"event": "response", "status": 200})))

    def test_the_post_sequence_wraps_after_65535(self):
        link = self.link()
        session = self.gw.sessions[link.sid]
        self.gw.call(setattr, session, "next_seq", 65535)
        frame = packet(5, wire.flap(2, 1, b"\x00\x01\x00\x06" + bytes(6)))
        for seq, want in ((65536, 400), (65535, 200), (65536, 400), (0, 200), (1, 200)):
            with self.subTest(seq=seq):
                self.assertEqual(want, self.request("POST", f"/data?sid={link.sid}&seq={seq}",
                                                    frame)[0])

    def test_an_idle_poll_is_answered_empty_and_an_idle_session_ends(self):
        link = self.link()
        t0 = time.monotonic()
        self.assertEqual(b"\x2a\x01", link.poll()[:2])   # the server's hello at once
        self.assertEqual(b"", link.poll())
        self.assertGreater(time.monotonic() - t0, 0.25)
        self.gw.command({"cmd": "set_option", "name": "idle_timeout", "value": 0.2})
        self.assertIsNotNone(self.gw.wait_log({"event": "session_end", "reason": "idle"},
                                              timeout=5))
        self.assertEqual(404, self.request("GET", f"/monitor?sid={link.sid}")[0])


class GatewayProgram(unittest.TestCase):
    def test_prints_its_ports_answers_control_and_stops_with_stdin(self):
        proc = subprocess.Popen([sys.executable, os.path.join(TOOLS, "oscar_gateway.py"),
                                 "--json", "--exit-on-stdin-eof"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, env=dict(os.environ,
                                                                 PYTHONDONTWRITEBYTECODE="1"))
        try:
            info = json.loads(proc.stdout.readline())
            self.assertEqual({"host", "http", "control"}, set(info))
            with socket.create_connection(("127.0.0.1", info["control"]), timeout=5) as c:
                c.sendall(b'{"cmd": "info"}\n')
                reply = json.loads(c.makefile("rb").readline())
            self.assertEqual(info["http"], reply["ports"]["http"])
            status, _ = http_request(("127.0.0.1", info["http"]), "GET", "/hello", "x")
            self.assertEqual("HTTP/1.0 200 OK", status)
            proc.stdin.close()
            self.assertEqual(0, proc.wait(10))
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
