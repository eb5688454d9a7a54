"""The headless bot as an unattended service against the local test server: lists on disk as
soon as a command changes them, temporaries of a crash cleared, texts re-read on SIGHUP."""

import glob
import os
import shutil
import signal
import tempfile
import unittest

from e2e_support import BOT_UIN, Bot, TestServer, from_bot, member, write_cp1251

ANNA, BORIS = "100201", "100202"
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

    def start_bot(self):
        bot = Bot("headless", self.server, self.workdir)
        self.addCleanup(bot.stop)
        self.assertIsNotNone(bot.wait_log("Соединение с сервером установлено."), bot.errors())
        online = self.server.wait(event="online", uin=BOT_UIN)
        self.assertIsNotNone(online)
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))
        return bot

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

    def test_sighup_rereads_the_rules_and_the_bot_stays_up(self):
        bot = self.start_bot()
        anna = self.member(ANNA)
        anna.send(BOT_UIN, "/Правила")
        self.assertEqual(RULES, from_bot(anna))
        write_cp1251(self.path("Rules.txt"), NEW_RULES)
        bot.proc.send_signal(signal.SIGHUP)
        self.assertIsNotNone(bot.wait_log("Тексты приветствия, правил и рассылки перечитаны."),
                             bot.errors())
        anna.send(BOT_UIN, "/Правила")
        self.assertEqual(NEW_RULES, from_bot(anna))
        self.assertIsNone(bot.proc.poll())
        self.assertEqual(0, bot.stop(), bot.errors())


if __name__ == "__main__":
    unittest.main()
