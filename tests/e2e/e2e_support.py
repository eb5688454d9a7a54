"""Fixtures of the whole-system tests: the local OSCAR test server as its own process with its
control socket, the bot as its own process (headless, or its window under the offscreen
platform), and member clients. Standard library only.

The programs come from the environment: VELMORA_BOT (the velmora-bot program) and, when the
window is built, VELMORA_WINDOW_BOT (the window driven from standard input)."""

import json
import os
import random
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
# Short waits between a bot's reconnects: 200 ms first, a cap of 1.5 s.
FAST = {"VELMORA_TEST_TIMINGS": "backoff=200,cap=1500,stable=60000"}


def program(variable):
    path = os.environ.get(variable)
    return path if path and os.access(path, os.X_OK) else None


# The stamp of a headless log line: 2026-03-07T14:05:09.042+03:00 and a space.
STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")
# That of a window's log line: 14:05:09 and a space.
WINDOW_STAMP = re.compile(r"\d\d:\d\d:\d\d ")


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


def _run_first():
    """A higher priority, where permitted: a server on a machine of its own reads what
    arrives when it arrives, while on a busy test machine it would read SNACs together that
    came apart, and its rate accounting times what it reads. A real-time class where the
    machine allows it (a server that waits on its sockets nearly all the time), else a lower
    nice value."""
    try:
        os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(1))
        return
    except (OSError, AttributeError):
        pass
    try:
        os.nice(-10)
    except OSError:
        pass


