"""Direct connections as a member meets them: velmora-bot headless against the local test
server. Without --direct nothing listens. With it, a member who announces a direct-connection
block learns the bot's address and port from the bot's own status and talks to it over that
port (tools/direct_peer.py), the others through the server. Peers the server never announced,
impostors with another contact's cookie, admin commands, floods and storms of idle
connections get nowhere."""

import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest

from e2e_support import (BOT_UIN, PASSWORDS, WAIT, Bot, TestServer, from_bot, member, program,
                         socket_inodes, stamped, write_cp1251)
import direct_peer as dp  # noqa: E402  (tools/ is on the path through e2e_support)
from oscar_server.wire import tlv  # noqa: E402

ANNA, BORIS, VERA, GLEB = "100201", "100202", "100203", "100204"
RULES = "Правила чата:\n1. Не ругаться."
WELCOME = "Вы авторизовались в нашем чате с ником: {} , для выхода отправте команду: /Выход"
ADMIN_VIA_SERVER = "Команды администратора принимаются только через сервер."
ADDRESS_LINE = re.compile(r"Прямые соединения: адрес ([\d.]+), порт (\d+)\Z")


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


def listening_sockets(pid):
    """Local addresses ("host:port") of the TCP sockets a process listens on."""
    inodes = socket_inodes(pid)
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:   # 0A: listening
                found.append(fields[1])
    return found


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class BotCase(unittest.TestCase):
    """The test server and the bot, with the rules text and Anna as the room's admin."""
    args = ()

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-direct-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(os.path.join(self.workdir, "text", "Rules.txt"), RULES)
        write_cp1251(os.path.join(self.workdir, "text", "admins.txt"), ANNA)
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        self.bot = Bot("headless", self.server, self.workdir, args=self.args)
        self.addCleanup(self.stop_bot)
        self.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(online)
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))

    def stop_bot(self):
        self.assertEqual(0, self.bot.stop(), self.bot.errors())


@unittest.skipUnless(program("VELMORA_BOT"), "VELMORA_BOT names no program")
class DirectConnectionsOff(BotCase):
    def test_without_direct_nothing_listens_and_nothing_is_announced(self):
        self.assertEqual([], listening_sockets(self.bot.proc.pid))
        self.assertEqual([], [ln for ln in self.bot.lines if ln and "Прямые соединения" in ln])
        anna = dp.DirectPeer("127.0.0.1", self.server.ports["login"], ANNA, PASSWORDS[ANNA],
                             BOT_UIN, announce=False, timeout=WAIT).login()
        self.addCleanup(anna.close)
        seen = anna.bot_announcement()
        self.assertIsNotNone(seen, "no online notification of the bot")
        self.assertEqual(("0.0.0.0", 0, 0), (seen["internal"], seen["port"], seen["cookie"]))


