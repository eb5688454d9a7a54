"""The bot's room of twelve on a server that enforces its rate classes: with pacing every
join, notice and relayed line arrives, in order, with nothing limited and no disconnect; with
the client's pacing switched off the same room is limited."""

import os
import shutil
import tempfile
import time
import unittest

from e2e_support import (BOT_UIN, WAIT, Bot, TestServer, from_bot, lines_from_bot, stamped,
                         write_cp1251)
from member_client import MemberClient

HOLDS = "Сервер ограничивает скорость: сообщения ждут своей очереди."
DONE = "Очередь сообщений отправлена."
WELCOME = "Вы авторизовались в нашем чате с ником: {} , для выхода отправте команду: /Выход"
MEMBERS = [(str(100300 + i), f"Член{i}") for i in range(12)]


class PacedRoom(unittest.TestCase):
    env = {}

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-pacing-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(os.path.join(self.workdir, "text", "hello.txt"), "Привет")
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        for uin, nick in MEMBERS:
            self.server.request(cmd="add_account", uin=uin, password="pw" + uin, nick=nick)
        self.bot = Bot("headless", self.server, self.workdir, env=self.env)
        self.addCleanup(self.bot.stop)
        self.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(online)
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))
        self.start = self.server.next()
        self.members = {}
        for uin, _nick in MEMBERS:
            c = MemberClient("127.0.0.1", self.server.ports["login"], uin, "pw" + uin,
                             contacts=[BOT_UIN], timeout=WAIT).login()
            self.addCleanup(c.close)
            self.members[uin] = c

    def rate_events(self, name):
        return self.server.log(self.start, event=name, uin=BOT_UIN)

    def test_twelve_members_join_and_hear_three_lines_in_order(self):
        inside = []
        for uin, nick in MEMBERS:
            self.members[uin].send(BOT_UIN, "/Войти " + nick)
            self.assertEqual(WELCOME.format(nick), from_bot(self.members[uin]))
            for other in inside:
                got = from_bot(self.members[other])
                self.assertIsNotNone(got, f"{other} heard nothing of {nick}")
                self.assertRegex(got, stamped("#Инфо# ",
                                              f"В чат зашел новый пользователь: {nick} "))
            inside.append(uin)
        # Three lines at once from one member: 33 relays that the class cannot take in one go.
        speaker, speaker_nick = MEMBERS[0]
        lines = ["первая", "вторая", "третья"]
        for line in lines:
            self.members[speaker].send(BOT_UIN, line)
        # Lines that wait for a member go out together, one per line of a message.
        for uin, _nick in MEMBERS[1:]:
            got = lines_from_bot(self.members[uin], len(lines))
            self.assertEqual(len(lines), len(got), f"{uin} got {got!r}")
            for line, text in zip(lines, got):
                self.assertRegex(text, stamped(f"<{speaker_nick}> ", line))
        self.assertEqual([], self.rate_events("rate_limited"))
        self.assertEqual([], self.rate_events("rate_disconnect"))
        # The log says when messages start waiting and when the queue is empty, not per message.
        # An earlier hold may have ended already: wait for the line of the last one, which the
        # members' last message can overtake on its way through the bot's output.
        def log_lines():
            return [line for line in self.bot.lines if line is not None]

        def settled():
            log = log_lines()
            return log.count(HOLDS) >= 1 and log.count(HOLDS) == log.count(DONE)

        with self.bot.cv:
            self.bot.cv.wait_for(settled, WAIT)
            log = log_lines()
        holds, done = log.count(HOLDS), log.count(DONE)
        self.assertGreaterEqual(holds, 1)
        self.assertEqual(holds, done)
        self.assertLess(holds, len(MEMBERS) + 1)
        for i, line in enumerate(log):
            if line == DONE:
                self.assertEqual(HOLDS, [x for x in log[:i] if x in (HOLDS, DONE)][-1])


class UnpacedRoom(PacedRoom):
    env = {"VELMORA_TEST_RATE_PACING": "off"}

    def test_twelve_members_join_and_hear_three_lines_in_order(self):
        # The same joins, sent without waiting for replies: the server limits the bot.
        for uin, nick in MEMBERS:
            self.members[uin].send(BOT_UIN, "/Войти " + nick)
            time.sleep(0.02)
        self.assertIsNotNone(self.server.wait(self.start, event="rate_limited", uin=BOT_UIN),
                             "an unpaced bot was never limited")
        with self.bot.cv:
            self.assertNotIn(HOLDS, self.bot.lines)


if __name__ == "__main__":
    unittest.main()
