"""Fixtures of the whole-system tests: the local OSCAR test server as its own process with its
control socket, the bot as its own process (headless, or its window under the offscreen
platform), and member clients. Standard library only.

The programs come from the environment: VELMORA_BOT (the velmora-bot program) and, when the
window is built, VELMORA_WINDOW_BOT (the window driven from standard input)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, TOOLS)

from member_client import MemberClient  # noqa: E402
from oscar_server import DEMO_ACCOUNTS  # noqa: E402

BOT_UIN = "100100"
PASSWORDS = {a["uin"]: a["password"] for a in DEMO_ACCOUNTS}
# Generous for a loaded machine; a passing run waits far less.
WAIT = 10.0


def program(variable):
    path = os.environ.get(variable)
    return path if path and os.access(path, os.X_OK) else None


# The stamp of a headless log line: 2026-03-07T14:05:09.042+03:00 and a space.
STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")


class ControlError(Exception):
    pass


# Rate classes like the server's own with levels in tens of milliseconds instead of seconds,
# so a paced client waits briefly; the message class keeps a wide gap between its limit and
# alert levels, so a busy test machine that stalls a socket thread does not reach the limit.
QUICK_RATES = [
    {"id": 1, "window": 80, "clear": 25, "alert": 20, "limit": 15, "disconnect": 8, "max": 60},
    {"id": 2, "window": 20, "clear": 102, "alert": 100, "limit": 60, "disconnect": 40,
     "max": 120},
]


class TestServer:
    """tools/oscar_server.py with the demo accounts, every port chosen free by the server,
    driven through its control socket. Ends with its standard input, so even a test runner
    that dies leaves no server behind. It enforces `rates` (None: the server's own classes)."""

    def __init__(self, *options, login_port=0, rates=QUICK_RATES):
        args = [sys.executable, os.path.join(TOOLS, "oscar_server.py"), "--demo", "--json",
                "--exit-on-stdin-eof", "--login-port", str(login_port)]
        if rates is not None:
            options = (("rate_classes", rates),) + options
        for name, value in options:
            args += ["--option", f"{name}={json.dumps(value)}"]
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, env=dict(os.environ,
                                                                  PYTHONDONTWRITEBYTECODE="1"))
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("the test server did not start: " + self.errors())
        self.ports = json.loads(line)
        self.control = socket.create_connection(("127.0.0.1", self.ports["control"]), timeout=30)
        self.replies = self.control.makefile("rb")
        self.lock = threading.Lock()

    @property
    def login(self):
        return f"127.0.0.1:{self.ports['login']}"

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def request(self, **req):
        with self.lock:
            self.control.sendall(json.dumps(req).encode() + b"\n")
            line = self.replies.readline()
        if not line:
            raise ControlError("the control socket closed")
        reply = json.loads(line)
        if not reply.get("ok"):
            raise ControlError(reply.get("error", "request failed"))
        return reply

    def next(self):
        """The index the next log entry will get: a mark for `since`."""
        return self.request(cmd="log", since=1 << 62)["next"]

    def wait(self, since=0, timeout=WAIT, **match):
        """The first log entry at or after `since` that matches; None on timeout."""
        try:
            return self.request(cmd="wait", since=since, match=match, timeout=timeout)["entry"]
        except ControlError as e:
            if str(e) == "timeout":
                return None
            raise

    def log(self, since=0, **match):
        return self.request(cmd="log", since=since, match=match)["entries"]

    def frames(self, since=0, **match):
        """Frames of the log as (snac or channel, data after the FLAP header)."""
        return [(e.get("snac", e["channel"]), bytes.fromhex(e["hex"])[6:])
                for e in self.log(since, **match) if "hex" in e]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "replies", None), getattr(self, "control", None),
                  self.proc.stdout, self.stderr):
            if f is not None:
                f.close()


