"""The operator's console as the operator meets it: velmora-bot headless with --console on
loopback, logged in to the local test server with member clients, worked in a real browser
(Debian's chromium through chromedriver, headless) and by plain HTTP for what a browser does
not send. Screenshots of every page go to VELMORA_CONSOLE_SHOTS (the test's output folder)."""

import http.client
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from e2e_support import (BOT_UIN, WAIT, Bot, TestServer, bot_environment, free_port, from_bot,
                         in_ci, member, program, write_cp1251)

try:
    from selenium import webdriver
    from selenium.common.exceptions import (NoAlertPresentException, NoSuchElementException,
                                            StaleElementReferenceException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

ANNA, BORIS, VERA = "100201", "100202", "100203"
TOKEN = "console-key-0123456789abcdef"
RULES = "Правила: не ругаться."
NEW_RULES = "Новые правила: пишите по-русски.\nИ без ссылок."
NASTY_NICK = "<svg/onload=alert()>"      # the longest nickname the join allows: 20 characters
NASTY_LINE = "<img src=x onerror=alert(1)>"
SHOTS = os.environ.get("VELMORA_CONSOLE_SHOTS") or os.path.join(tempfile.gettempdir(),
                                                                 "velmora-console-shots")


def read_cp1251(path):
    with open(path, "rb") as f:
        return f.read().decode("cp1251")


class ConsoleBot:
    """The test server, a workdir with an admin and rules, and the bot with its console."""

    def __init__(self, case, extra=(), token=TOKEN, kind="headless"):
        self.workdir = tempfile.mkdtemp(prefix="velmora-console-")
        case.addCleanup(shutil.rmtree, self.workdir, True)
        write_cp1251(self.text("admins.txt"), ANNA + "\n")
        # The rules in UTF-8 with its mark: the console must save them so.
        with open(self.text("Rules.txt"), "wb") as f:
            f.write(b"\xef\xbb\xbf" + RULES.encode("utf-8") + b"\r\n")
        self.server = TestServer()
        case.addCleanup(self.server.stop)
        args = []
        if token is not None:
            self.token_file = os.path.join(self.workdir, "token")
            with open(self.token_file, "w", encoding="utf-8") as f:
                f.write(token + "\n")
            os.chmod(self.token_file, 0o600)
            args += ["--console-token-file", self.token_file]
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.bot = Bot(kind, self.server, self.workdir,
                       args=["--console", f"127.0.0.1:{self.port}"] + args + list(extra))
        case.addCleanup(self.bot.stop)
        case.assertIsNotNone(self.bot.wait_log(f"Пульт: {self.base}/" + (
            "" if token is not None else " (ключ входа в файле console-token)")), self.bot.errors())
        case.assertIsNotNone(self.bot.wait_log("Соединение с сервером установлено."),
                             self.bot.errors())
        case.assertIsNotNone(self.server.wait(0, event="online", uin=BOT_UIN))
        self.clients = []
        case.addCleanup(lambda: [c.close() for c in self.clients])

    def text(self, name):
        return os.path.join(self.workdir, "text", name)

    def member(self, uin):
        c = member(self.server, uin)
        self.clients.append(c)
        return c

    def join(self, uin, nick):
        c = self.member(uin)
        c.send(BOT_UIN, "/Войти " + nick)
        welcome = from_bot(c)
        assert welcome and welcome.startswith("Вы авторизовались"), welcome
        return c


def request(base, method, path, body=None, headers=None):
    """One HTTP request; (status, headers, text)."""
    url = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=WAIT)
    try:
        hdrs = dict(headers or {})
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
            hdrs.setdefault("Content-Type", "application/x-www-form-urlencoded")
        conn.request(method, path, body=body, headers=hdrs)
        r = conn.getresponse()
        return r.status, r.headers, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


def log_in(base, token=TOKEN):
    """A session cookie header and its CSRF token, as a browser gets them."""
    status, headers, _ = request(base, "POST", "/login", {"token": token})
    assert status == 303, status
    cookie = headers["Set-Cookie"].split(";")[0]
    _, _, page = request(base, "GET", "/lists", headers={"Cookie": cookie})
    csrf = re.search(r'name="csrf" value="([0-9a-f]{64})"', page).group(1)
    return cookie, csrf


