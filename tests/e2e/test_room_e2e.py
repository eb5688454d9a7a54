"""The bot as a user meets it: velmora-bot headless, and its window under the offscreen
platform, logged in to the local test server, running its room with four member clients;
authorization and "you were added"; the acknowledgements counted as sent messages; the status
and extended status as they reach the server, byte for byte."""

import datetime
import glob
import os
import re
import shutil
import tempfile
import threading
import time
import unittest

from e2e_support import (BOT_UIN, WAIT, Bot, TestServer, from_bot, member, program, stamped,
                         write_cp1251)

ANNA, BORIS, VERA, GLEB = "100201", "100202", "100203", "100204"
RULES = "Правила чата:\n1. Не ругаться."
HELLO = "Привет! Это чат Velmora. Войти: /Войти Ник"
WELCOME = "Вы авторизовались в нашем чате с ником: {} , для выхода отправте команду: /Выход"
JOIN_HELP = 'Для входа в чат введите команду: /Войти "Ваш Логин" '
HELP = ("Команды чата:\r\n/Войти Ник - войти в чат под этим ником\r\n/Выход - выйти из чата\r\n"
        "/Правила - правила чата\r\n/Помощь - эта справка")
ADMIN_COMMANDS = ("Команды админа: //Админ Номер ICQ, //Снять Номер ICQ, //Бан Ник или номер, "
                  "//Разбан Номер ICQ, //Кик Ник или номер")
GLEB_NICK = "ГлебГлебГлебГлебГлеб"   # 20 letters: the join line has the 27 characters allowed

# The capability block after SetClientIdentity: eleven identifiers.
CAPS = bytes.fromhex(
    "0946134D4C7F11D1822244455354000009460000" "4C7F11D1822244455354000009461349"
    "4C7F11D1822244455354000009461343" "4C7F11D1822244455354000009461344"
    "4C7F11D182224445535400000946134E" "4C7F11D182224445535400000946134C"
    "4C7F11D18222444553540000" "563FC8090B6F41BD9F79422609DFA2F3"
    "563FC8090B6F41514950203230303561" "D3D453198B32403BACC7D1A9E2B5813E"
    "1A093C6CD7FD4EC59D51A6474E34F5A0")
BEER = bytes.fromhex("8C50DBAE81ED4786ACCA16CC3213C7B7")   # extended status 5


def snac(family, subtype, body, reqid=0):
    return (family.to_bytes(2, "big") + subtype.to_bytes(2, "big") + bytes(2)
            + reqid.to_bytes(4, "big") + body)


def tlv(t, value):
    return t.to_bytes(2, "big") + len(value).to_bytes(2, "big") + value


def status_tlv(value):
    return tlv(0x0006, value.to_bytes(4, "big"))


def status_with_dc_info(status):
    """SNAC(01,1E) as ResendStatus sends it after SetClientIdentity(0x08000600): no proxy, so
    connection type 4; the three identity stamps 0x08000600, 14 and 15."""
    block = (bytes(8) + b"\x04" + bytes.fromhex("000B") + bytes(8) + bytes.fromhex("00000003")
             + bytes.fromhex("08000600") + (14).to_bytes(4, "big") + (15).to_bytes(4, "big")
             + bytes(2))
    return snac(0x01, 0x1E, status_tlv(status) + tlv(0x0008, bytes(2)) + tlv(0x000C, block)
                + tlv(0x001F, bytes(2)))


def mood_note(note, mood):
    """SNAC(01,1E) request id 0x1E with the note item and the "icqmood" item."""
    text = note.encode("utf-8")
    mood_text = b"icqmood" + str(mood).encode()
    items = (bytes.fromhex("000204") + bytes([len(text) + 4]) + len(text).to_bytes(2, "big")
             + text + bytes(2) + bytes.fromhex("000E00") + bytes([len(mood_text)]) + mood_text)
    return snac(0x01, 0x1E, tlv(0x001D, items), reqid=0x1E)


