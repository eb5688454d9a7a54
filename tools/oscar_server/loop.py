"""The event loop the local test servers share: one thread runs a selector loop over every
listening and connected socket, so all protocol state lives on that thread and needs no locks.
Other threads (in-process tests) reach it through `call`, which runs a function on the loop and
waits for its result; the event log is the one structure also read from outside, under
`_log_cv`, and the control socket's `log` and `wait` commands read it."""

import collections
import heapq
import json
import selectors
import socket
import sys
import threading
import time
import traceback

from .conn import Conn, Listener
from .constants import LOG_LIMIT
from .control import _matches


class LoopServer:
    """`start()` binds the ports and runs the loop in a thread; `serve_forever()` runs it on
    the calling thread; `stop()` ends it and closes every socket. Subclasses name their
    listening sockets (`listeners`) and control commands (`commands`)."""

    thread_name = "loop-server"
    log_name = "server"   # prefix of the -v lines
    commands = {}

    def __init__(self, verbose=False):
        self.ports = {}
        self.verbose = verbose
        self._sel = None
        self._conns = {}
        self._listeners = []
        self._ids = 0
        self._timers = []
        self._timer_seq = 0
        self._calls = collections.deque()
        self._calls_lock = threading.Lock()
        self._stop = False
        self._thread = None
        self._loop_thread_id = None
        self._waits = []
        self._log = []
        self._log_base = 0
        self._log_cv = threading.Condition()
        self._wake_r = self._wake_w = None
        self._stopped = threading.Event()
        self._started = False

    # ---- lifecycle ----------------------------------------------------------------------------

    def bind(self):
        """Opens the listening sockets; returns the ports by kind."""
        return self._bind_listeners(self.listeners())

    def listeners(self):
        """(kind, address, port, connection factory) of each listening socket."""
        return []

    def _bind_listeners(self, specs):
        self._sel = selectors.DefaultSelector()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._sel.register(self._wake_r, selectors.EVENT_READ, None)
        try:
            for kind, host, port, factory in specs:
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sock.bind((host, int(port or 0)))
                sock.listen(64)
                sock.setblocking(False)
                self.ports[kind] = sock.getsockname()[1]
                lst = Listener(self, sock, factory)
                self._listeners.append(lst)
                self._sel.register(sock, selectors.EVENT_READ, lst)
        except OSError:
            self._close_all()
            raise
        return self.ports

    def start(self):
        self.bind()
        self._started = True
        self._thread = threading.Thread(target=self._run, name=self.thread_name, daemon=True)
        self._thread.start()
        return self

    def serve_forever(self):
        if self._sel is None:
            self.bind()
        self._started = True
        self._run()

    def request_stop(self):
        """Ask the loop to end; safe from a signal handler."""
        self._stop = True
        self._wake()

    def stop(self, timeout=5.0):
        self.request_stop()
        if not self._started:
            # Bound but never run: nothing else will close the sockets.
            if self._sel is not None and not self._stopped.is_set():
                self._close_all()
                self._stopped.set()
            return
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(timeout)
        self._stopped.wait(timeout)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _wake(self):
        try:
            if self._wake_w is not None:
                self._wake_w.send(b"x")
        except OSError:
            pass

    def _run(self):
        self._loop_thread_id = threading.get_ident()
        try:
            while not self._stop:
                timeout = None
                if self._timers:
                    timeout = max(0.0, self._timers[0][0] - time.monotonic())
                try:
                    events = self._sel.select(timeout)
                except InterruptedError:
                    continue
                for key, mask in events:
                    if key.data is None:
                        try:
                            while self._wake_r.recv(4096):
                                pass
                        except (BlockingIOError, InterruptedError):
                            pass
                        continue
                    try:
                        key.data.on_event(mask)
                    except Exception as e:
                        self._event("error", None, reason=f"{type(e).__name__}: {e}",
                                    trace=traceback.format_exc(limit=6))
                        conn = key.data
                        if isinstance(conn, Conn):
                            conn.drop()
                self._run_calls()
                self._run_timers()
        finally:
            self._close_all()
            self._run_calls(cancel=True)
            self._stopped.set()

    def _close_all(self):
        for conn in list(self._conns.values()):
            conn.closing = True   # no presence notices to sockets that go away anyway
            conn.drop()
        for lst in self._listeners:
            try:
                self._sel.unregister(lst.sock)
            except (KeyError, ValueError, OSError):
                pass
            lst.sock.close()
        self._listeners = []
        for s in (self._wake_r, self._wake_w):
            if s is not None:
                s.close()
        if self._sel is not None:
            self._sel.close()

    def _add_timer(self, delay, fn):
        self._timer_seq += 1
        heapq.heappush(self._timers, (time.monotonic() + delay, self._timer_seq, fn))

    def _run_timers(self):
        now = time.monotonic()
        while self._timers and self._timers[0][0] <= now:
            _, _, fn = heapq.heappop(self._timers)
            try:
                fn()
            except Exception as e:
                self._event("error", None, reason=f"timer: {e}")

    def call(self, fn, *args, timeout=10.0):
        """Run fn(*args) on the loop thread and return its result."""
        if self._thread is None or threading.get_ident() == self._loop_thread_id:
            return fn(*args)
        done = threading.Event()
        box = {}

        def run():
            try:
                box["result"] = fn(*args)
            except Exception as e:
                box["error"] = e
            done.set()

        with self._calls_lock:
            if self._stop:
                raise RuntimeError("server stopped")
            self._calls.append((run, done))
        self._wake()
        if not done.wait(timeout):
            raise TimeoutError("server loop did not answer")
        if "error" in box:
            raise box["error"]
        return box.get("result")

    def _run_calls(self, cancel=False):
        while True:
            with self._calls_lock:
                if not self._calls:
                    return
                run, done = self._calls.popleft()
            if cancel:
                done.set()
            else:
                run()

    def _next_id(self):
        self._ids += 1
        return self._ids

    # ---- log ----------------------------------------------------------------------------------

    def _append_log(self, entry):
        with self._log_cv:
            entry["i"] = self._log_base + len(self._log)
            self._log.append(entry)
            if len(self._log) > LOG_LIMIT:
                drop = len(self._log) - LOG_LIMIT
                del self._log[:drop]
                self._log_base += drop
            self._log_cv.notify_all()
        if self.verbose:
            summary = {k: v for k, v in entry.items() if k != "hex"}
            print(f"{self.log_name}:", json.dumps(summary, ensure_ascii=False), file=sys.stderr,
                  flush=True)
        if self._waits:
            self._check_waits(entry)

    def _log_frame(self, session, direction, raw):
        entry = {"t": round(time.time(), 3), "server": session.kind, "session": session.id,
                 "uin": session.uin, "dir": direction, "channel": raw[1] if len(raw) > 1 else 0,
                 "hex": raw.hex()}
        if entry["channel"] == 2 and len(raw) >= 16:
            entry["family"] = int.from_bytes(raw[6:8], "big")
            entry["subtype"] = int.from_bytes(raw[8:10], "big")
            entry["snac"] = "%02x,%02x" % (entry["family"], entry["subtype"])
        self._append_log(entry)

    def _event(self, name, session, **fields):
        entry = {"t": round(time.time(), 3), "dir": "event", "event": name}
        if session is not None:
            entry.update({"server": session.kind, "session": session.id, "uin": session.uin})
        entry.update(fields)
        self._append_log(entry)

    def log_entries(self, since=0, match=None):
        with self._log_cv:
            start = max(0, since - self._log_base)
            return [e for e in self._log[start:] if _matches(e, match)]

    def log_next(self):
        with self._log_cv:
            return self._log_base + len(self._log)

    def wait_log(self, match, since=0, timeout=5.0):
        """First log entry at or after index `since` matching `match`; None on timeout."""
        deadline = time.monotonic() + timeout
        with self._log_cv:
            pos = since
            while True:
                start = max(0, pos - self._log_base)
                for e in self._log[start:]:
                    if _matches(e, match):
                        return e
                pos = self._log_base + len(self._log)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._log_cv.wait(left)

    def _start_wait(self, conn, req):
        since = int(req.get("since", 0))
        match = req.get("match") or {}
        found = self.log_entries(since, match)
        if found:
            conn.reply({"ok": True, "entry": found[0]})
            return
        timeout = float(req.get("timeout", 5.0))
        w = {"conn": conn, "match": match, "done": False}
        conn.waiting = w
        self._waits.append(w)

        def expire():
            if not w["done"]:
                self._finish_wait(w, {"ok": False, "error": "timeout"})
        self._add_timer(timeout, expire)

    def _check_waits(self, entry):
        for w in list(self._waits):
            if not w["done"] and _matches(entry, w["match"]):
                self._finish_wait(w, {"ok": True, "entry": entry})

    def _finish_wait(self, w, reply):
        w["done"] = True
        if w in self._waits:
            self._waits.remove(w)
        conn = w["conn"]
        if conn.waiting is w and not conn.closed:
            conn.waiting = None
            conn.reply(reply)
            # The requests queued behind the wait run on the next turn of the loop, not inside
            # whatever handler logged the entry that ended it.
            self._add_timer(0, conn.process)

    # ---- commands (control socket and in-process) -------------------------------------------------

    def command(self, req: dict) -> dict:
        """Run one control request from any thread ("wait" blocks the caller)."""
        if req.get("cmd") == "wait":
            e = self.wait_log(req.get("match") or {}, int(req.get("since", 0)),
                              float(req.get("timeout", 5.0)))
            return {"ok": True, "entry": e} if e else {"ok": False, "error": "timeout"}
        return self.call(self.execute, req)

    def execute(self, req: dict) -> dict:
        """Run one control request on the loop thread."""
        cmd = req.get("cmd")
        fn = self.commands.get(cmd)
        if fn is None:
            return {"ok": False, "error": f"unknown command {cmd!r}"}
        try:
            out = fn(self, req) or {}
        except Exception as e:  # a bad request is answered, never fatal
            return {"ok": False, "error": f"{type(e).__name__}: {e}"}
        out["ok"] = True
        return out