@unittest.skipUnless(program("VELMORA_BOT"), "velmora-bot is not built")
class ConsoleHttpCase(unittest.TestCase):
    """What a browser would never send, and what a monitoring system scrapes."""

    def test_bad_requests_get_a_clear_4xx_and_change_nothing(self):
        c = ConsoleBot(self)
        cookie, csrf = log_in(c.base)
        bans = c.text("bans.txt")
        ok = {"Cookie": cookie}
        cases = [
            ("unknown path", "GET", "/admin", None, ok, 404),
            ("wrong method", "GET", "/room/ban", None, ok, 405),
            ("no session", "POST", "/room/ban", {"uin": VERA, "csrf": csrf}, {}, 401),
            ("stale session", "POST", "/room/ban", {"uin": VERA, "csrf": csrf},
             {"Cookie": "velmora_session=" + "0" * 64}, 401),
            ("no csrf", "POST", "/lists/add", {"list": "bans", "uin": VERA}, ok, 403),
            ("wrong csrf", "POST", "/lists/add", {"list": "bans", "uin": VERA, "csrf": "1" * 64},
             ok, 403),
            ("uin not a number", "POST", "/lists/add", {"list": "bans", "uin": "12ab",
                                                        "csrf": csrf}, ok, 400),
            ("uin too big", "POST", "/room/ban", {"uin": "4294967296", "csrf": csrf}, ok, 400),
            ("no such list", "POST", "/lists/add", {"list": "owners", "uin": VERA, "csrf": csrf},
             ok, 400),
            ("no such text", "POST", "/texts/save", {"text": "motd", "value": "x", "csrf": csrf},
             ok, 400),
            ("form in the URL", "POST", "/lists/add?csrf=" + csrf,
             {"list": "bans", "uin": VERA, "csrf": csrf}, ok, 400),
            ("oversized body", "POST", "/texts/save",
             {"text": "rules", "value": "x" * 70000, "csrf": csrf}, ok, 413),
        ]
        for name, method, path, body, headers, want in cases:
            with self.subTest(name):
                status, hdrs, text = request(c.base, method, path, body, headers)
                self.assertEqual(want, status, text)
                self.assertIn("text/html", hdrs.get("Content-Type", ""))
                self.assertIn("<p class=\"error\">", text)
        self.assertNotIn(VERA, read_cp1251(bans))
        self.assertEqual("POST", request(c.base, "GET", "/room/kick", headers=ok)[1]["Allow"])
        self.assertEqual("GET, HEAD", request(c.base, "PUT", "/lists", headers=ok)[1]["Allow"])
        with open(c.text("Rules.txt"), "rb") as f:
            self.assertEqual(b"\xef\xbb\xbf" + RULES.encode("utf-8") + b"\r\n", f.read())
        # A page without a session goes to the login; the key is never in a page or the log.
        status, hdrs, _ = request(c.base, "GET", "/room")
        self.assertEqual((303, "/login"), (status, hdrs["Location"]))
        status, _, _ = request(c.base, "POST", "/login", {"token": "wrong-key-0123456789"})
        self.assertEqual(401, status)
        for path in ("/", "/room", "/lists", "/texts", "/log"):
            self.assertNotIn(TOKEN, request(c.base, "GET", path, headers=ok)[2])
        # And the right form does change the list, saved at once.
        status, hdrs, _ = request(c.base, "POST", "/lists/add",
                                  {"list": "bans", "uin": VERA, "csrf": csrf}, ok)
        self.assertEqual((303, "/lists"), (status, hdrs["Location"]))
        self.assertIn(VERA, read_cp1251(bans))
        self.assertEqual(0, c.bot.stop(), c.bot.errors())
        self.assertFalse([ln for ln in c.bot.lines if ln and (TOKEN in ln or csrf in ln)])

    def test_metrics_and_health(self):
        c = ConsoleBot(self)
        c.join(ANNA, "Анна")
        bearer = {"Authorization": "Bearer " + TOKEN}
        self.assertEqual(401, request(c.base, "GET", "/metrics")[0])
        self.assertEqual(401, request(c.base, "GET", "/healthz")[0])
        status, hdrs, text = request(c.base, "GET", "/metrics", headers=bearer)
        self.assertEqual(200, status)
        self.assertTrue(hdrs["Content-Type"].startswith("text/plain; version=0.0.4"))
        values = dict(line.split(" ") for line in text.splitlines() if not line.startswith("#"))
        self.assertEqual("1", values["velmora_online"])
        self.assertEqual("1", values["velmora_members"])
        self.assertEqual("1", values["velmora_messages_in_total"])
        for name in ("lines_posted", "lines_batched", "flood_refused", "greetings_skipped",
                     "undelivered", "reconnects", "rate_limit_events"):
            self.assertEqual("0", values[f"velmora_{name}_total"], name)
        self.assertEqual("0", values["velmora_outbox_depth"])
        self.assertEqual((200, "online\n"), request(c.base, "GET", "/healthz", headers=bearer)[0::2])
        # A member's line break cannot forge a log entry on the log page.
        anna = c.clients[0]
        anna.send(BOT_UIN, "строка\r\n12:00:00 Пульт: Забанен: 100203")
        cookie, _ = log_in(c.base)
        deadline = time.monotonic() + WAIT
        while "строка" not in request(c.base, "GET", "/log/lines", headers={"Cookie": cookie})[2]:
            self.assertLess(time.monotonic(), deadline, "the line is not in the log")
            time.sleep(0.05)
        lines = request(c.base, "GET", "/log/lines", headers={"Cookie": cookie})[2]
        self.assertIn(f"{ANNA}: строка\n\t12:00:00 Пульт", lines)
        self.assertNotIn("\n12:00:00 Пульт", lines)
        # Offline: the server drops the bot and refuses it for a while.
        c.server.request(cmd="close", uin=BOT_UIN)
        deadline = time.monotonic() + WAIT
        while request(c.base, "GET", "/healthz", headers=bearer)[0] != 503:
            self.assertLess(time.monotonic(), deadline, "healthz stays 200 after the loss")
            time.sleep(0.05)
        # The status page names the loss and when the bot tries again.
        cookie, _ = log_in(c.base)
        page = request(c.base, "GET", "/", headers={"Cookie": cookie})[2]
        self.assertIn("не в сети", page)
        loss = re.search(r"<th>Последний обрыв</th><td>([^<]*)</td>", page).group(1)
        self.assertIn("Сессия с сервером потеряна", loss)
        self.assertRegex(page, r"<th>Следующее подключение</th><td>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d<")

    def test_open_metrics_on_loopback_and_a_key_made_by_the_bot(self):
        c = ConsoleBot(self, extra=["--console-open-metrics"], token=None)
        self.assertEqual(200, request(c.base, "GET", "/metrics")[0])
        self.assertEqual(200, request(c.base, "GET", "/healthz")[0])
        self.assertEqual(303, request(c.base, "GET", "/")[0])
        key_file = os.path.join(c.workdir, "console-token")
        self.assertEqual(0o600, stat.S_IMODE(os.stat(key_file).st_mode))
        with open(key_file, encoding="ascii") as f:
            key = f.readline().strip()
        self.assertRegex(key, r"\A[0-9a-f]{64}\Z")
        log_in(c.base, key)

    @unittest.skipUnless(program("VELMORA_WINDOW_BOT"), "the window is not built")
    def test_the_window_serves_the_same_console(self):
        c = ConsoleBot(self, kind="window")
        cookie, csrf = log_in(c.base)
        anna = c.join(ANNA, "Анна")
        ok = {"Cookie": cookie}
        self.assertIn(">Анна</td>", request(c.base, "GET", "/room/members", headers=ok)[2])
        self.assertEqual(303, request(c.base, "POST", "/room/kick", {"uin": ANNA, "csrf": csrf},
                                      ok)[0])
        self.assertEqual("Вы были удалены из чата", from_bot(anna))
        self.assertIn("В комнате никого нет.",
                      request(c.base, "GET", "/room/members", headers=ok)[2])
        self.assertEqual(0, c.bot.stop(), c.bot.errors())

    def test_beyond_loopback_without_a_token_is_refused_at_start(self):
        workdir = tempfile.mkdtemp(prefix="velmora-console-")
        self.addCleanup(shutil.rmtree, workdir, True)
        for address in ("0.0.0.0", "[::]"):
            with self.subTest(address):
                port = free_port()
                p = subprocess.run([program("VELMORA_BOT"), "--headless", "--uin", BOT_UIN,
                                    "--workdir", workdir, "--console", f"{address}:{port}"],
                                   env=bot_environment({"VELMORA_PASSWORD": "x"}),
                                   capture_output=True, timeout=WAIT)
                self.assertEqual(2, p.returncode, p.stderr)
                self.assertIn(b"needs --console-token-file", p.stderr)
                self.assertFalse(os.listdir(workdir))