class BotCase:
    """The scenarios, run once per kind of bot (the subclasses below)."""

    kind = None

    def setUp(self):
        self.threads_before = set(threading.enumerate())
        self.workdir = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(os.path.join(self.workdir, "text", "admins.txt"), ANNA + "\n")
        write_cp1251(os.path.join(self.workdir, "text", "Rules.txt"), RULES)
        write_cp1251(os.path.join(self.workdir, "text", "hello.txt"), HELLO)
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        self.members = {}
        # A stranger is greeted at every line here, as the room was built; the interval
        # between greetings has its own test.
        self.bot = Bot(self.kind, self.server, self.workdir, args=["--greeting-interval-s", "0"])
        self.addCleanup(self.stop_bot)
        self.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        self.online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(self.online)
        # The server-list activation is the login's last frame, after what OnLogin sends.
        self.assertIsNotNone(self.server.wait(self.online["i"], dir="in", uin=BOT_UIN,
                                              snac="13,07"))

    def tearDown(self):
        for c in self.members.values():
            c.close()

    def stop_bot(self):
        status = self.bot.stop()
        self.assertEqual(0, status, self.bot.errors())
        self.assertEqual([], [t.name for t in threading.enumerate()
                              if t not in self.threads_before and t.is_alive()
                              and not t.name.startswith("member-")])

    def join_members(self, *uins):
        for uin in uins:
            self.members[uin] = member(self.server, uin)

    def say(self, uin, text):
        self.members[uin].send(BOT_UIN, text)

    def expect(self, uin, want):
        got = from_bot(self.members[uin])
        if hasattr(want, "match"):
            self.assertIsNotNone(got, f"{uin} got nothing, wanted {want.pattern}")
            m = want.match(got)
            self.assertIsNotNone(m, f"{uin} got {got!r}")
            # The stamp is the time of day of the relay.
            now = datetime.datetime.now()
            then = now.replace(hour=int(m[1]), minute=int(m[2]), second=int(m[3]))
            apart = abs((now - then).total_seconds()) % 86400
            self.assertLess(min(apart, 86400 - apart), 30, got)
        else:
            self.assertEqual(want, got, f"to {uin}")

    def expect_next_is_rules(self, *uins):
        """Nothing else reached these members: the rules they ask for come next."""
        for uin in uins:
            self.say(uin, "/Правила")
        for uin in uins:
            self.expect(uin, RULES.replace("\n", "\r\n"))

    def read_lines(self, name):
        """The lines of a saved list: CR LF after each, code page 1251."""
        with open(os.path.join(self.workdir, "text", name), "rb") as f:
            text = f.read().decode("cp1251")
        self.assertNotIn("\n", text.replace("\r\n", ""), name)
        return text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")

    # ---- the room ------------------------------------------------------------------------------

    def test_room_with_four_members(self):
        self.join_members(ANNA, BORIS, VERA, GLEB)
        # A stranger: the greeting, the rules, nothing for a slash line, the join help and
        # the join errors; commands are for admins only.
        self.say(GLEB, "привет")
        self.expect(GLEB, HELLO)
        self.say(GLEB, "/привет")
        self.expect_next_is_rules(GLEB)
        for line, reply in [("/Войти", JOIN_HELP),
                            ("/Войти Гл еб", "Логин должен быть без пробелов."),
                            ("/Войти ", "Логин должен быть без пробелов."),
                            ("/Войти " + GLEB_NICK + "Г", "Максимальная длинна ника 20 символов"),
                            ("//Кик Анна", "Вы не являетесь Админом")]:
            with self.subTest(line=line):
                self.say(GLEB, line)
                self.expect(GLEB, reply)

        # Joins: the welcome to the newcomer, the notice to everyone already in.
        inside = []
        for uin, nick in [(ANNA, "Анна"), (BORIS, "Борис"), (VERA, "Вера"), (GLEB, GLEB_NICK)]:
            self.say(uin, "/Войти " + nick)
            self.expect(uin, WELCOME.format(nick))
            for other in inside:
                self.expect(other, stamped("#Инфо# ", f"В чат зашел новый пользователь: {nick} "))
            inside.append(uin)

        # A line goes to everyone but its sender, with the nick and the time.
        self.say(BORIS, "всем привет")
        for uin in (ANNA, VERA, GLEB):
            self.expect(uin, stamped("<Борис> ", "всем привет"))
        self.expect_next_is_rules(BORIS)

        # An admin who is a member adds an admin: answered, and never relayed to the room.
        self.say(ANNA, "//Админ " + BORIS)
        self.expect(ANNA, f"Новый админ: {BORIS} добавлен")
        self.expect_next_is_rules(BORIS, VERA, GLEB)

        # The new admin kicks by nick; the others hear of it, the kicker gets the answer.
        self.say(BORIS, "//Кик Глеб")
        self.expect(GLEB, "Вы были удалены из чата")
        for uin in (ANNA, VERA):
            self.expect(uin, stamped("#Инфо# ", f"Пользователь с номером: {GLEB} был удален из чата"))
        self.expect(BORIS, f"Готово: {GLEB_NICK} ({GLEB}) удален из чата")
        self.expect_next_is_rules(BORIS)

        # A ban by a part of the nick; a nick nobody has.
        self.say(ANNA, "//Бан ера")
        self.expect(VERA, "Вы были забанены")
        self.expect(BORIS, stamped("#Инфо# ", f"Пользователь с номером: {VERA} был забанен"))
        self.expect(ANNA, f"Готово: Вера ({VERA}) забанен")
        self.say(ANNA, "//Бан Петя")
        self.expect(ANNA, "Пользователь Петя не найдет")
        self.say(VERA, "можно обратно?")
        self.expect(VERA, "Вы забанены в нашем чате")
        # The kicked member is a stranger again and heard nothing of the ban.
        self.say(GLEB, "снова тут")
        self.expect(GLEB, HELLO)

        # By UIN: the absent Gleb is banned and unbanned, Boris is no admin any more; every
        # change is answered to the admin alone.
        self.say(ANNA, "//Бан " + GLEB)
        self.expect(ANNA, f"Готово: {GLEB} забанен")
        self.say(GLEB, "/Войти Глеб")
        self.expect(GLEB, "Вы забанены в нашем чате")
        self.say(ANNA, "//Разбан " + GLEB)
        self.expect(ANNA, f"Готово: {GLEB} разбанен")
        self.say(ANNA, "//Снять " + BORIS)
        self.expect(ANNA, f"Готово: {BORIS} больше не админ")
        self.say(BORIS, "//Кик Анна")
        self.expect(BORIS, "Вы не являетесь Админом")
        self.expect_next_is_rules(BORIS, ANNA)
        # Help for anyone; the admins' commands as well for an admin.
        self.say(GLEB, "/Помощь")
        self.expect(GLEB, HELP)
        self.say(ANNA, "/help")
        self.expect(ANNA, HELP)
        self.expect(ANNA, ADMIN_COMMANDS)

        # Leaving sends nothing; a line of the last member goes to nobody.
        self.say(BORIS, "/Выход")
        self.say(ANNA, "кто тут?")
        self.expect_next_is_rules(BORIS, ANNA, GLEB)

        self.stop_bot_and_check_files(messages=38)

    def stop_bot_and_check_files(self, messages):
        if self.kind == "window":
            # The statistics tab, refreshed every second: messages in, members now and total.
            deadline_ok = self.wait_stats(lambda s: s[2] == str(messages))
            self.assertTrue(deadline_ok, self.bot.command("stats"))
            self.assertEqual(["1", "4"], self.bot.command("stats").split("\t")[4:6])
        self.assertEqual(0, self.bot.stop(), self.bot.errors())
        # The lists added by command outlast the run; the log holds every message.
        self.assertEqual([ANNA], self.read_lines("admins.txt"))
        self.assertEqual([VERA], self.read_lines("bans.txt"))
        logs = glob.glob(os.path.join(self.workdir, "logs", "*", "log_*.txt"))
        self.assertEqual(1, len(logs))
        with open(logs[0], "rb") as f:
            log = f.read().decode("cp1251")
        self.assertIn(f"{GLEB}: снова тут\r\n", log)
        self.assertEqual(messages, len(re.findall(r"^\d+: ", log, re.M)), log)

    def wait_stats(self, test, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fields = self.bot.command("stats").split("\t")
            if test(fields):
                return True
            time.sleep(0.2)
        return False

    # ---- contacts --------------------------------------------------------------------------------

    def test_authorization_granted_and_added_back(self):
        self.join_members(GLEB)
        gleb = self.members[GLEB]
        gleb.auth_request(BOT_UIN, "пусти")
        reply = gleb.wait_for("auth_reply", timeout=WAIT, **{"from": BOT_UIN})
        self.assertIsNotNone(reply)
        self.assertTrue(reply["granted"])

        mark = self.server.next()
        gleb.add_ssi_contact(BOT_UIN, nick="Velmora")
        add = self.server.wait(mark, dir="in", uin=BOT_UIN, snac="03,04")
        self.assertIsNotNone(add, "the bot did not add back")
        self.assertEqual(snac(0x03, 0x04, bytes([len(GLEB)]) + GLEB.encode()),
                         bytes.fromhex(add["hex"])[6:])
        # Added back, the bot now watches Gleb: the server tells it he is online.
        self.assertIsNotNone(self.server.wait(mark, dir="out", uin=BOT_UIN, snac="03,0b",
                                              hex_contains=(bytes([6]) + GLEB.encode()).hex()))

    # ---- what reaches the server ---------------------------------------------------------------

    def test_login_announces_the_client_identity(self):
        # OnLogin's SetClientIdentity: the status again with the new stamps, then the eleven
        # capabilities.
        sent = self.server.frames(self.online["i"], dir="in", uin=BOT_UIN)
        status = status_with_dc_info(0)
        caps = snac(0x02, 0x04, tlv(0x0005, CAPS))
        self.assertIn(status, [data for _, data in sent])
        self.assertIn(caps, [data for _, data in sent])
        order = [data for _, data in sent]
        # Then the server-list activation, after everything OnLogin sent.
        self.assertLess(order.index(status), order.index(caps))
        self.assertLess(order.index(caps), order.index(snac(0x13, 0x07, b"")))

    def test_sent_messages_are_acknowledged(self):
        self.join_members(ANNA, BORIS)
        mark = self.server.next()
        self.say(ANNA, "/Войти Анна")
        self.expect(ANNA, WELCOME.format("Анна"))
        self.say(BORIS, "/Войти Борис")
        self.expect(BORIS, WELCOME.format("Борис"))
        self.expect(ANNA, stamped("#Инфо# ", "В чат зашел новый пользователь: Борис "))
        self.say(ANNA, "тест")
        self.expect(BORIS, stamped("<Анна> ", "тест"))
        sent = self.server.frames(mark, dir="in", uin=BOT_UIN, snac="04,06")
        self.assertEqual(4, len(sent))
        for _, data in sent:
            # An empty TLV(0x0003) asks for the server's acknowledgement.
            self.assertTrue(data.endswith(tlv(0x0003, b"") + tlv(0x0006, b"")), data.hex())
        acks = [e for e in self.server.log(mark, dir="out", uin=BOT_UIN, snac="04,0c")]
        for _ in range(50):
            if len(acks) == 4:
                break
            self.server.wait(acks[-1]["i"] + 1 if acks else mark, dir="out", uin=BOT_UIN,
                             snac="04,0c", timeout=0.2)
            acks = self.server.log(mark, dir="out", uin=BOT_UIN, snac="04,0c")
        self.assertEqual(4, len(acks))
        if self.kind == "window":
            # "Сообщений ушло:" counts the acknowledgements.
            self.assertTrue(self.wait_stats(lambda s: s[3] == "4"), self.bot.command("stats"))


@unittest.skipUnless(program("VELMORA_BOT"), "VELMORA_BOT names no program")
class HeadlessBot(BotCase, unittest.TestCase):
    kind = "headless"


@unittest.skipUnless(program("VELMORA_WINDOW_BOT"), "the window is not built")
class WindowBot(BotCase, unittest.TestCase):
    kind = "window"

    def sent_since(self, mark):
        return [(name, data) for name, data in self.server.frames(mark, dir="in", uin=BOT_UIN)
                if name != 5]   # keep-alives are no part of it

    def wait_sent(self, mark, count):
        for _ in range(100):
            sent = self.sent_since(mark)
            if len(sent) >= count:
                return sent
            self.server.wait(self.server.next(), dir="in", uin=BOT_UIN, timeout=0.1)
        return self.sent_since(mark)

    def test_status_choices_reach_the_server(self):
        # Each choice of "Статус" with the frames it must send, in order: the visibility list
        # when entering or leaving invisible, the idle time for away and not available, the
        # status with the bot's flag 0x10000000.
        steps = [
            (4, "Занят", [snac(0x01, 0x1E, status_tlv(0x10000011))]),
            (2, "Отошёл", [snac(0x01, 0x11, (60).to_bytes(4, "big")),
                           snac(0x01, 0x1E, status_tlv(0x10000001))]),
            (1, "Невидимый", [snac(0x09, 0x05, b""), snac(0x01, 0x11, bytes(4)),
                              snac(0x01, 0x1E, status_tlv(0x10000100))]),
            (3, "Недоступен", [snac(0x09, 0x07, b""), snac(0x01, 0x11, (60).to_bytes(4, "big")),
                               snac(0x01, 0x1E, status_tlv(0x10000005))]),
            (0, "Онлайн", [snac(0x01, 0x11, bytes(4)), snac(0x01, 0x1E, status_tlv(0x10000000))]),
        ]
        for index, name, frames in steps:
            with self.subTest(status=name):
                mark = self.server.next()
                self.bot.command(f"status {index}")
                self.assertEqual(frames, [data for _, data in self.wait_sent(mark, len(frames))])
        # The server took the last one: others see the bot online with the flag.
        session = [s for s in self.server.request(cmd="sessions", server="bos")["sessions"]
                   if s["uin"] == BOT_UIN][0]
        self.assertEqual(0x10000000, session["status"])

    def test_extended_status_reaches_the_server(self):
        # "BEER" with a note: the capabilities with its identifier, then the note and the mood
        # one below the item's index, the note with the space the window appends.
        mark = self.server.next()
        self.bot.command("xstatus 5 пиво")
        self.bot.command("click Button2")
        want = [snac(0x02, 0x04, tlv(0x0005, CAPS + BEER)), mood_note("пиво ", 4)]
        self.assertEqual(want, [data for _, data in self.wait_sent(mark, 2)])
        # Nothing chosen: mood 255 (no identifier) and 254.
        mark = self.server.next()
        self.bot.command("xstatus -1 ")
        self.bot.command("click Button2")
        want = [snac(0x02, 0x04, tlv(0x0005, CAPS)), mood_note(" ", 254)]
        self.assertEqual(want, [data for _, data in self.wait_sent(mark, 2)])


if __name__ == "__main__":
    unittest.main()
