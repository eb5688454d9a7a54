"""The demo as a person runs it: tools/demo.sh with its member prompt fed from a pipe, the bot
headless, in its window (offscreen) and through the local HTTP gateway. A joined member gets
the bot's replies; the end of input and Ctrl-C both end the demo with nothing of it left
running."""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from e2e_support import ROOT, WAIT, bot_environment, program

DEMO = os.path.join(ROOT, "tools", "demo.sh")
WELCOME = "[100100] Вы авторизовались в нашем чате с ником: Тест , для выхода отправте команду: /Выход"


@unittest.skipUnless(program("VELMORA_BOT"), "VELMORA_BOT names no program")
class DemoCase:
    env = {}

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-demo-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.workdir = os.path.join(self.tmp, "work")
        env = bot_environment(dict(self.env, VELMORA_BOT=program("VELMORA_BOT"),
                                   DEMO_WORKDIR=self.workdir, TMPDIR=self.tmp,
                                   XDG_RUNTIME_DIR=self.tmp, HOME=self.tmp,
                                   PYTHONDONTWRITEBYTECODE="1"))
        # Its own session, as a terminal's foreground job: Ctrl-C reaches the whole group.
        self.proc = subprocess.Popen([DEMO], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self.addCleanup(self.kill_group)
        self.output = ""
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.assertTrue(self.wait_output("Logged in as 100201."), self.output)
        self.server = re.search(r"listens on (127\.0\.0\.1:\d+)", self.output)[1]

    def kill_group(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def read(self):
        for raw in iter(lambda: self.proc.stdout.read1(4096), b""):
            with self.cv:
                self.output += raw.decode("utf-8", "replace")
                self.cv.notify_all()

    def wait_output(self, text, timeout=2 * WAIT):
        deadline = time.monotonic() + timeout
        with self.cv:
            while text not in self.output:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self.reader.is_alive():
                    return False
                self.cv.wait(min(left, 0.2))
        return True

    def type(self, line):
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def left_running(self):
        """Processes of this demo still alive: the server (its ports file is under our
        temporary folder), the bot and the prompt (both name the server's address)."""
        found = []
        for path in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(path, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
                with open(path.replace("cmdline", "stat")) as f:
                    if f.read().rpartition(")")[2].split()[0] == "Z":
                        continue
            except OSError:
                continue
            if self.tmp in cmd or self.server in cmd:
                found.append(cmd)
        return found

    def assert_ended_cleanly(self, statuses):
        # The demo gives each of the bot, the gateway and the server ten seconds to end before
        # it kills them, so a slow machine may take up to thirty.
        try:
            status = self.proc.wait(35)
        except subprocess.TimeoutExpired:
            self.fail("the demo did not end; still running: " + repr(self.left_running())
                      + "\n" + self.output)
        self.assertIn(status, statuses, self.output)
        self.assertEqual([], self.left_running())
        # Its temporary folder is gone; the bot ran its close steps and saved its log.
        self.assertEqual(["work"], os.listdir(self.tmp))
        logs = glob.glob(os.path.join(self.workdir, "logs", "*", "log_*.txt"))
        self.assertEqual(1, len(logs), self.output)
        with open(logs[0], "rb") as f:
            return f.read().decode("cp1251")

    def test_join_and_chat_then_end_of_input(self):
        self.type("/Войти Тест")
        self.assertTrue(self.wait_output(WELCOME), self.output)
        self.type("/Правила")
        self.assertTrue(self.wait_output("[100100] 1. Будьте вежливы."), self.output)
        self.proc.stdin.close()
        log = self.assert_ended_cleanly([0])
        self.assertIn("100201: /Войти Тест\r\n", log)
        self.assertIn("100201: /Правила\r\n", log)

    def test_ctrl_c_ends_everything(self):
        self.type("/Войти Тест")
        self.assertTrue(self.wait_output(WELCOME), self.output)
        os.killpg(self.proc.pid, signal.SIGINT)
        log = self.assert_ended_cleanly([0, 130])
        self.assertIn("Соединение с сервером оборвано.", log)


class HeadlessDemo(DemoCase, unittest.TestCase):
    env = {"DEMO_HEADLESS": "1"}

    def test_the_how_to_comes_first(self):
        # Printed before the prompt, with the address a second member needs.
        how_to = self.output.index("/Войти Ник")
        self.assertLess(how_to, self.output.index("Logged in as 100201."))
        self.assertIn(f"--server {self.server} --uin 100202", self.output)
        self.assertIn("(100100, headless) is online", self.output)
        self.assertIn("You chat as 100201, an admin of the room.", self.output)
        self.type("::quit")
        self.assert_ended_cleanly([0])


class GatewayDemo(DemoCase, unittest.TestCase):
    """The same demo with the bot through the local HTTP gateway."""
    env = {"DEMO_HEADLESS": "1", "VELMORA_DEMO_GATEWAY": "1"}

    def test_the_bot_goes_through_the_gateway(self):
        gateway = re.search(r"connected through the HTTP gateway at (127\.0\.0\.1:\d+)",
                            self.output)
        self.assertIsNotNone(gateway, self.output)
        self.type("/Войти Тест")
        self.assertTrue(self.wait_output(WELCOME), self.output)
        with open(os.path.join(self.workdir, "bot-output.txt"), encoding="utf-8") as f:
            self.assertIn(f"Через HTTP-шлюз {gateway[1]}", f.read())
        self.type("::quit")
        self.assert_ended_cleanly([0])


class WindowDemo(DemoCase, unittest.TestCase):
    env = {"QT_QPA_PLATFORM": "offscreen"}

    def setUp(self):
        if not program("VELMORA_WINDOW_BOT"):
            self.skipTest("the window is not built")
        super().setUp()
        self.assertIn("(100100, window) is online", self.output)


if __name__ == "__main__":
    unittest.main()