@unittest.skipUnless(program("VELMORA_BOT"), "VELMORA_BOT names no program")
class DirectConnections(BotCase):
    args = ("--direct",)

    def setUp(self):
        super().setUp()
        i = self.bot.wait_line(lambda line: ADDRESS_LINE.match(line) is not None)
        self.assertIsNotNone(i, "no listening address in the bot's log: " + self.bot.errors())
        address, port = ADDRESS_LINE.match(self.bot.lines[i]).groups()
        # Not every interface: the address the bot reaches the server from.
        self.assertEqual("127.0.0.1", address)
        self.logged_port = int(port)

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
            self.bot_has_read_everything(p.member)
        return p

    def bot_has_read_everything(self, client):
        """The bot reads its frames in order: once it answers a later one, it has the
        earlier ones."""
        client.send(BOT_UIN, "/Правила")
        self.assertEqual(RULES.replace("\n", "\r\n"), from_bot(client))

    def where(self, p):
        """The bot's address and port as its status announced them to `p`."""
        seen = p.bot_announcement()
        self.assertIsNotNone(seen, "no direct-connection block in the bot's status")
        return seen

    def member_joins(self, uin, nick):
        """A member through the server, in the room."""
        c = member(self.server, uin)
        self.addCleanup(c.close)
        c.send(BOT_UIN, "/Войти " + nick)
        self.assertEqual(WELCOME.format(nick), from_bot(c))
        return c

    def test_the_announced_peer_chats_in_utf8_with_only_what_the_server_told_it(self):
        anna = self.peer(ANNA)
        seen = self.where(anna)
        self.assertEqual((4, 8, self.logged_port), (seen["conn_type"], seen["version"],
                                                    seen["port"]))
        self.assertEqual("127.0.0.1", seen["internal"])
        self.assertNotEqual(0, seen["cookie"])
        mark = self.server.next()
        anna.connect(seen["port"], seen["internal"])
        anna.say("/Войти Анна", utf8=True)
        self.assertEqual(WELCOME.format("Анна"), anna.receive())

        boris = self.member_joins(BORIS, "Борис")
        self.assertRegex(anna.receive(),
                         stamped("#Инфо# ", "В чат зашел новый пользователь: Борис "))
        for line in ("Прямая линия: ёжик «в тумане» — №5", "Как дела?"):
            anna.say(line, utf8=True)
            self.assertRegex(from_bot(boris), stamped("<Анна> ", line))
        # Text that only claims to be UTF-8 passes as it came.
        anna.say("Ёлка".encode("cp1251"), utf8=True)
        self.assertRegex(from_bot(boris), stamped("<Анна> ", "Ёлка"))
        boris.send(BOT_UIN, "Привет, Анна")
        self.assertRegex(anna.receive(), stamped("<Борис> ", "Привет, Анна"))
        # Anna's lines took the direct connection only; the bot's replies took the server.
        self.assertEqual([], self.server.log(mark, dir="in", uin=ANNA, snac="04,06"))

    def test_impostors_and_unannounced_peers_are_refused(self):
        anna = self.peer(ANNA)
        seen = self.where(anna)
        port = seen["port"]
        vera = self.peer(VERA, announce=False)
        with self.assertRaises(dp.PeerError) as refused:
            vera.connect(port)
        self.assertEqual(([], True), (refused.exception.got, refused.exception.closed))

        # Gleb has Anna's cookie, as the server hands it to whoever lists her, but connects
        # from an address the server never announced for her.
        gleb = self.peer(GLEB)
        with self.assertRaises(dp.PeerError) as refused:
            gleb.connect(port, cookie=anna.cookie, source="127.0.0.2", as_uin=ANNA)
        self.assertEqual(([], True), (refused.exception.got, refused.exception.closed))
        # Anna's own wrong cookie: acknowledged, reported, closed.
        with self.assertRaises(dp.PeerError) as refused:
            anna.connect(port, cookie=anna.cookie ^ 0x00010000)
        self.assertEqual(([dp.INIT_ACK], True), (refused.exception.got, refused.exception.closed))
        security = "Внутренняя ошибка: Can not estabilish direct connection due to security issues."
        self.assertIsNotNone(self.bot.wait_line(security))
        self.assertEqual([security],
                         [ln for ln in self.bot.lines if ln and "direct connection" in ln])
        # None of it costs Anna her place.
        anna.hang_up()
        anna.connect(port)
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())

        # Once Anna is offline, her cookie opens nothing, not even from her own address.
        mark = self.server.next()
        anna.close()
        self.assertIsNotNone(self.server.wait(mark, dir="out", uin=BOT_UIN, snac="03,0c"))
        self.bot_has_read_everything(gleb.member)
        with self.assertRaises(dp.PeerError) as refused:
            gleb.connect(port, cookie=anna.cookie, as_uin=ANNA)
        self.assertEqual(([], True), (refused.exception.got, refused.exception.closed))

    def test_admin_commands_come_only_through_the_server(self):
        anna = self.peer(ANNA)
        anna.connect(self.where(anna)["port"])
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())
        boris = self.member_joins(BORIS, "Борис")
        self.assertRegex(anna.receive(),
                         stamped("#Инфо# ", "В чат зашел новый пользователь: Борис "))
        anna.say("//Бан Борис")
        self.assertEqual(ADMIN_VIA_SERVER, anna.receive())
        # Boris is still in the room and banned nowhere.
        boris.send(BOT_UIN, "я тут")
        self.assertRegex(anna.receive(), stamped("<Борис> ", "я тут"))
        bans = os.path.join(self.workdir, "text", "bans.txt")
        if os.path.exists(bans):
            with open(bans, "rb") as f:
                self.assertNotIn(BORIS.encode(), f.read())
        # The same command through the server is an admin's.
        anna.member.send(BOT_UIN, "//Бан Борис")
        self.assertEqual("Вы были забанены", from_bot(boris))

    def test_a_flood_over_the_direct_connection_is_cut_off(self):
        anna = self.peer(ANNA)
        anna.connect(self.where(anna)["port"])
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())
        boris = self.member_joins(BORIS, "Борис")
        vera = self.member_joins(VERA, "Вера")
        before = resident_kib(self.bot.proc.pid)

        line = ("флуд " * 1600).encode("cp1251")[:8000]
        packets = [dp.frame(dp.scramble(dp.message_packet(0xF000 - i, line)))
                   for i in range(64)]
        sent = 0
        try:
            for i in range(20000):
                anna.conn.sock.sendall(packets[i % len(packets)])
                sent += 1
        except OSError:
            pass   # the bot hung up
        self.assertLess(sent, 20000, "the bot took 20000 lines of 8 KB")
        # The session is closed: what is still coming ends.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                if anna.conn.read(WAIT) is None:
                    break
            except dp.PeerError:
                self.fail("the bot kept the flooding session open")
        closed = "Прямое соединение закрыто: 100201 шлёт слишком много сообщений."
        self.assertIsNotNone(self.bot.wait_line(closed), self.bot.errors())
        self.assertEqual(1, sum(1 for ln in self.bot.lines if ln == closed))

        start = time.monotonic()
        boris.send(BOT_UIN, "а я по серверу")
        want = stamped("<Борис> ", "а я по серверу")
        while True:
            text = from_bot(vera, timeout=max(0.1, 20 - (time.monotonic() - start)))
            self.assertIsNotNone(text, "Boris's line did not reach the room within 20 s")
            if want.match(text):
                break
        grown = resident_kib(self.bot.proc.pid) - before
        self.assertLess(grown, 32 * 1024, f"the bot grew by {grown} KiB")

    def test_idle_connections_from_one_address_leave_room_for_the_announced_peer(self):
        anna = self.peer(ANNA)
        port = self.where(anna)["port"]
        stop = threading.Event()
        held = []

        def storm():
            while not stop.is_set():
                for s in held:
                    s.close()
                held.clear()
                for _ in range(70):
                    try:
                        held.append(socket.create_connection(
                            ("127.0.0.1", port), timeout=WAIT, source_address=("127.0.0.3", 0)))
                    except OSError:
                        pass
                stop.wait(9)
            for s in held:
                s.close()
        attacker = threading.Thread(target=storm, daemon=True)
        attacker.start()
        self.addCleanup(attacker.join, 15)
        self.addCleanup(stop.set)
        time.sleep(1)

        tries, got_in = 6, 0
        for _ in range(tries):
            try:
                anna.connect(port)
                got_in += 1
            except (dp.PeerError, OSError):
                pass
            anna.hang_up()
            time.sleep(1.5)
        self.assertGreaterEqual(got_in, tries - 1, f"in on {got_in} of {tries} tries")

    def test_a_hundred_peers_that_drop_leave_nothing_behind(self):
        anna = self.peer(ANNA)
        port = self.where(anna)["port"]
        before = bot_resources(self.bot.proc.pid)
        valid = dp.frame(dp.peer_init(int(ANNA), int(BOT_UIN), anna.port, anna.cookie))
        stranger = dp.frame(dp.peer_init(int(VERA), int(BOT_UIN), 4000, 1))
        # Hang up at once, mid-packet, after a valid peer init, after one of a stranger, after
        # an over-long length, after a message before any peer init.
        sends = [b"", valid[:20], valid, stranger, b"\x01\x20",
                 dp.frame(dp.scramble(dp.message_packet(0xFFFF, b"hi")))]
        # And three that connect and say nothing, each from its own address: the bot hangs
        # up on them by itself.
        silent = [socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                           source_address=(f"127.0.3.{i + 1}", 0))
                  for i in range(3)]
        for s in silent:
            self.addCleanup(s.close)
        start = threading.Barrier(100)
        connected = []

        def storm(i):
            start.wait()
            try:
                # Spread over many addresses, as a crowd would come.
                with socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                              source_address=(f"127.0.4.{i + 1}", 0)) as s:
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
        anna.connect(port)
        anna.say("/Войти Анна")
        self.assertEqual(WELCOME.format("Анна"), anna.receive())
        boris = self.member_joins(BORIS, "Борис")
        anna.say("всё ещё тут")
        self.assertRegex(from_bot(boris), stamped("<Анна> ", "всё ещё тут"))


if __name__ == "__main__":
    unittest.main()
