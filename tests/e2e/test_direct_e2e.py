"""Direct connections as a member meets them: velmora-bot headless against the local test
server, a member who announces a direct-connection block and then talks to the bot over its
listening port (tools/direct_peer.py), the others through the server. Peers the server never
announced and peers with a wrong cookie are refused; a storm of peers that connect and drop
leaves nothing behind in the bot."""

import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest

from e2e_support import (BOT_UIN, PASSWORDS, WAIT, Bot, TestServer, from_bot, member, program,
                         stamped, write_cp1251)
import direct_peer as dp  # noqa: E402  (tools/ is on the path through e2e_support)
from oscar_server.wire import tlv  # noqa: E402

ANNA, BORIS, VERA, GLEB = "100201", "100202", "100203", "100204"
RULES = "Правила чата:\n1. Не ругаться."
WELCOME = "Вы авторизовались в нашем чате с ником: {} , для выхода отправте команду: /Выход"
PORT_LINE = re.compile(r"Прямые соединения: порт (\d+)\Z")


def bot_resources(pid):
    """Threads and socket descriptors of a process."""
    tasks = len(os.listdir(f"/proc/{pid}/task"))
    sockets = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            sockets += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass   # closed while we looked
    return tasks, sockets


@unittest.skipUnless(program("VELMORA_BOT"), "VELMORA_BOT names no program")
class DirectConnections(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-direct-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(os.path.join(self.workdir, "text", "Rules.txt"), RULES)
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        self.bot = Bot("headless", self.server, self.workdir)
        self.addCleanup(self.stop_bot)
        self.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        i = self.bot.wait_line(lambda line: PORT_LINE.match(line) is not None)
        self.assertIsNotNone(i, "no listening port in the bot's log: " + self.bot.errors())
        self.port = int(PORT_LINE.match(self.bot.lines[i])[1])
        self.assertTrue(3000 <= self.port <= 50000, self.port)
        online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(online)
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))

    def stop_bot(self):
        self.assertEqual(0, self.bot.stop(), self.bot.errors())

    def peer(self, uin, announce=True):
        """A member with a direct-connection block, logged in; when `announce`, the bot has
        added it back and has read its online notification with that block."""
        p = dp.DirectPeer("127.0.0.1", self.server.ports["login"], uin, PASSWORDS[uin], BOT_UIN,
                          announce=announce, timeout=WAIT)
        mark = self.server.next()
        p.login()
        self.addCleanup(p.close)
        if announce:
            block = tlv(0x000C, dp.dc_info(p.port, p.cookie)).hex()
            self.assertIsNotNone(self.server.wait(mark, dir="out", uin=BOT_UIN, snac="03,0b",
                                                  hex_contains=block),
                                 "the server did not announce the peer to the bot")
            # The bot reads its frames in order: once it answers a later one, it has the
            # announcement.
            p.member.send(BOT_UIN, "/Правила")
            self.assertEqual(RULES.replace("\n", "\r\n"), p.receive())
        return p

    def member_joins(self, uin, nick):
        """A member through the server, in the room."""
        c = member(self.server, uin)
        self.addCleanup(c.close)
        c.send(BOT_UIN, "/Войти " + nick)
        self.assertEqual(WELCOME.format(nick), from_bot(c))
        return c

    def test_member_chats_over_a_direct_connection(self):
        anna = self.peer(ANNA)
        mark = self.server.next()
        anna.connect(self.port)
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())

        boris = self.member_joins(BORIS, "Борис")
        self.assertRegex(anna.receive(),
                         stamped("#Инфо# ", "В чат зашел новый пользователь: Борис "))

        for line in ("Привет, Борис!", "Как дела?"):
            anna.say(line)
            self.assertRegex(from_bot(boris), stamped("<Анна> ", line))
        boris.send(BOT_UIN, "Привет, Анна")
        self.assertRegex(anna.receive(), stamped("<Борис> ", "Привет, Анна"))

        # Anna's lines took the direct connection only; the bot's replies took the server.
        self.assertEqual([], self.server.log(mark, dir="in", uin=ANNA, snac="04,06"))

    def test_unannounced_peer_and_wrong_cookie_are_refused(self):
        vera = self.peer(VERA, announce=False)
        with self.assertRaises(dp.PeerError) as refused:
            vera.connect(self.port)
        self.assertEqual(([], True), (refused.exception.got, refused.exception.closed))

        gleb = self.peer(GLEB)
        with self.assertRaises(dp.PeerError) as refused:
            gleb.connect(self.port, cookie=gleb.cookie ^ 0x00010000)
        self.assertEqual(([dp.INIT_ACK], True), (refused.exception.got, refused.exception.closed))
        # Only the wrong cookie is worth a line in the bot's log; the stranger's would come
        # before it.
        security = "Внутренняя ошибка: Can not estabilish direct connection due to security issues."
        self.assertIsNotNone(self.bot.wait_line(security))
        self.assertEqual([security],
                         [ln for ln in self.bot.lines if ln and "direct connection" in ln])

        # Neither refusal costs the announced peer its place: the right cookie gets in.
        gleb.hang_up()
        gleb.connect(self.port)
        gleb.say("/Войти Глеб")
        self.assertEqual(WELCOME.format("Глеб"), gleb.receive())

    def test_a_hundred_peers_that_drop_leave_nothing_behind(self):
        anna = self.peer(ANNA)
        before = bot_resources(self.bot.proc.pid)
        valid = dp.frame(dp.peer_init(int(ANNA), int(BOT_UIN), anna.port, anna.cookie))
        stranger = dp.frame(dp.peer_init(int(VERA), int(BOT_UIN), 4000, 1))
        # Hang up at once, mid-packet, after a valid peer init, after one of a stranger, after
        # an over-long length, after a message before any peer init.
        sends = [b"", valid[:20], valid, stranger, b"\x01\x20",
                 dp.frame(dp.scramble(dp.message_packet(0xFFFF, b"hi")))]
        # And three that connect and say nothing: the bot hangs up on them by itself.
        silent = [socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
                  for _ in range(3)]
        for s in silent:
            self.addCleanup(s.close)
        start = threading.Barrier(100)
        connected = []

        def storm(i):
            start.wait()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as s:
                    connected.append(i)
                    s.sendall(sends[i % len(sends)])
            except OSError:
                pass
        threads = [threading.Thread(target=storm, args=(i,)) for i in range(100)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(WAIT + 5)
        self.assertEqual(100, len(connected))
        for s in silent:
            s.settimeout(30)
            try:
                self.assertEqual(b"", s.recv(1), "the bot answered a silent peer")
            except ConnectionResetError:
                pass
            except socket.timeout:
                self.fail("the bot kept a silent connection open for 30 s")

        deadline = time.monotonic() + 20
        now = bot_resources(self.bot.proc.pid)
        while (now[0] > before[0] or now[1] > before[1]) and time.monotonic() < deadline:
            time.sleep(0.1)
            now = bot_resources(self.bot.proc.pid)
        self.assertTrue(now[0] <= before[0] and now[1] <= before[1],
                        f"threads and sockets of the bot: {before} before, {now} after")

        # The room still works, directly and through the server.
        anna.connect(self.port)
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())
        boris = self.member_joins(BORIS, "Борис")
        anna.say("всё ещё тут")
        self.assertRegex(from_bot(boris), stamped("<Анна> ", "всё ещё тут"))


if __name__ == "__main__":
    unittest.main()