class ToolProcess:
    """A tool of tools/ as its own process, started with --json --exit-on-stdin-eof (so even a
    test runner that dies leaves nothing running), driven through its JSON control socket."""

    def __init__(self, script, args, what, first=False):
        argv = [sys.executable, os.path.join(TOOLS, script), "--json", "--exit-on-stdin-eof"]
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(argv + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                                     preexec_fn=_run_first if first else None)
        line = self.proc.stdout.readline()
        if not line:
            self.stop(keep_errors=True)
            why = self.errors()
            raise RuntimeError(f"the {what} did not start: " + why)
        self.ports = json.loads(line)
        self.control = socket.create_connection(("127.0.0.1", self.ports["control"]), timeout=30)
        self.replies = self.control.makefile("rb")
        self.lock = threading.Lock()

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

    def kill(self):
        """Ends the process at once, as a crash would."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stop(self, keep_errors=False):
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
                  self.proc.stdin, self.proc.stdout, None if keep_errors else self.stderr):
            if f is not None:
                try:
                    f.close()
                except OSError:
                    pass


class TestServer(ToolProcess):
    """tools/oscar_server.py with the demo accounts, every port chosen free by the server. It
    enforces `rates` (None: the server's own classes)."""

    def __init__(self, *options, login_port=0, rates=QUICK_RATES):
        args = ["--demo", "--login-port", str(login_port)]
        if rates is not None:
            options = (("rate_classes", rates),) + options
        for name, value in options:
            args += ["--option", f"{name}={json.dumps(value)}"]
        # Given the processor first: its rate accounting times what it reads.
        super().__init__("oscar_server.py", args, "test server", first=True)

    @property
    def login(self):
        return f"127.0.0.1:{self.ports['login']}"

    def frames(self, since=0, **match):
        """Frames of the log as (snac or channel, data after the FLAP header)."""
        return [(e.get("snac", e["channel"]), bytes.fromhex(e["hex"])[6:])
                for e in self.log(since, **match) if "hex" in e]


class Gateway(ToolProcess):
    """tools/oscar_gateway.py on a free port: `address` is what the bot's --proxy and
    --gateway name to use it directly."""

    def __init__(self, port=0, poll_timeout=2.0):
        super().__init__("oscar_gateway.py",
                         ["--port", str(port), "--poll-timeout", str(poll_timeout)], "gateway")

    @property
    def address(self):
        return f"127.0.0.1:{self.ports['http']}"


# The system account Dante checks user names against; not the one the library's own proxy
# tests use, so that the two can run at once.
PROXY_USER = "velmoraproxy2"


def in_ci():
    return os.environ.get("CI") == "true"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def keep_port(port):
    """A socket holding a stopped server's port until the next server binds it (both reuse the
    address); close it then. Meanwhile connects are refused as with no server, and neither
    another test's process nor an outgoing connection takes the number."""
    keeper = socket.socket()
    keeper.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    keeper.bind(("127.0.0.1", port))
    return keeper


class Missing(Exception):
    """A proxy that is not there: a skip outside CI."""


def start_proxy(case, start):
    """A running proxy from `start` (a RealProxy method's call), stopped when the test case
    ends; a missing proxy skips the case, or fails it with CI=true."""
    p = RealProxy()
    case.addCleanup(p.stop)
    try:
        return start(p)
    except Missing as why:
        if in_ci():
            case.fail(f"{why} (CI=true: required)")
        case.skipTest(str(why))


class RealProxy:
    """One proxy process in a temporary folder of its own, stopped by its pid."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-e2e-proxy-")
        self.proc, self.port, self.account_made = None, None, False
        self.out = open(os.path.join(self.dir, "proxy.out"), "wb")

    def _fill(self, name, **fields):
        with open(os.path.join(TOOLS, "proxies", name), encoding="utf-8") as f:
            text = f.read()
        for key, value in fields.items():
            text = text.replace(f"@{key}@", value)
        path = os.path.join(self.dir, name[:-3])
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def _start(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{argv[0]} exited: " + self.output())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError(f"{argv[0]} did not listen in time: " + self.output())

    def dante(self, method="none"):
        danted = shutil.which("danted", path="/usr/sbin:/usr/bin:/sbin:/bin")
        if not danted:
            raise Missing("danted is not installed (Debian package dante-server)")
        if os.geteuid() != 0:
            raise Missing("danted needs root to run as configured")
        self.port = free_port()
        conf = self._fill("danted.conf.in", LOG=os.path.join(self.dir, "danted.log"),
                          PORT=str(self.port), METHOD=method)
        return self._start([danted, "-f", conf, "-p", os.path.join(self.dir, "danted.pid")])

    def tinyproxy(self, connect_ports):
        tiny = shutil.which("tinyproxy", path="/usr/sbin:/usr/bin:/sbin:/bin")
        if not tiny:
            raise Missing("tinyproxy is not installed (Debian package tinyproxy)")
        self.port = free_port()
        conf = self._fill("tinyproxy.conf.in", PORT=str(self.port), DIR=self.dir,
                          CONNECT_PORT="\nConnectPort ".join(str(p) for p in connect_ports))
        return self._start([tiny, "-d", "-c", conf])

    def tinyproxy_gateway(self, gateway_port, user=None, password=None):
        """tinyproxy forwarding plain HTTP to the local gateway's port alone, with Basic
        authentication when a user is given."""
        tiny = shutil.which("tinyproxy", path="/usr/sbin:/usr/bin:/sbin:/bin")
        if not tiny:
            raise Missing("tinyproxy is not installed (Debian package tinyproxy)")
        self.port = free_port()
        with open(os.path.join(self.dir, "filter"), "w", encoding="utf-8") as f:
            f.write("^http://127\\.0\\.0\\.1:%d/\n" % gateway_port)
        conf = self._fill("tinyproxy-gateway.conf.in", PORT=str(self.port), DIR=self.dir,
                          AUTH=f"BasicAuth {user} {password}" if user else "")
        return self._start([tiny, "-d", "-c", conf])

    def socks4a(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(TOOLS, "proxies",
                                                                   "socks4a_proxy.py")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.out)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise RuntimeError("the SOCKS4a fixture did not start: " + self.output())
        self.port = int(line.split()[1])
        return self

    def make_account(self):
        """A fresh random password for the account Dante checks; needs root."""
        if os.geteuid() != 0:
            raise Missing("creating the proxy test account needs root")
        if subprocess.run(["id", PROXY_USER], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", PROXY_USER], check=True, capture_output=True)
            self.account_made = True
        password = "Vp-%024x" % random.SystemRandom().getrandbits(96)
        subprocess.run(["chpasswd"], input=f"{PROXY_USER}:{password}\n".encode(), check=True,
                       capture_output=True)
        return password

    def output(self):
        text = ""
        for name in ("proxy.out", "danted.log", "tinyproxy.log"):
            try:
                with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None and self.proc.stdout:
            self.proc.stdout.close()
        self.out.close()
        if self.account_made:
            subprocess.run(["userdel", PROXY_USER], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def socket_inodes(pid):
    """The inodes of a process's sockets, as /proc/net/tcp names them."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def remote_ports(pid, timeout=WAIT):
    """The remote ports of the process's established TCP connections over IPv4 loopback, at
    the first look that finds one: a gateway session through an HTTP/1.0 proxy is between
    two connections now and then."""
    end = time.monotonic() + timeout
    while True:
        inodes = socket_inodes(pid)
        ports = set()
        with open("/proc/net/tcp", encoding="ascii") as f:
            for row in f.readlines()[1:]:
                cols = row.split()
                if cols[9] in inodes and cols[3] == "01":  # ESTABLISHED
                    ports.add(int(cols[2].split(":")[1], 16))
        if ports or time.monotonic() > end:
            return ports
        time.sleep(0.02)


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
        self.unstamped = []  # log lines without their time stamp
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
            elif line.startswith("log "):
                # The window's log lines start with their "hh:mm:ss" time stamp.
                m = WINDOW_STAMP.match(line, 4)
                if m:
                    line = "log " + line[m.end():]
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


def lines_from_bot(client, count, timeout=WAIT):
    """The next `count` lines the bot sent to `client`, a batched message giving several (one
    per line break); fewer when no more come in time."""
    lines = []
    deadline = time.monotonic() + timeout
    while len(lines) < count:
        left = deadline - time.monotonic()
        text = from_bot(client, left) if left > 0 else None
        if text is None:
            break
        lines += text.split("\r\n")
    return lines


TIME = r"(\d\d):(\d\d):(\d\d)"


def stamped(prefix, rest):
    """A pattern for a relayed line: prefix, the time of day, ": ", rest."""
    return re.compile(re.escape(prefix) + TIME + re.escape(": " + rest) + r"\Z")


def write_cp1251(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("cp1251"))
