"""The room under load, against the test server's strict message class: ordinary chat of
three talkers, one member flooding while another talks, a crowd of strangers ahead of a
member's line, and one message of 200 text parts.

The lines come into the bot through the server's control socket (as if each sender had sent
them, unmetered, as a flooder's client would), and every member is a real client that logs
what reaches it and when. The server's own classes are strict (one message every ~4.3 s in
the steady state); the cases run them and every time in them VELMORA_LOAD_SCALE times faster
(default 4: levels and times divided by 4, the class's window kept), which keeps the ratio of
what the room wants to send to what the class lets through, and so the property shown.
VELMORA_LOAD_SCALE=1 runs the cases at the server's own figures."""

import os
import re
import shutil
import tempfile
import threading
import time
import unittest

from e2e_support import BOT_UIN, WAIT, Bot, TestServer, write_cp1251
from member_client import MemberClient
from oscar_server import wire
from oscar_server.rates import DEFAULT_RATE_CLASSES

SCALE = float(os.environ.get("VELMORA_LOAD_SCALE", "4"))
LEVELS = ("clear", "alert", "limit", "disconnect", "max")
RATES = [dict(c, **{k: int(c[k] / SCALE) for k in LEVELS}) for c in DEFAULT_RATE_CLASSES]
FLOOD_NOTICE = ("Слишком много сообщений подряд: часть из них не попала в чат. "
                "Подождите немного.")
LINE = re.compile(r"<(?P<nick>[^>]*)> \d\d:\d\d:\d\d: (?P<text>.*)\Z")


def seconds(s):
    return s / SCALE


class Listener:
    """A member client and everything the bot sent it, line by line, with arrival times."""

    def __init__(self, client):
        self.client = client
        self.lines = []  # (monotonic time, line)
        self.messages = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, name="member-listener", daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            e = self.client.wait_for("message", timeout=0.2, **{"from": BOT_UIN})
            if e is None:
                continue
            now = time.monotonic()
            self.messages += 1
            for line in e["text"].split("\r\n"):
                self.lines.append((now, line))

    def relayed(self):
        """(time, nick, text) of the room lines received."""
        out = []
        for t, line in list(self.lines):
            m = LINE.match(line)
            if m:
                out.append((t, m["nick"], m["text"]))
        return out

    def close(self):
        self.stop.set()
        self.thread.join(5)


