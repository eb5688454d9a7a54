"""The test server as a program: its JSON control socket, as C++ tests use it, and a clean
stop by command, by signal and when its standard input closes."""

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import unittest

TOOLS = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                     "tools"))
sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, TOOLS)

from member_client import MemberClient  # noqa: E402

ANNA, BORIS, BOT = "100201", "100202", "100100"


def start_server(*args):
    proc = subprocess.Popen([sys.executable, os.path.join(TOOLS, "oscar_server.py"), "--demo",
                             "--json", "--exit-on-stdin-eof", *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    info = json.loads(proc.stdout.readline())
    return proc, info


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.file = self.sock.makefile("rwb")

    def send_line(self, line: bytes):
        self.file.write(line + b"\n")
        self.file.flush()

    def read(self):
        return json.loads(self.file.readline())

    def __call__(self, **req):
        self.send_line(json.dumps(req).encode())
        return self.read()

    def close(self):
        self.file.close()
        self.sock.close()


class ControlSocket(unittest.TestCase):
    def setUp(self):
        self.proc, self.info = start_server()
        self.ctl = Control(self.info["control"])
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.ctl.close()
        self.proc.stdin.close()
        self.assertEqual(0, self.proc.wait(5))
        self.proc.stdout.close()

    def member(self, uin, password, **kw):
        c = MemberClient("127.0.0.1", self.info["login"], uin, password, timeout=5, **kw)
        self.clients.append(c)
        return c.login()

    def test_requests_and_replies(self):
        ctl = self.ctl
        self.assertEqual({"ok": True}, ctl(cmd="ping"))
        info = ctl(cmd="info")
        self.assertEqual(self.info["bos"], info["ports"]["bos"])
        self.assertIn(BOT, [a["uin"] for a in info["accounts"]])
        self.assertIn(BOT, [a["uin"] for a in self.info["accounts"]])
        for bad, text in [(b"{not json", "bad request"), (b"[1, 2]", "bad request")]:
            self.send_and_expect_error(bad, text)
        self.assertIn("unknown command", ctl(cmd="fly")["error"])
        self.assertIn("no bos session", ctl(cmd="kick", uin=ANNA)["error"])
        self.assertIn("unknown option", ctl(cmd="set_option", name="colour", value=1)["error"])

        anna = self.member(ANNA, "anna-demo")
        sessions = ctl(cmd="sessions", server="bos")["sessions"]
        self.assertEqual([(ANNA, True)], [(s["uin"], s["online"]) for s in sessions])

        # Messages, presence and contact notices played from the control socket.
        self.assertTrue(ctl(cmd="message", to=ANNA, text="Привет", charset="ascii",
                            **{"from": BOT})["ok"])
        self.assertEqual(("Привет", BOT, 0), self.msg(anna, "charset"))
        ctl(cmd="message", to=ANNA, text="Ёжик ☺", charset="ucs2", **{"from": BOT})
        self.assertEqual(("Ёжик ☺", BOT, 2), self.msg(anna, "charset"))
        ctl(cmd="message", to=ANNA, text="канал 4", channel=4, **{"from": BOT})
        self.assertEqual(("канал 4", BOT, 4), self.msg(anna, "channel"))
        ctl(cmd="message", to=ANNA, text="канал 2", channel=2, **{"from": BOT})
        self.assertEqual(("канал 2", BOT, 2), self.msg(anna, "channel"))
        ctl(cmd="typing", to=ANNA, type=1, **{"from": BOT})
        self.assertEqual(1, anna.wait_for("typing", **{"from": BOT})["type"])
        ctl(cmd="presence", to=ANNA, uin=BOT, status=0x0020)
        self.assertEqual(0x0020, anna.wait_for("online", uin=BOT)["status"])
        ctl(cmd="presence", to=ANNA, uin=BOT, online=False)
        self.assertIsNotNone(anna.wait_for("offline", uin=BOT))
        ctl(cmd="added_you", to=ANNA, **{"from": BOT})
        self.assertIsNotNone(anna.wait_for("added_you", **{"from": BOT}))
        ctl(cmd="auth_request", to=ANNA, reason="можно?", **{"from": BOT})
        self.assertEqual("можно?", anna.wait_for("auth_request")["reason"])
        # A raw SNAC: typing notification bytes built by hand.
        data = bytes(8) + b"\x00\x01" + b"\x06" + BORIS.encode() + b"\x00\x02"
        self.assertTrue(ctl(cmd="send", uin=ANNA, snac="04,14", data=data.hex())["ok"])
        self.assertEqual(2, anna.wait_for("typing", **{"from": BORIS})["type"])
        ctl(cmd="send_meta", uin=ANNA, subtype=0x00E6, seq=7, data="0a0300686900")
        e = anna.wait_for("meta")
        self.assertEqual((7, 0x00E6, b"\x0a\x03\x00hi\x00"), (e["seq"], e["subtype"], e["data"]))

        # The log: every frame with its account and direction.
        log = ctl(cmd="log", since=0, match={"dir": "in", "uin": ANNA, "snac": "01,02"})
        self.assertEqual(1, len(log["entries"]))
        self.assertTrue(log["entries"][0]["hex"].startswith("2a02"))
        self.assertEqual("bos", log["entries"][0]["server"])
        self.assertGreater(log["next"], log["entries"][0]["i"])

        # A wait that times out holds the requests behind it, which are answered in order.
        self.ctl.send_line(json.dumps({"cmd": "wait", "match": {"event": "none"},
                                       "timeout": 0.2}).encode() + b"\n"
                           + json.dumps({"cmd": "ping"}).encode())
        self.assertEqual({"ok": False, "error": "timeout"}, ctl.read())
        self.assertEqual({"ok": True}, ctl.read())
        since = ctl(cmd="log", since=10**9)["next"]
        t = threading.Thread(target=self.member, args=(BORIS, "boris-demo"))
        t.start()
        e = ctl(cmd="wait", since=since, match={"event": "online", "uin": BORIS}, timeout=3)
        t.join()
        self.assertEqual((True, "online"), (e["ok"], e["entry"]["event"]))

        # Kick with a chosen code.
        self.assertTrue(ctl(cmd="kick", uin=ANNA, code=0x0009)["ok"])
        self.assertEqual(9, anna.wait_for("kicked")["code"])

    def send_and_expect_error(self, line, text):
        self.ctl.send_line(line)
        reply = self.ctl.read()
        self.assertFalse(reply["ok"])
        self.assertIn(text, reply["error"])

    @staticmethod
    def msg(client, field):
        e = client.wait_for("message")
        return e["text"], e["from"], e[field]

    def test_options_accounts_and_offline_messages(self):
        ctl = self.ctl
        self.assertTrue(ctl(cmd="add_account", uin="123456", password="секрет", nick="N")["ok"])
        self.assertTrue(ctl(cmd="set_option", options={"motd": False})["ok"])
        self.assertTrue(ctl(cmd="store_offline", to="123456", text="с прошлого года",
                            date="2009-03-07 14:05", **{"from": BOT})["ok"])
        c = self.member("123456", "секрет")
        e = c.wait_for("offline_message")
        self.assertEqual(("с прошлого года", BOT, (2009, 3, 7, 14, 5)),
                         (e["text"], e["from"], e["when"]))
        out = ctl(cmd="log", match={"dir": "out", "uin": "123456"})["entries"]
        snacs = [x.get("snac") for x in out]
        self.assertIn("01,18", snacs)
        self.assertNotIn("01,13", snacs)
        self.assertTrue(ctl(cmd="set_account", uin="123456", error=0x18)["ok"])
        self.assertTrue(ctl(cmd="close", uin="123456")["ok"])
        self.assertIsNotNone(c.wait_for("disconnected"))

    def test_shutdown_command_stops_the_program(self):
        self.assertEqual({"ok": True}, self.ctl(cmd="shutdown"))
        self.assertEqual(0, self.proc.wait(5))


class ProgramStop(unittest.TestCase):
    def test_signal_and_closed_stdin_stop_it(self):
        for how in ("sigint", "sigterm", "stdin"):
            with self.subTest(how):
                proc, info = start_server()
                c = MemberClient("127.0.0.1", info["login"], ANNA, "anna-demo", timeout=5)
                c.login()
                if how == "stdin":
                    proc.stdin.close()
                else:
                    proc.send_signal(signal.SIGINT if how == "sigint" else signal.SIGTERM)
                self.assertEqual(0, proc.wait(5))
                self.assertIsNotNone(c.wait_for("disconnected"))
                c.close()
                proc.stdout.close()
                if proc.stdin and not proc.stdin.closed:
                    proc.stdin.close()


if __name__ == "__main__":
    unittest.main()