def bot_environment(extra=None):
    """A small, predictable environment: C.UTF-8 for the time stamps, no display, no
    password but the one given."""
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    for keep in ("TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
        if keep in os.environ:
            env[keep] = os.environ[keep]
    env.update(extra or {})
    return env


class Bot:
    """The bot as its own process. `kind` "headless" runs velmora-bot --headless, "window" the
    window driver under the offscreen platform (connected by pressing "Подключиться").
    Standard output is collected line by line; the window's log lines come as "log <line>"."""

    def __init__(self, kind, server, workdir, uin=BOT_UIN, password=None, args=(), env=None):
        self.kind = kind
        password = PASSWORDS.get(uin, "") if password is None else password
        common = ["--server", server.login, "--uin", uin, "--workdir", workdir] + list(args)
        env = dict(env or {}, VELMORA_PASSWORD=password)
        if kind == "headless":
            argv = [program("VELMORA_BOT"), "--headless"] + common
        else:
            runtime = tempfile.mkdtemp(prefix="velmora-xdg-")
            os.chmod(runtime, 0o700)
            self.runtime = runtime
            argv = [program("VELMORA_WINDOW_BOT")] + common
            env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, HOME=runtime)
        self.lines = []
        self.unstamped = []  # headless lines without their time stamp
        self.stopped, self.status, self.error_text = False, None, ""
        self.cv = threading.Condition()
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, env=bot_environment(env))
        self.reader = threading.Thread(target=self._read, name="bot-stdout", daemon=True)
        self.reader.start()
        if kind == "window":
            try:
                if self.wait_line("ready") is None:
                    raise RuntimeError("the window did not start: " + self.errors())
                self.command("click Button1")
            except (RuntimeError, OSError):
                self.stop()
                raise

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if self.kind == "headless":
                # Each headless line starts with its ISO 8601 local time stamp.
                m = STAMP.match(line)
                if m:
                    line = line[m.end():]
                else:
                    self.unstamped.append(line)
            with self.cv:
                self.lines.append(line)
                self.cv.notify_all()
        with self.cv:
            self.lines.append(None)  # end of output
            self.cv.notify_all()

    def errors(self):
        """What the bot wrote on standard error so far."""
        if not self.stderr.closed:
            self.stderr.seek(0)
            self.error_text = self.stderr.read().decode("utf-8", "replace")
        return self.error_text

    def wait_line(self, want, since=0, timeout=WAIT):
        """Index of the first output line from `since` that `want` (a text, or a function of
        the line) accepts; None on timeout or at the end of the output."""
        test = want if callable(want) else (lambda line: line == want)
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for i in range(since, len(self.lines)):
                    if self.lines[i] is None:
                        return None
                    if test(self.lines[i]):
                        return i
                since = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cv.wait(left)

    def wait_log(self, text, timeout=WAIT):
        """Waits for a line of the bot's log, as either kind prints it."""
        return self.wait_line(lambda line: line in (text, "log " + text), timeout=timeout)

    def command(self, line, timeout=WAIT):
        """Sends a command to the window driver; returns its answer line."""
        with self.cv:
            since = len(self.lines)
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        i = self.wait_line(lambda ln: not ln.startswith("log "), since, timeout)
        if i is None:
            raise RuntimeError(f"no answer to {line!r}: " + self.errors())
        answer = self.lines[i]
        if answer.startswith("error"):
            raise RuntimeError(f"the window refused {line!r}")
        return answer

    def stop(self, timeout=15.0):
        """Closes the bot the way the operator would (SIGTERM headless, the window's close
        otherwise) and returns the exit status; a bot that does not end is killed (None).
        Later calls return the same status."""
        if self.stopped:
            return self.status
        if self.proc.poll() is None:
            try:
                if self.kind == "window":
                    self.command("close")
                else:
                    self.proc.send_signal(signal.SIGTERM)
            except (OSError, RuntimeError):
                self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        self.reader.join(5)
        self.errors()
        for f in (self.proc.stdin, self.proc.stdout, self.stderr):
            try:
                f.close()
            except OSError:
                pass
        if getattr(self, "runtime", None):
            shutil.rmtree(self.runtime, ignore_errors=True)
        self.stopped, self.status = True, status
        return status


def member(server, uin, **kw):
    kw.setdefault("timeout", WAIT)
    kw.setdefault("contacts", [BOT_UIN])
    return MemberClient("127.0.0.1", server.ports["login"], uin, PASSWORDS[uin], **kw).login()


def from_bot(client, timeout=WAIT):
    """Text of the next message the bot sent to `client`; None when none comes."""
    return client.receive(timeout, **{"from": BOT_UIN})


TIME = r"(\d\d):(\d\d):(\d\d)"


def stamped(prefix, rest):
    """A pattern for a relayed line: prefix, the time of day, ": ", rest."""
    return re.compile(re.escape(prefix) + TIME + re.escape(": " + rest) + r"\Z")


def write_cp1251(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("cp1251"))