class RoomUnderLoad(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-load-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(os.path.join(self.workdir, "text", "hello.txt"), "Привет")
        self.server = TestServer(rates=RATES)
        self.addCleanup(self.server.stop)
        # The flood buckets at the same speed as the class.
        args = ["--room-interval-ms", str(int(2000 / SCALE)),
                "--answer-interval-ms", str(int(1000 / SCALE))]
        # The periodic summary every 1.5 s instead of every 5 minutes.
        self.bot = Bot("headless", self.server, self.workdir, args=args,
                       env={"VELMORA_TEST_TIMINGS": "summary=1500"})
        self.addCleanup(self.bot.stop)
        self.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(online)
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))
        self.start = self.server.next()
        self.listeners = {}

    def tearDown(self):
        for listener in self.listeners.values():
            listener.close()
            listener.client.close()

    def inject(self, uin, text):
        self.server.request(cmd="message", **{"from": uin, "to": BOT_UIN, "text": text})

    def join(self, members):
        """Logs the members in and lets them join; returns when every welcome and notice has
        arrived, so the cases start with the class in its steady state."""
        for uin, nick in members:
            self.server.request(cmd="add_account", uin=uin, password="pw" + uin, nick=nick)
            c = MemberClient("127.0.0.1", self.server.ports["login"], uin, "pw" + uin,
                             contacts=[BOT_UIN], timeout=WAIT).login()
            self.listeners[uin] = Listener(c)
        for uin, nick in members:
            self.inject(uin, "/Войти " + nick)
        deadline = time.monotonic() + WAIT + seconds(60)
        for i, (uin, _nick) in enumerate(members):
            want = 1 + len(members) - 1 - i   # the welcome, then a notice per later joiner
            while len(self.listeners[uin].lines) < want and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(len(self.listeners[uin].lines), want, f"{uin} joined late")
        for listener in self.listeners.values():
            listener.lines.clear()

    def assert_server_never_limited(self):
        for event in ("rate_limited", "rate_disconnect"):
            self.assertEqual([], self.server.log(self.start, event=event, uin=BOT_UIN), event)

    def wait_lines(self, uin, count, timeout):
        deadline = time.monotonic() + timeout
        while len(self.listeners[uin].relayed()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.listeners[uin].relayed()

    def test_ordinary_chat_of_three_talkers_reaches_everyone_in_order_and_in_time(self):
        members = [(str(100300 + i), f"Член{i}") for i in range(4)]
        self.join(members)
        talkers = members[:3]
        sent = []  # (time, nick, text) in the order sent
        every, lasting = seconds(5), seconds(40)
        begin = time.monotonic()
        step = 0
        while True:
            at = begin + step * every / len(talkers)
            if at - begin >= lasting:
                break
            time.sleep(max(0.0, at - time.monotonic()))
            uin, nick = talkers[step % len(talkers)]
            text = f"строка {step}"
            self.inject(uin, text)
            sent.append((time.monotonic(), nick, text))
            step += 1
        bound = seconds(30)
        for uin, nick in members:
            want = [(n, t) for _, n, t in sent if n != nick]
            got = self.wait_lines(uin, len(want), bound + 1)
            self.assertEqual(want, [(n, t) for _, n, t in got], f"to {nick}")
            sent_at = {t: at for at, _, t in sent}
            late = max(at - sent_at[t] for at, _, t in got)
            self.assertLessEqual(late, bound, f"to {nick}: a line took {late:.1f} s")
        # Batched: fewer messages than lines.
        self.assertLess(self.listeners[members[3][0]].messages, len(sent))
        self.assert_server_never_limited()

    def test_a_flooder_does_not_silence_the_room(self):
        members = [("100400", "Флудер"), ("100401", "Тихий"), ("100402", "Слушатель")]
        self.join(members)
        flooder, quiet, listener = (uin for uin, _ in members)
        with self.bot.cv:
            log_before = len(self.bot.lines)
        quiet_lines = []
        begin = time.monotonic()
        lasting, flood_every, quiet_every = seconds(60), seconds(1 / 20), seconds(10)
        n = 0
        while time.monotonic() - begin < lasting:
            self.inject(flooder, f"флуд {n}")
            n += 1
            if time.monotonic() - begin >= len(quiet_lines) * quiet_every:
                text = f"тихая строка {len(quiet_lines)}"
                self.inject(quiet, text)
                quiet_lines.append((time.monotonic(), text))
            time.sleep(flood_every)
        bound = seconds(60)
        for uin in (flooder, listener):
            deadline = time.monotonic() + bound
            while time.monotonic() < deadline:
                got = {t: at for at, nick, t in self.listeners[uin].relayed() if nick == "Тихий"}
                if len(got) == len(quiet_lines):
                    break
                time.sleep(0.1)
            for at, text in quiet_lines:
                self.assertIn(text, got, f"{uin} never got {text!r}")
                self.assertLessEqual(got[text] - at, bound, f"{uin} got {text!r} late")
        # The flooder was told once; its lines that passed reach the others in order.
        notices = [line for _, line in self.listeners[flooder].lines if line == FLOOD_NOTICE]
        self.assertEqual(1, len(notices))
        floods = [t for _, nick, t in self.listeners[listener].relayed() if nick == "Флудер"]
        self.assertGreater(len(floods), 0)
        self.assertEqual(floods, sorted(floods, key=lambda t: int(t.split()[1])))
        self.assertLess(len(floods), n / 4, "the flood went through")
        self.assert_server_never_limited()
        # A handful of log lines about it, not one per message.
        with self.bot.cv:
            log = [line for line in self.bot.lines[log_before:] if line is not None]
        self.assertEqual(1, len([line for line in log if line.startswith("Флуд от ")]), log)
        self.assertLess(len(log), n / 4, "the log took a line per flooded message")
        # The summary counts what flood control refused.
        summaries = [re.search(r"отклонено флуд-контролем (\d+)", line) for line in log
                     if line.startswith("Чат: строк ")]
        self.assertTrue(summaries, log)
        self.assertGreater(max(int(m[1]) for m in summaries if m), n / 2)

    def test_a_crowd_of_strangers_does_not_hold_a_members_line_back(self):
        members = [("100500", "Анна"), ("100501", "Борис")]
        self.join(members)
        for i in range(300):
            self.inject(str(200000 + i), "hello")
        self.assertIsNotNone(self.server.wait(self.start, dir="in", uin=BOT_UIN, snac="04,06"))
        at = time.monotonic()
        self.inject("100500", "я тут")
        got = self.wait_lines("100501", 1, seconds(30) + 1)
        self.assertEqual([("Анна", "я тут")], [(n, t) for _, n, t in got])
        self.assertLessEqual(got[0][0] - at, seconds(30))
        self.assert_server_never_limited()

    def test_a_message_of_200_parts_is_one_room_line(self):
        members = [("100600", "Анна"), ("100601", "Борис")]
        self.join(members)
        parts = [str(i % 10).encode() for i in range(200)]
        data = (os.urandom(8) + wire.u16(1) + wire.byte_text("100600") + wire.u16(0)
                + wire.u16(0) + b"".join(wire.channel1_message_tlv(p) for p in parts))
        self.server.request(cmd="send", uin=BOT_UIN, snac="04,07", data=data.hex())
        got = self.wait_lines("100601", 1, WAIT)
        self.assertEqual([("Анна", b"".join(parts).decode())], [(n, t) for _, n, t in got])
        # Nothing more comes: one line, one message.
        time.sleep(seconds(8))
        self.assertEqual(1, len(self.listeners["100601"].lines))
        with self.bot.cv:
            logged = [line for line in self.bot.lines if line and line.startswith("100600: 0123")]
        self.assertEqual(1, len(logged))


if __name__ == "__main__":
    unittest.main()
