"""The headless bot as an unattended service against the local test server: the reason of
every failure in its log, reconnects keyed to the reason, the exit statuses, lists on disk as
soon as a command changes them, temporaries of a crash cleared, texts re-read on SIGHUP, and
what it tells systemd (readiness, status, watchdog pings)."""

import datetime
import glob
import os
import shutil
import signal
import socket
import tempfile
import time
import unittest

from e2e_support import (BOT_UIN, FAST, STAMP, WAIT, Bot, TestServer, from_bot, keep_port,
                         member, write_cp1251)

CONNECTING = "Соединение с сервером..."

ANNA, BORIS, VERA, GLEB = "100201", "100202", "100203", "100204"
RULES = "Правила: не ругаться."
NEW_RULES = "Новые правила: пишите по-русски."


@unittest.skipUnless(os.environ.get("VELMORA_BOT"), "velmora-bot is not built")
class ServiceCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-svc-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(self.path("admins.txt"), ANNA + "\n")
        write_cp1251(self.path("Rules.txt"), RULES)
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        self.clients = []
        self.addCleanup(lambda: [c.close() for c in self.clients])

    def path(self, name):
        return os.path.join(self.workdir, "text", name)

    def start_bot(self, args=(), env=None, **kw):
        # From the server's log position now, so a second start never counts the login
        # of a bot started before it.
        mark = self.server.next()
        bot = self.launch(args, env, **kw)
        self.wait_online(bot, mark)
        return bot

    def launch(self, args=(), env=None, **kw):
        bot = Bot("headless", self.server, self.workdir, args=args, env=env, **kw)
        self.addCleanup(bot.stop)
        return bot

    def wait_online(self, bot, since=0):
        """Waits for the bot's login to complete on the server, from log index `since`."""
        self.assertIsNotNone(bot.wait_log("Соединение с сервером установлено."), bot.errors())
        online = self.server.wait(since, event="online", uin=BOT_UIN)
        self.assertIsNotNone(online, bot.errors())
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))

    def exit_status(self, bot, timeout=WAIT):
        try:
            return bot.proc.wait(timeout)
        except Exception:  # noqa: BLE001 - a bot that does not end fails the test below
            return None

    def log_has(self, bot, prefix, since=0, timeout=WAIT):
        return bot.wait_line(lambda line: line.startswith(prefix), since, timeout)

    # ---- systemd ---------------------------------------------------------------------------

    def test_systemd_hears_ready_once_online_then_the_status_and_watchdog_pings(self):
        folder = tempfile.mkdtemp(prefix="velmora-notify-")
        self.addCleanup(shutil.rmtree, folder, True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(folder, "notify"))
        heard = []

        def until(wanted):
            """The messages heard up to the first that is `wanted`, watchdog pings left out."""
            start, deadline = len(heard), time.monotonic() + WAIT
            while time.monotonic() < deadline:
                listener.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    heard.append(listener.recv(4096).decode("utf-8"))
                except socket.timeout:
                    break
                if heard[-1] == wanted:
                    return [m for m in heard[start:] if m != "WATCHDOG=1"]
            self.fail(f"systemd never heard {wanted!r}; it heard "
                      f"{[m for m in heard[start:] if m != 'WATCHDOG=1']}")

        bot = self.launch(env=dict(FAST, NOTIFY_SOCKET=os.path.join(folder, "notify"),
                                   WATCHDOG_USEC="200000"))
        self.assertEqual(["STATUS=" + CONNECTING,
                          "READY=1\nSTATUS=Соединение с сервером установлено."],
                         until("READY=1\nSTATUS=Соединение с сервером установлено."))
        until("WATCHDOG=1")
        # A loss is a status, and so is the next login: ready was said once.
        self.server.request(cmd="close", uin=BOT_UIN)
        seen = until("STATUS=Соединение с сервером установлено.")
        self.assertTrue(seen[0].startswith("STATUS=Повторное подключение через "), seen)
        self.assertNotIn(True, [m.startswith("READY=1") for m in seen], seen)
        self.assertEqual(0, bot.stop(), bot.errors())
        until("STOPPING=1")

    # ---- refused logins --------------------------------------------------------------------------

    def test_refused_logins_exit_3_with_the_reason_at_once(self):
        for name, uin, password, code, words in [
                ("wrong password", BOT_UIN, "not-the-password", 5, "Bad password. "),
                ("unknown UIN", "123456", "whatever", 7, "Неизвестный UIN. ")]:
            with self.subTest(name):
                started = time.monotonic()
                bot = self.launch(env=FAST, uin=uin, password=password)
                self.assertEqual(3, self.exit_status(bot), bot.errors())
                self.assertLess(time.monotonic() - started, 5)
                bot.stop()
                self.assertIsNotNone(bot.wait_line(
                    lambda ln: ln.startswith(f"Сервер отказал во входе (код {code}): {words}")
                    and "rejected" in ln), bot.lines)
                self.assertEqual(1, sum(1 for ln in bot.lines if ln == CONNECTING))

    def test_a_refused_connection_names_the_server_and_the_reason(self):
        class Closed:  # a login port where nothing listens
            login = "127.0.0.1:1"
        bot = Bot("headless", Closed, self.workdir, env=FAST)
        self.addCleanup(bot.stop)
        self.assertIsNotNone(bot.wait_line(
            "Не удалось войти на сервер 127.0.0.1:1: Could not connect (Connection refused)"),
            bot.lines)
        self.assertIsNotNone(self.log_has(bot, "Повторное подключение через 0,"))
        self.assertEqual(0, bot.stop(), bot.errors())

    def test_a_server_misbehaving_at_a_login_step_is_named_at_once(self):
        # One bot that keeps retrying; each case sets the server's fault before the next try.
        timings = {"VELMORA_TEST_TIMINGS": "backoff=100,cap=300,stable=60000,watchdog=800"}
        bot = self.launch(env=timings)
        cases = [
            ("login_hello", "close", "приветствие сервера входа"),
            ("sign_on", "close", "ответ на вход"),
            ("bos_hello", "close", "приветствие сервера BOS"),
            ("cookie", "close", "список служб (01,03)"),
            ("01,17", "close", "сообщение дня (01,13)"),
            ("01,06", "close", "пределы скорости (01,07)"),
            ("09,02", "close", "права приватности (09,03)"),
            ("sign_on", "garbage", "ответ на вход"),
            ("cookie", "garbage", "список служб (01,03)"),
            ("09,02", "garbage", "права приватности (09,03)"),
            ("login_hello", "silence", "приветствие сервера входа"),
            ("bos_hello", "silence", "приветствие сервера BOS"),
            ("09,02", "silence", "права приватности (09,03)"),
        ]
        for step, action, name in cases:
            with self.subTest(step=step, action=action):
                self.server.request(cmd="set_option", name="fault",
                                    value={"step": step, "action": action})
                mark = len(bot.lines)
                fault = self.server.wait(self.server.next(), timeout=WAIT, event="fault",
                                         step=step)
                self.assertIsNotNone(fault, bot.lines[mark:])
                started = time.monotonic()
                if action == "silence":
                    want = lambda ln: ln.startswith("Нет ответа от 127.0.0.1:") and ln.endswith(
                        f" за 0,8 с (шаг: {name})")
                elif action == "close":
                    want = lambda ln: ln.startswith("Не удалось войти на сервер 127.0.0.1:") and (
                        ln.endswith(f": сервер закрыл соединение при входе (шаг: {name})"))
                else:
                    want = lambda ln: ln.startswith("Ошибка протокола: ")
                line = bot.wait_line(want, mark)
                self.assertIsNotNone(line, bot.lines[mark:])
                if action != "silence":
                    self.assertLess(time.monotonic() - started, 0.8, "noticed at once")
                self.assertIsNotNone(self.log_has(bot, "Повторное подключение через 0,", mark))
        self.server.request(cmd="set_option", name="fault", value=None)
        self.wait_online(bot, self.server.next())
        self.assertEqual(0, bot.stop(), bot.errors())

    def test_a_rate_limited_login_waits_at_least_the_cap(self):
        self.server.request(cmd="set_option", name="login_error", value=0x18)
        bot = self.launch(env=FAST)
        refused = self.server.wait(event="login_refused", code=0x18)
        self.assertIsNotNone(refused, bot.errors())
        self.assertIsNotNone(self.log_has(bot, "Сервер отказал во входе (код 24): Too often logins. "))
        self.server.request(cmd="set_option", name="login_error", value=None)
        self.assertIsNotNone(self.log_has(bot, "Повторное подключение через 1,"))
        again = self.server.wait(refused["i"] + 1, event="connected", server="login")
        self.assertIsNotNone(again)
        self.assertGreaterEqual(again["t"] - refused["t"], 1.5)
        self.wait_online(bot)
        self.assertEqual(0, bot.stop(), bot.errors())

    # ---- losses while online ---------------------------------------------------------------------

    def test_a_login_elsewhere_exits_4_unless_reconnect_always(self):
        bot = self.start_bot(env=FAST)
        self.member_as_bot()
        self.assertEqual(4, self.exit_status(bot), bot.errors())
        bot.stop()
        self.assertIsNotNone(bot.wait_line(lambda ln: ln.startswith("Сервер закрыл сессию (причина 9)")))

        bot = self.start_bot(args=["--reconnect-always"], env=FAST)
        mark = self.server.next()
        other = self.member_as_bot()
        other.close()
        self.wait_online(bot, mark)
        self.assertEqual(0, bot.stop(), bot.errors())

    def member_as_bot(self):
        """A second login of the bot's UIN, which the server answers by kicking the first."""
        c = member(self.server, BOT_UIN, contacts=[])
        self.clients.append(c)
        return c

    def test_server_close_and_broken_frame_reconnect_with_the_room_kept(self):
        bot = self.start_bot(env=FAST)
        anna, boris = self.member(ANNA), self.member(BORIS)
        for c, nick in ((anna, "Анна"), (boris, "Борис")):
            c.send(BOT_UIN, "/Войти " + nick)
            self.assertIsNotNone(from_bot(c))
        self.assertIsNotNone(from_bot(anna))  # Boris's join notice

        for name, action in [("server close", dict(cmd="close", uin=BOT_UIN)),
                             ("broken frame", dict(cmd="send_raw", uin=BOT_UIN,
                                                   data="ff0200010004" + "00" * 4))]:
            with self.subTest(name):
                mark, lines = self.server.next(), len(bot.lines)
                self.server.request(**action)
                self.assertIsNotNone(self.log_has(bot, "Сессия с сервером потеряна", lines),
                                     bot.errors())
                self.assertIsNotNone(self.log_has(bot, "Повторное подключение через", lines))
                self.wait_online(bot, mark)
                boris.send(BOT_UIN, "снова здесь")
                got = from_bot(anna)
                self.assertIsNotNone(got, bot.errors())
                self.assertTrue(got.startswith("<Борис> ") and got.endswith(": снова здесь"), got)
        self.assertIsNotNone(bot.wait_line(lambda ln: ln.startswith("Ошибка протокола: ")))
        self.assertEqual(0, bot.stop(), bot.errors())

    def test_a_silent_server_is_noticed_within_three_keepalive_periods(self):
        bot = self.start_bot(env={"VELMORA_TEST_TIMINGS": "backoff=200,cap=1500,keepalive=400"})
        # A live server answers the question each quiet period brings: the bot stays.
        mark = self.server.next()
        time.sleep(1.5)
        self.assertIsNotNone(self.server.wait(mark, dir="in", uin=BOT_UIN, channel=5))
        self.assertIsNotNone(self.server.wait(mark, dir="in", uin=BOT_UIN, snac="01,0e"))
        self.assertFalse(any(ln.startswith("Сессия с сервером потеряна") for ln in bot.lines))

        self.server.request(cmd="set_option", name="silent", value=["bos"])
        started, lines = time.monotonic(), len(bot.lines)
        self.assertIsNotNone(self.log_has(bot, "Истекло время подключения", lines), bot.errors())
        # Three periods of silence end it; the margin is for a loaded machine's slow turns,
        # well short of the seven periods a missed count would take.
        self.assertLess(time.monotonic() - started, 3 * 0.4 + 1.4)
        self.assertIsNotNone(self.log_has(bot, "Сессия с сервером потеряна", lines))
        mark = self.server.next()
        self.server.request(cmd="set_option", name="silent", value=[])
        self.wait_online(bot, mark)
        self.assertEqual(0, bot.stop(), bot.errors())

    def test_no_reconnect_exits_5_when_the_session_is_lost(self):
        bot = self.start_bot(args=["--no-reconnect"], env=FAST)
        self.server.request(cmd="close", uin=BOT_UIN)
        self.assertEqual(5, self.exit_status(bot), bot.errors())

    def test_a_server_restarted_five_times_gets_the_bot_back_each_time(self):
        bot = self.start_bot(env=FAST)
        port = self.server.ports["login"]
        for n in range(5):
            with self.subTest(restart=n):
                self.server.stop()
                keeper = keep_port(port)
                down = len(bot.lines)
                time.sleep(1.0)
                # While the server is down the bot waits between tries: no busy loop.
                tries = sum(1 for ln in bot.lines[down:] if ln == CONNECTING)
                self.assertLessEqual(tries, 4, bot.lines[down:])
                self.server = TestServer(login_port=port)
                keeper.close()
                self.addCleanup(self.server.stop)
                self.wait_online(bot)
        self.assertEqual(0, bot.stop(), bot.errors())

    # ---- the logs --------------------------------------------------------------------------------

    def test_log_lines_are_stamped_and_appended_to_the_log_file(self):
        log_file = os.path.join(self.workdir, "bot.log")
        with open(log_file, "w", encoding="utf-8") as f:
            f.write("an earlier line\n")
        bot = self.start_bot(args=["--log-file", log_file])
        # Written as it happens, not at the end.
        with open(log_file, encoding="utf-8") as f:
            self.assertIn("Соединение с сервером установлено.", f.read())
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assertEqual([], bot.unstamped)
        with open(log_file, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual("an earlier line", lines[0])
        self.assertEqual(bot.lines[:-1], [STAMP.sub("", ln, count=1) for ln in lines[1:]])
        stamp = datetime.datetime.fromisoformat(lines[1][:29])
        self.assertLess(abs((datetime.datetime.now(datetime.timezone.utc) - stamp)
                            .total_seconds()), 60)
        # The run's log sits in the folder of its day.
        today = datetime.date.today().isoformat()
        self.assertEqual(1, len(glob.glob(os.path.join(self.workdir, "logs", today, "log_*.txt"))))

    # ---- the lists and texts ---------------------------------------------------------------------

    def member(self, uin):
        c = member(self.server, uin)
        self.clients.append(c)
        return c

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode("cp1251")

    def test_a_ban_is_on_disk_before_a_kill_and_stale_temporaries_go_at_start(self):
        bot = self.start_bot()
        anna, boris = self.member(ANNA), self.member(BORIS)
        boris.send(BOT_UIN, "/Войти Борис")
        self.assertIsNotNone(from_bot(boris))
        anna.send(BOT_UIN, "//Бан Бор")
        self.assertEqual("Вы были забанены", from_bot(boris))
        bot.proc.send_signal(signal.SIGKILL)
        bot.stop()
        self.assertEqual(BORIS + "\r\n", self.read("bans.txt"))

        # A crash in the middle of a save leaves its temporary; the next start removes it
        # and keeps everything else.
        for stale in ("text/bans.txt.tmp-Ab12Cd", "logs/log_10.00.00.txt.tmp-000000",
                      "logs/2026-01-01/log_10.00.00.txt.tmp-zzZZ99"):
            write_cp1251(os.path.join(self.workdir, stale), "half")
        keep = os.path.join(self.workdir, "text", "notes.tmp-keep")
        write_cp1251(keep, "mine")
        bot = self.start_bot()
        self.assertEqual([], glob.glob(os.path.join(self.workdir, "**", "*.tmp-??????"),
                                       recursive=True))
        self.assertTrue(os.path.exists(keep))
        boris.send(BOT_UIN, "привет")
        self.assertEqual("Вы забанены в нашем чате", from_bot(boris))
        self.assertEqual(0, bot.stop(), bot.errors())

    def write(self, name, text, encoding):
        with open(self.path(name), "wb") as f:
            f.write(text.encode(encoding))

    def sighup(self, bot):
        since = len(bot.lines)
        bot.proc.send_signal(signal.SIGHUP)
        self.assertIsNotNone(bot.wait_line("Тексты и списки перечитаны.", since), bot.errors())

    def test_sighup_rereads_texts_in_any_encoding_lists_and_the_log_file(self):
        log_file = os.path.join(self.workdir, "bot.log")
        bot = self.start_bot(args=["--log-file", log_file])
        anna, vera = self.member(ANNA), self.member(VERA)
        anna.send(BOT_UIN, "/Правила")
        self.assertEqual(RULES, from_bot(anna))
        # The same rules in UTF-8, UTF-8 with a mark and code page 1251 reach her the same.
        for encoding in ("utf-8", "utf-8-sig", "cp1251"):
            with self.subTest(encoding):
                self.write("Rules.txt", NEW_RULES + encoding, encoding)
                self.sighup(bot)
                anna.send(BOT_UIN, "/Правила")
                self.assertEqual(NEW_RULES + encoding, from_bot(anna))

        # A hand edit, then SIGHUP: Vera is an admin now (in a UTF-8 file).
        self.write("admins.txt", f"{ANNA}\n{VERA}\n# Вера\n", "utf-8")
        vera.send(BOT_UIN, "//Кик Никто")
        self.assertEqual("Вы не являетесь Админом", from_bot(vera))
        self.sighup(bot)
        vera.send(BOT_UIN, "//Кик Никто")
        self.assertEqual("Пользователь Никто не найдет", from_bot(vera))

        # A hand edit, then a ban command: both kept, in the file's own encoding.
        self.write("bans.txt", "100299\n", "cp1251")
        anna.send(BOT_UIN, "//Бан 100298")
        self.assertEqual("Готово: 100298 забанен", from_bot(anna))
        self.assertEqual("100299\r\n100298\r\n", self.read("bans.txt"))
        vera.send(BOT_UIN, "//Снять " + ANNA)
        self.assertEqual(f"Готово: {ANNA} больше не админ", from_bot(vera))
        with open(self.path("admins.txt"), "rb") as f:
            self.assertEqual(f"{VERA}\r\n# Вера\r\n".encode("utf-8"), f.read())

        # logrotate moves the log file away; SIGHUP opens a new one.
        os.rename(log_file, log_file + ".1")
        self.sighup(bot)
        with open(log_file, encoding="utf-8") as f:
            self.assertIn("Тексты и списки перечитаны.", f.read())
        with open(log_file + ".1", encoding="utf-8") as f:
            self.assertIn("Соединение с сервером установлено.", f.read())
        # A log file that cannot be opened anew: the one open so far keeps the lines.
        os.rename(log_file, log_file + ".2")
        os.mkdir(log_file)
        self.sighup(bot)
        with open(log_file + ".2", encoding="utf-8") as f:
            self.assertIn(f"Файл лога не открыт заново: {log_file} (", f.read())

        # A hand edit, then SIGTERM: kept, as the bot changed nothing since.
        self.write("admins.txt", f"{VERA}\n{BORIS}\n", "cp1251")
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assertEqual(f"{VERA}\n{BORIS}\n", self.read("admins.txt"))

    def test_broadcast_on_its_interval_and_no_empty_greeting(self):
        # A fresh folder: no greeting text at all.
        self.write("rek.txt", "Заходите к нам", "utf-8")
        env = {"VELMORA_TEST_TIMINGS": FAST["VELMORA_TEST_TIMINGS"] + ",broadcast=300"}
        bot = self.start_bot(args=["--broadcast-interval", "10"], env=env)
        gleb, anna = self.member(GLEB), self.member(ANNA)
        for _ in range(2):
            gleb.send(BOT_UIN, "привет")
        gleb.send(BOT_UIN, "/Правила")
        self.assertEqual(RULES, from_bot(gleb))  # nothing came before the rules
        empty = "Файл text/hello.txt пуст: текст не отправлен."
        self.assertIsNotNone(bot.wait_line(empty))
        anna.send(BOT_UIN, "/Войти Анна")
        self.assertTrue(from_bot(anna).startswith("Вы авторизовались"))
        started = time.monotonic()
        self.assertEqual("Заходите к нам", from_bot(anna))
        self.assertEqual("Заходите к нам", from_bot(anna))
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assertEqual(1, bot.lines.count(empty))


if __name__ == "__main__":
    unittest.main()
