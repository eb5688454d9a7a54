"""The headless bot behind real proxies: Dante (SOCKS4, SOCKS5 with and without a user name
and password), tinyproxy (HTTP CONNECT) and the SOCKS4a fixture of tools/proxies. Each time
the bot logs in through the proxy only and relays a member's line. Outside CI a proxy that is
not installed (or Dante without root) skips its case; with CI=true it fails."""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import (BOT_UIN, FAST, PROXY_USER, WAIT, Bot, TestServer, from_bot, member,
                         program, remote_ports, start_proxy)

ANNA, BORIS = "100201", "100202"


@unittest.skipUnless(os.environ.get("VELMORA_BOT"), "velmora-bot is not built")
class ProxyCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-proxy-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.server = TestServer()
        self.addCleanup(self.server.stop)

    def proxy(self, start):
        return start_proxy(self, start)

    def launch(self, url, env=None, kind="headless"):
        self.mark = self.server.next()
        bot = Bot(kind, self.server, self.workdir, args=["--proxy", url],
                  env=dict(FAST, **(env or {})))
        self.addCleanup(bot.stop)
        return bot

    def relay_through(self, bot, proxy_port):
        """The bot online through the proxy alone, relaying a member's line."""
        self.assertIsNotNone(bot.wait_log("Соединение с сервером установлено."),
                             bot.errors() + "\n".join(filter(None, bot.lines)))
        online = self.server.wait(self.mark, event="online", uin=BOT_UIN)
        self.assertIsNotNone(online, bot.errors())
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))
        self.assertEqual({proxy_port}, remote_ports(bot.proc.pid))
        anna, boris = member(self.server, ANNA), member(self.server, BORIS)
        try:
            for c, nick in ((anna, "Анна"), (boris, "Борис")):
                c.send(BOT_UIN, "/Войти " + nick)
                self.assertIsNotNone(from_bot(c), "\n".join(filter(None, bot.lines)))
            self.assertIsNotNone(from_bot(anna))  # Boris's join notice
            boris.send(BOT_UIN, "через прокси")
            got = from_bot(anna)
            self.assertIsNotNone(got, bot.errors())
            self.assertTrue(got.startswith("<Борис> ") and got.endswith(": через прокси"), got)
        finally:
            anna.close()
            boris.close()

    def test_every_scheme_logs_in_and_relays_through_its_proxy(self):
        ports = [self.server.ports["login"], self.server.ports["bos"]]
        cases = [
            ("socks4", lambda p: p.dante(), "socks4://127.0.0.1:{}", "Через SOCKS4"),
            ("socks5", lambda p: p.dante(), "socks5://127.0.0.1:{}", "Через SOCKS5"),
            ("socks4a", lambda p: p.socks4a(), "socks4a://127.0.0.1:{}", "Через SOCKS4a"),
            ("https", lambda p: p.tinyproxy(ports), "https://127.0.0.1:{}",
             "Через HTTPS CONNECT"),
        ]
        for name, start, url, way in cases:
            with self.subTest(name):
                proxy = self.proxy(start)
                bot = self.launch(url.format(proxy.port))
                self.relay_through(bot, proxy.port)
                self.assertIn(f"{way} 127.0.0.1:{proxy.port}", bot.lines, proxy.output())
                self.assertEqual(0, bot.stop(), bot.errors())
                proxy.stop()

    @unittest.skipUnless(program("VELMORA_WINDOW_BOT"), "the window is not built")
    def test_the_window_goes_through_the_proxy_and_logs_the_way(self):
        proxy = self.proxy(lambda p: p.socks4a())
        bot = self.launch(f"socks4a://127.0.0.1:{proxy.port}", kind="window")
        self.relay_through(bot, proxy.port)
        self.assertIsNotNone(bot.wait_log(f"Через SOCKS4a 127.0.0.1:{proxy.port}"))
        self.assertEqual(0, bot.stop(), bot.errors())

    def test_socks5_user_and_password_and_a_wrong_password(self):
        holder = {}

        def start(p):
            holder["password"] = p.make_account()
            return p.dante("username")
        proxy = self.proxy(start)
        password = holder["password"]
        url = f"socks5://{PROXY_USER}@127.0.0.1:{proxy.port}"
        bot = self.launch(url, env={"VELMORA_PROXY_PASSWORD": password})
        self.relay_through(bot, proxy.port)
        self.assertIn(f"Через SOCKS5 127.0.0.1:{proxy.port} (пользователь {PROXY_USER})",
                      bot.lines)
        # The password went to the proxy and nowhere else.
        with open(f"/proc/{bot.proc.pid}/cmdline", "rb") as f:
            self.assertNotIn(password.encode(), f.read())
        with open(f"/proc/{bot.proc.pid}/environ", "rb") as f:
            environ = f.read()
        self.assertNotIn(password.encode(), environ)
        self.assertNotIn(b"VELMORA_PROXY_PASSWORD", environ)
        self.assertNotIn(b"VELMORA_PASSWORD", environ)
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assertFalse([ln for ln in bot.lines if ln and password in ln])
        self.assertNotIn(password, bot.errors())

        # A wrong one: the proxy's refusal is the logged reason, and the bot tries again.
        wrong = password + "x"
        bot = self.launch(url, env={"VELMORA_PROXY_PASSWORD": wrong})
        refused = bot.wait_line(lambda ln: ln.startswith("Не удалось войти на сервер")
                                and "SOCKS5 server cannot authenticate" in ln)
        self.assertIsNotNone(refused, "\n".join(filter(None, bot.lines)))
        self.assertIsNotNone(bot.wait_line(
            lambda ln: ln.startswith("Повторное подключение через"), refused))
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assertFalse([ln for ln in bot.lines if ln and wrong in ln])

    def test_refused_proxy_settings_exit_2_without_echoing_a_password(self):
        cases = [
            (["--proxy", "socks5://bot:hunter2@127.0.0.1:1080"], {}, "password in the URL"),
            (["--proxy", "http://bot:hunter2@127.0.0.1:3128"], {}, "password in the URL"),
            (["--proxy", "gopher://h"], {}, "unknown scheme"),
            ([], {"VELMORA_PROXY": "socks5://h:0"}, "VELMORA_PROXY: the port"),
            (["--proxy", "socks4://127.0.0.1"], {"VELMORA_PROXY_PASSWORD": "hunter2"},
             "SOCKS4 has no password"),
        ]
        for args, env, says in cases:
            with self.subTest(says):
                run = subprocess.run(
                    [os.environ["VELMORA_BOT"], "--headless", "--uin", BOT_UIN,
                     "--workdir", self.workdir] + args,
                    env=dict(env, PATH="/usr/bin:/bin", LANG="C.UTF-8", VELMORA_PASSWORD="pw"),
                    capture_output=True, timeout=WAIT)
                err = run.stderr.decode("utf-8", "replace")
                self.assertEqual(2, run.returncode, err)
                self.assertIn(says, err)
                self.assertNotIn("hunter2", err + run.stdout.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