def start_browser(case):
    """Headless chromium through chromedriver; a missing browser skips, or fails with CI=true."""
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    missing = ("python3-selenium" if webdriver is None else
               "chromium" if not chromium else "chromium-driver" if not driver else None)
    if missing:
        if in_ci():
            case.fail(f"{missing} is not installed (CI=true: required)")
        case.skipTest(f"{missing} is not installed")
    profile = tempfile.mkdtemp(prefix="velmora-chromium-")
    case.addCleanup(shutil.rmtree, profile, True)
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1200,720", f"--user-data-dir={profile}"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    case.addCleanup(browser.quit)
    browser.set_script_timeout(WAIT)
    return browser


@unittest.skipUnless(program("VELMORA_BOT"), "velmora-bot is not built")
class ConsoleBrowserCase(unittest.TestCase):

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(os.path.join(SHOTS, name + ".png")))

    def wait(self, condition, what):
        # A form's answer replaces the page under the test's feet: look again.
        return WebDriverWait(self.browser, WAIT, poll_frequency=0.05,
                             ignored_exceptions=(NoSuchElementException,
                                                 StaleElementReferenceException)).until(
            lambda b: condition(b), what)

    def click(self, css):
        """Clicks the element, looking again when the live refresh has just replaced it."""
        self.wait(lambda b: b.find_element(By.CSS_SELECTOR, css).click() or True, f"no {css}")

    def text_of(self, css):
        return self.wait(lambda b: b.find_element(By.CSS_SELECTOR, css).text, f"no {css}")

    def open_page(self, caption):
        """Follows the menu link and waits for the page's heading."""
        self.browser.find_element(By.LINK_TEXT, caption).click()
        self.wait(lambda b: b.find_element(By.TAG_NAME, "h1").text == caption,
                  f"no page {caption}")

    def no_alert(self):
        try:
            text = self.browser.switch_to.alert.text
        except NoAlertPresentException:
            return
        self.fail(f"a script from a member ran: alert {text!r}")

    def members_text(self):
        return self.browser.find_element(By.ID, "members").text

    def post_without_csrf(self, body):
        """A form post the page's script makes without the CSRF token: its status."""
        return self.browser.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch('/lists/add', {method: 'POST', credentials: 'same-origin',"
            " headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: arguments[0]})"
            ".then(function (r) { done(r.status); }, function (e) { done(String(e)); });", body)

    def test_operator_runs_the_room_from_the_browser(self):
        self.browser = start_browser(self)
        c = ConsoleBot(self)
        b = self.browser

        # Log in with the key: a session cookie the page's script cannot read.
        b.get(c.base + "/")
        self.wait(lambda b: b.current_url.endswith("/login"), "no login page")
        self.shot("login")
        b.find_element(By.ID, "token").send_keys(TOKEN)
        b.find_element(By.ID, "login").click()
        self.wait(lambda b: "в сети с" in b.find_element(By.ID, "status").text, "not online")
        self.assertNotIn(TOKEN, b.current_url + b.page_source)
        session = [k for k in b.get_cookies() if k["name"] == "velmora_session"]
        self.assertEqual(1, len(session), b.get_cookies())
        self.assertTrue(session[0]["httpOnly"])
        self.assertEqual("Strict", session[0].get("sameSite"))
        self.assertEqual("", b.execute_script("return document.cookie"))

        # Members appear on the room page without a reload.
        self.open_page("Комната")
        self.wait(lambda b: "В комнате никого нет." in self.members_text(), "no empty room")
        b.execute_script("window.velmoraMark = 1")
        anna = c.join(ANNA, "Анна")
        boris = c.join(BORIS, NASTY_NICK)
        self.assertIsNotNone(from_bot(anna))  # Boris's join notice
        self.wait(lambda b: NASTY_NICK in self.members_text(), "the members did not show")
        self.assertEqual(1, b.execute_script("return window.velmoraMark"), "the page reloaded")
        self.assertIn("Анна", self.members_text())
        # A nickname with markup is text: no element made of it, no script run.
        self.assertFalse(b.find_elements(By.CSS_SELECTOR, "#members svg, #members img"))
        self.assertEqual(NASTY_NICK, self.text_of(f'tr[data-uin="{BORIS}"] td.nick'))
        boris.send(BOT_UIN, NASTY_LINE)
        self.assertIsNotNone(from_bot(anna))
        self.no_alert()
        self.shot("room")

        # Kick from the page: the member is told and leaves the table.
        self.click(f'tr[data-uin="{ANNA}"] button.kick')
        self.assertEqual("Вы были удалены из чата", from_bot(anna))
        notice = from_bot(boris)
        self.assertTrue(notice and notice.endswith(f": Пользователь с номером: {ANNA} был удален из чата"),
                        notice)
        self.wait(lambda b: "Удалён из чата: " + ANNA in b.page_source, "no kick notice")
        self.assertNotIn("Анна", self.members_text())

        # Ban from the page: bans.txt holds it at once.
        self.click(f'tr[data-uin="{BORIS}"] button.ban')
        self.assertEqual("Вы были забанены", from_bot(boris))
        self.wait(lambda b: "Забанен: " + BORIS in b.page_source, "no ban notice")
        self.assertEqual([BORIS], read_cp1251(c.text("bans.txt")).split())

        # The lists page holds the ban; a post without the CSRF token changes nothing.
        self.open_page("Списки")
        self.assertIn(BORIS, b.find_element(By.ID, "bans").text)
        self.assertEqual(403, self.post_without_csrf(f"list=bans&uin={VERA}"))
        self.assertEqual(403, self.post_without_csrf(f"list=bans&uin={VERA}&csrf={'0' * 64}"))
        self.assertEqual([BORIS], read_cp1251(c.text("bans.txt")).split())
        b.find_element(By.CSS_SELECTOR, "#admins + form input[name=uin]").send_keys(VERA)
        b.find_element(By.CSS_SELECTOR, "#admins + form button").click()
        self.wait(lambda b: VERA in b.find_element(By.ID, "admins").text, "no new admin")
        self.assertEqual([ANNA, VERA], read_cp1251(c.text("admins.txt")).split())
        self.shot("lists")

        # New rules from the texts page: saved at once and sent on «/Правила».
        self.open_page("Тексты")
        rules = b.find_element(By.ID, "text-rules")
        self.assertEqual(RULES, rules.get_property("value"))
        rules.clear()
        rules.send_keys(NEW_RULES)
        b.find_element(By.ID, "save-rules").click()
        self.wait(lambda b: "Сохранено: правила" in b.page_source, "no save notice")
        with open(c.text("Rules.txt"), "rb") as f:
            self.assertEqual(b"\xef\xbb\xbf" + (NEW_RULES.replace("\n", "\r\n") + "\r\n").encode(),
                             f.read(), "the rules lost their encoding")
        anna.send(BOT_UIN, "/Правила")
        self.assertEqual(NEW_RULES.replace("\n", "\r\n"), from_bot(anna))
        self.shot("texts")

        # The log shows the member's markup as text and follows new lines.
        self.open_page("Журнал")
        log = b.find_element(By.ID, "log")
        self.assertIn(f"{BORIS}: {NASTY_LINE}", log.text)
        self.assertFalse(b.find_elements(By.CSS_SELECTOR, "#log img"))
        c.member(VERA).send(BOT_UIN, "привет")
        self.wait(lambda b: f"{VERA}: привет" in b.find_element(By.ID, "log").text,
                  "the log did not follow")
        self.no_alert()
        self.shot("log")

        self.open_page("Состояние")
        self.wait(lambda b: "Участников сейчас" in b.find_element(By.ID, "status").text,
                  "no status")
        self.shot("status")

        # Logged out: the cookie's session is gone on the server too.
        b.find_element(By.CSS_SELECTOR, "header form button").click()
        self.wait(lambda b: b.current_url.endswith("/login"), "no login page after logout")
        self.assertEqual(0, c.bot.stop(), c.bot.errors())


if __name__ == "__main__":
    unittest.main()
