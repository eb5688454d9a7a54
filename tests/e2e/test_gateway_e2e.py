"""The headless bot through the HTTP gateway of tools/: it logs in and runs its room with the
gateway as its HTTP proxy, and behind a real tinyproxy in front of the gateway, with and without
Basic authentication; a wrong proxy password is the logged reason, and the password is in no
log line; the server closing the session (the gateway's close packet) and the gateway killed
mid-session are each one lost session with its reason, and the bot comes back. Outside CI a
missing tinyproxy skips its cases; with CI=true it fails."""

import json
import os
import random
import re
import shutil
import tempfile
import unittest

from e2e_support import (BOT_UIN, FAST, WAIT, Bot, Gateway, TestServer, from_bot, keep_port,
                         member, remote_ports, start_proxy)

ANNA, BORIS = "100201", "100202"
LOST = "Сессия с сервером потеряна"
RETRY = "Повторное подключение через"


@unittest.skipUnless(os.environ.get("VELMORA_BOT"), "velmora-bot is not built")
class GatewayCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="velmora-gateway-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.server = TestServer()
        self.addCleanup(self.server.stop)
        self.gateway = Gateway()
        self.addCleanup(lambda: self.gateway.stop())

    def launch(self, proxy_port, user=None, password=None, args=()):
        self.mark = self.server.next()
        url = f"http://{user + '@' if user else ''}127.0.0.1:{proxy_port}"
        env = dict(FAST, **({"VELMORA_PROXY_PASSWORD": password} if password else {}))
        bot = Bot("headless", self.server, self.workdir,
                  args=["--proxy", url, "--gateway", self.gateway.address, *args], env=env)
        self.addCleanup(bot.stop)
        return bot

    def output(self, bot):
        return bot.errors() + "\n".join(filter(None, bot.lines))

    def online(self, bot, since):
        self.assertIsNotNone(bot.wait_log("Соединение с сервером установлено."), self.output(bot))
        online = self.server.wait(since, event="online", uin=BOT_UIN)
        self.assertIsNotNone(online, self.output(bot))
        self.assertIsNotNone(self.server.wait(online["i"], dir="in", uin=BOT_UIN, snac="13,07"))
        return online

    def room_through(self, bot, proxy_port):
        """The bot online through the proxy alone, relaying a member's line."""
        gw_mark = self.gateway.next()
        self.online(bot, self.mark)
        self.assertEqual({proxy_port}, remote_ports(bot.proc.pid))
        # The login and the BOS connection both went through the gateway.
        connects = [(e["host"], e["port"]) for e in self.gateway.log(0, event="connect")]
        self.assertEqual([("127.0.0.1", self.server.ports["login"]),
                          ("127.0.0.1", self.server.ports["bos"])], connects[-2:])
        anna, boris = member(self.server, ANNA), member(self.server, BORIS)
        try:
            for c, nick in ((anna, "Анна"), (boris, "Борис")):
                c.send(BOT_UIN, "/Войти " + nick)
                self.assertIsNotNone(from_bot(c), self.output(bot))
            self.assertIsNotNone(from_bot(anna))  # Boris's join notice
            boris.send(BOT_UIN, "через шлюз")
            got = from_bot(anna)
            self.assertIsNotNone(got, self.output(bot))
            self.assertTrue(got.startswith("<Борис> ") and got.endswith(": через шлюз"), got)
        finally:
            anna.close()
            boris.close()
        self.assertTrue(self.gateway.log(gw_mark, event="response", status=200))

    def assert_secret_nowhere(self, bot, secret):
        self.assertFalse([ln for ln in bot.lines if ln and secret in ln])
        self.assertNotIn(secret, bot.errors())
        for folder, _, files in os.walk(self.workdir):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), name)
        self.assertNotIn(secret, json.dumps(self.gateway.log(0), ensure_ascii=False))

    def test_the_room_through_the_gateway_directly_and_behind_tinyproxy(self):
        gw_port = self.gateway.ports["http"]
        password = "Gw-%024x" % random.SystemRandom().getrandbits(96)
        cases = [("directly", None, None), ("tinyproxy", None, None),
                 ("tinyproxy with Basic authentication", "velmora", password)]
        for name, user, secret in cases:
            with self.subTest(name):
                port = gw_port
                if name != "directly":
                    port = start_proxy(self, lambda p: p.tinyproxy_gateway(
                        gw_port, user, secret)).port
                bot = self.launch(port, user, secret)
                self.room_through(bot, port)
                way = (f"Через HTTP-шлюз {self.gateway.address} (HTTP-прокси 127.0.0.1:{port}"
                       + (f", пользователь {user})" if user else ")"))
                self.assertIn(way, bot.lines)
                self.assertEqual(0, bot.stop(), bot.errors())
                if secret:
                    self.assert_secret_nowhere(bot, secret)

    def test_a_wrong_proxy_password_is_the_logged_reason(self):
        password = "Gw-%024x" % random.SystemRandom().getrandbits(96)
        proxy = start_proxy(self, lambda p: p.tinyproxy_gateway(self.gateway.ports["http"],
                                                                  "velmora", password))
        wrong = password + "x"
        bot = self.launch(proxy.port, "velmora", wrong)
        # tinyproxy refuses with 401 (407 is what other proxies say).
        refused = bot.wait_line(lambda ln: ln.startswith("Не удалось войти на сервер")
                                and re.search(r"invalid status: 40[17] ", ln))
        self.assertIsNotNone(refused, self.output(bot) + proxy.output())
        self.assertIsNotNone(bot.wait_line(lambda ln: ln.startswith(RETRY), refused))
        self.assertEqual([], self.gateway.log(0, event="session"))   # nothing passed tinyproxy
        self.assertEqual(0, bot.stop(), bot.errors())
        self.assert_secret_nowhere(bot, wrong)

    def test_a_lost_session_is_logged_once_with_its_reason_then_the_bot_is_back(self):
        # The server closing the session reaches the bot as the gateway's close packet; the
        # gateway killed, as its requests dropped before their responses. Either way the
        # reason names the HTTP proxy, not the server.
        cases = [("the server closes", "HTTP proxy"), ("the gateway is killed", "HTTP proxy")]
        for name, reason in cases:
            with self.subTest(name):
                port = self.gateway.ports["http"]
                bot = self.launch(port)
                self.online(bot, self.mark)
                if name == "the server closes":
                    self.server.request(cmd="close", uin=BOT_UIN)
                else:
                    self.gateway.kill()
                    keeper = keep_port(port)
                lost = bot.wait_line(lambda ln: ln.startswith(LOST + ": ") and reason in ln)
                self.assertIsNotNone(lost, self.output(bot))
                self.assertIsNotNone(bot.wait_line(lambda ln: ln.startswith(RETRY), lost))
                mark = self.server.next()
                if name == "the gateway is killed":
                    # It comes back on its port, and so does the bot.
                    self.gateway.stop()
                    self.gateway = Gateway(port=port)
                    keeper.close()
                self.online(bot, mark)
                self.assertEqual(1, sum(1 for ln in bot.lines if ln and ln.startswith(LOST)),
                                 self.output(bot))
                self.assertEqual(0, bot.stop(), bot.errors())

    def test_with_no_reconnect_a_killed_gateway_stops_the_bot_with_status_5(self):
        bot = self.launch(self.gateway.ports["http"], args=["--no-reconnect"])
        self.online(bot, self.mark)
        self.gateway.kill()
        self.assertEqual(5, bot.proc.wait(WAIT), self.output(bot))
        bot.reader.join(5)
        lost = [ln for ln in bot.lines if ln and ln.startswith(LOST)]
        self.assertEqual(1, len(lost), self.output(bot))
        self.assertIn("HTTP proxy", lost[0])
        self.assertFalse([ln for ln in bot.lines if ln and ln.startswith(RETRY)])


if __name__ == "__main__":
    unittest.main()
