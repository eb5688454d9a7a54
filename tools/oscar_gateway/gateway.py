"""The local ICQ HTTP gateway: FLAP streams to OSCAR servers carried inside HTTP requests.

A client fetches GET /hello (a new session: its id, this gateway's host and port), POSTs
/data?sid=..&seq=.. bodies of gateway packets (type 3 opens the TCP connection to the server it
names, type 5 carries FLAP bytes to it) and long-polls GET /monitor?sid=.., whose responses carry
the server's bytes in type-5 packets, an empty body when nothing came within the poll time, and a
type-7 close once the server side has closed. Every request is answered on its own connection,
which then closes. Requests come with absolute URLs (the client takes the gateway for its HTTP
proxy, or a real proxy forwards them) or with plain paths.

Gateway packet: length (2, big-endian, the bytes after it), version 0x0443, type (2), 4 bytes 0,
4 bytes 1, payload. The hello reply (type 2) instead holds 6 bytes after the type, the 16-byte
session id, the gateway host as word text and the gateway port, little-endian."""

import os
import selectors
import socket
import struct
import time
from urllib.parse import parse_qs, urlsplit

from oscar_server.conn import Conn
from oscar_server.control import (ControlConn, _cmd_clear_log, _cmd_log, _cmd_set_option,
                                  _cmd_shutdown)
from oscar_server.loop import LoopServer

VERSION = 0x0443
HELLO, CONNECT, DATA, CLOSE = 2, 3, 5, 7
HEADER = 14             # a packet's bytes before its payload
MAX_PACKET = 8192       # largest length field a client accepts
MAX_DATA = MAX_PACKET - (HEADER - 2)   # FLAP bytes in one type-5 packet
# Bytes of one monitor response body: with its header it stays well inside the 64 KiB a
# client reads per response.
MAX_BODY = 7 * (MAX_DATA + HEADER)
MAX_REQUEST_HEAD = 16384
MAX_POST = 4 << 20
MAX_PENDING = 16 << 20  # server bytes held for a client that stopped polling

DEFAULT_OPTIONS = {
    # Seconds a monitor request waits for server bytes before its empty answer.
    "poll_timeout": 5.0,
    # Seconds a session lives without a request from its client.
    "idle_timeout": 60.0,
}

STATUS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
          413: "Payload Too Large", 431: "Request Header Fields Too Large"}


def packet(ptype, payload=b""):
    return struct.pack(">HHHII", len(payload) + HEADER - 2, VERSION, ptype, 0, 1) + payload


def word_text(text: bytes):
    return struct.pack(">H", len(text)) + text


def hello_packet(sid: bytes, host: str, port: int):
    body = (struct.pack(">HH", VERSION, HELLO) + bytes(6) + sid + word_text(host.encode())
            + struct.pack("<H", port))
    return struct.pack(">H", len(body)) + body


class BadRequest(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


def split_packets(body: bytes):
    """(type, payload) of each packet of a client's body; BadRequest unless it is made of
    whole packets."""
    out, pos = [], 0
    while pos < len(body):
        if len(body) - pos < 2:
            raise BadRequest(400, f"a packet length cut short at byte {pos}")
        length = struct.unpack_from(">H", body, pos)[0]
        if length < HEADER - 2:
            raise BadRequest(400, f"packet length {length} at byte {pos} is below 12")
        if pos + 2 + length > len(body):
            raise BadRequest(400, f"packet at byte {pos} runs {pos + 2 + length - len(body)} "
                                  "bytes past the body")
        ptype = struct.unpack_from(">H", body, pos + 4)[0]
        out.append((ptype, body[pos + HEADER:pos + 2 + length]))
        pos += 2 + length
    return out


def connect_target(payload: bytes):
    """Host and port of a type-3 payload: word text, then the port big-endian."""
    if len(payload) < 2:
        raise BadRequest(400, "connect packet without a host")
    n = struct.unpack_from(">H", payload)[0]
    if len(payload) != 2 + n + 2 or n == 0:
        raise BadRequest(400, f"connect packet of {len(payload)} bytes for a host of {n}")
    try:
        host = payload[2:2 + n].decode("ascii")
    except UnicodeDecodeError:
        raise BadRequest(400, "connect packet host is not ASCII") from None
    return host, struct.unpack_from(">H", payload, 2 + n)[0]


class Session:
    """One client session: its server connection and the server bytes not yet delivered."""

    def __init__(self, gateway, number):
        self.gateway = gateway
        self.number = number
        self.sid_bytes = os.urandom(16)
        self.sid = self.sid_bytes.hex()
        self.upstream = None
        self.target = None
        self.pending = bytearray()   # server bytes for the next monitor response
        self.server_gone = False     # the server side closed: a close packet follows the bytes
        self.monitor = None          # the parked monitor request
        self.next_seq = 1
        self.last_seen = time.monotonic()
        self.answer_queued = False

    def describe(self):
        return {"sid": self.sid, "session": self.number,
                "server": "%s:%d" % self.target if self.target else None,
                "pending": len(self.pending), "server_gone": self.server_gone,
                "polling": self.monitor is not None, "next_seq": self.next_seq}

    # From the server ---------------------------------------------------------------------------

    def from_server(self, data):
        self.pending += data
        if len(self.pending) > MAX_PENDING:
            self.gateway._event("overflow", None, sid=self.sid, pending=len(self.pending))
            self.pending.clear()
            self.upstream.drop()
            return
        self.queue_answer()

    def server_closed(self, reason):
        if self.server_gone:
            return
        self.server_gone = True
        self.gateway._event("server_closed", None, sid=self.sid, reason=reason)
        self.queue_answer()

    def queue_answer(self):
        # Answer on the next turn of the loop, so that what arrives together goes together.
        if self.monitor is not None and not self.answer_queued:
            self.answer_queued = True
            self.gateway._add_timer(0, self._answer_parked)

    def _answer_parked(self):
        self.answer_queued = False
        if self.monitor is not None and (self.pending or self.server_gone):
            self.answer_monitor()

    # Monitor -----------------------------------------------------------------------------------

    def park(self, conn):
        if self.monitor is not None:
            self.answer_monitor()   # a newer poll replaces it
        self.monitor = conn
        conn.session = self
        if self.pending or self.server_gone:
            self.answer_monitor()
            return
        poll = float(self.gateway.options["poll_timeout"])
        self.gateway._add_timer(poll, lambda: self._poll_expired(conn))

    def _poll_expired(self, conn):
        if self.monitor is conn:
            self.answer_monitor()

    def answer_monitor(self):
        conn, self.monitor = self.monitor, None
        if conn is None:
            return
        self.last_seen = time.monotonic()
        body = bytearray()
        while self.pending and len(body) + HEADER + 1 <= MAX_BODY:
            n = min(MAX_DATA, len(self.pending), MAX_BODY - len(body) - HEADER)
            body += packet(DATA, bytes(self.pending[:n]))
            del self.pending[:n]
        closing = self.server_gone and not self.pending and len(body) + HEADER <= MAX_BODY
        if closing:
            body += packet(CLOSE)
        conn.respond(200, bytes(body), note={"data": len(body), "close": closing})
        if closing:
            self.gateway.end_session(self, "close packet sent")

    def monitor_gone(self, conn):
        if self.monitor is conn:
            self.monitor = None

    # Posts -------------------------------------------------------------------------------------

    def post(self, seq, body):
        if seq != self.next_seq:
            raise BadRequest(400, f"post sequence {seq}, expected {self.next_seq}")
        packets = split_packets(body)
        # Check the whole body before any of it goes on, so a bad post changes nothing.
        plan = []
        for ptype, payload in packets:
            if ptype == CONNECT:
                if self.target is not None or any(p[0] == CONNECT for p in plan):
                    raise BadRequest(400, "a second connect packet in one session")
                plan.append((CONNECT, connect_target(payload)))
            elif ptype == DATA:
                if self.target is None and not any(p[0] == CONNECT for p in plan):
                    raise BadRequest(400, "data before the connect packet")
                plan.append((DATA, payload))
            elif ptype == CLOSE:
                plan.append((CLOSE, None))
        self.next_seq = (self.next_seq + 1) & 0xFFFF   # 16 bits: 65535 is followed by 0
        self.last_seen = time.monotonic()
        for ptype, arg in plan:
            if ptype == CONNECT:
                self.target = arg
                self.upstream = Upstream.open(self.gateway, self, *arg)
            elif ptype == DATA and self.upstream is not None:
                self.upstream.write(arg)
            elif ptype == CLOSE:
                self.gateway.end_session(self, "closed by the client")
                return


class Upstream(Conn):
    """The TCP connection to the OSCAR server a session named; bytes written while it is still
    connecting wait in the write buffer."""

    def __init__(self, gateway, sock, session):
        super().__init__(gateway, sock, "upstream")
        self.session = session
        self.connecting = True
        self.mask = selectors.EVENT_WRITE

    @classmethod
    def open(cls, gateway, session, host, port):
        gateway._event("connect", None, sid=session.sid, host=host, port=port)
        try:
            family, stype, proto, _, addr = socket.getaddrinfo(
                host, port, type=socket.SOCK_STREAM)[0]
            sock = socket.socket(family, stype, proto)
        except OSError as e:
            session.server_closed(f"cannot resolve {host}:{port}: {e}")
            return None
        sock.setblocking(False)
        conn = cls(gateway, sock, session)
        gateway._conns[conn.id] = conn
        gateway._sel.register(sock, selectors.EVENT_WRITE, conn)
        err = sock.connect_ex(addr)
        if err not in (0, 115, 114):   # 0, EINPROGRESS, EALREADY
            conn.failed(f"connect to {host}:{port}: {os.strerror(err)}")
        return conn

    def failed(self, reason):
        self.session.server_closed(reason)
        self.drop()

    def _update_interest(self):
        if self.connecting:
            return   # only the end of the connect matters yet
        super()._update_interest()

    def _flush(self):
        if not self.connecting:
            super()._flush()

    def on_event(self, mask):
        if self.connecting:
            if not mask & selectors.EVENT_WRITE or self.closed:
                return
            err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                self.failed("connect to %s:%d: %s" % (*self.session.target, os.strerror(err)))
                return
            self.connecting = False
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.server._event("connected", None, sid=self.session.sid)
            self.mask = None     # the next interest update registers reading
            self._flush()
            return
        super().on_event(mask)

    def on_data(self, data):
        self.session.from_server(data)

    def ended(self):
        self.session.server_closed("the server closed the connection")


class HttpConn(Conn):
    """One request and its response."""

    def __init__(self, gateway, sock):
        super().__init__(gateway, sock, "http")
        self.buf = bytearray()
        self.head = None
        self.session = None
        self.handled = False     # one request per connection: what follows it is ignored
        self.answered = False

    def on_data(self, data):
        if self.handled:
            return
        self.buf += data
        try:
            if self.head is None:
                end = self.buf.find(b"\r\n\r\n")
                if end < 0:
                    if len(self.buf) > MAX_REQUEST_HEAD:
                        raise BadRequest(431, "request head too long")
                    return
                self.head = self._parse_head(bytes(self.buf[:end]).decode("latin-1"))
                del self.buf[:end + 4]
            method, path, query, length = self.head
            if len(self.buf) < length:
                return
            self.handled = True
            self.server.handle(self, method, path, query, bytes(self.buf[:length]))
        except BadRequest as e:
            self.server._event("bad_request", None, status=e.status, reason=str(e),
                               request=self._request_line())
            self.handled = True
            self.respond(e.status, b"")

    def _request_line(self):
        if self.head is not None:
            return f"{self.head[0]} {self.head[1]}"
        return bytes(self.buf[:self.buf.find(b"\r\n")][:200]).decode("latin-1")

    @staticmethod
    def _parse_head(text):
        lines = text.split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/"):
            raise BadRequest(400, "not an HTTP request line")
        method, target = parts[0], parts[1]
        url = urlsplit(target)
        if target.startswith("/"):
            path, query = url.path, url.query
        elif url.scheme == "http" and url.netloc:
            path, query = url.path or "/", url.query
        else:
            raise BadRequest(400, "request target is neither a path nor an http:// URL")
        length = 0
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if not sep:
                raise BadRequest(400, "header line without a colon")
            if name.strip().lower() == "content-length":
                try:
                    length = int(value.strip())
                except ValueError:
                    raise BadRequest(400, "content length is not a number") from None
                if length < 0:
                    raise BadRequest(400, "negative content length")
                if length > MAX_POST:
                    raise BadRequest(413, f"body of {length} bytes")
        return method, path, {k: v[-1] for k, v in parse_qs(query).items()}, length

    def respond(self, status, body, note=None):
        if self.answered:
            return
        self.answered = True
        head = (f"HTTP/1.0 {status} {STATUS[status]}\r\n"
                "Content-Type: application/octet-stream\r\n"
                f"Content-Length: {len(body)}\r\n"
                "Cache-Control: no-store, no-cache\r\n"
                "Pragma: no-cache\r\n"
                "Connection: close\r\n\r\n")
        self.server._event("response", None, request=self._request_line(), status=status,
                           length=len(body), **(note or {}))
        self.write(head.encode("ascii") + body)
        self.close()

    def ended(self):
        if self.session is not None:
            self.session.monitor_gone(self)


class GatewayServer(LoopServer):
    """The gateway on the shared loop: an HTTP port and the JSON control socket."""

    thread_name = "oscar-gateway"
    log_name = "oscar_gateway"

    def __init__(self, host="127.0.0.1", port=0, control_port=0, public_host=None,
                 options=None, verbose=False):
        super().__init__(verbose)
        self.host = host
        self.requested_ports = {"http": port, "control": control_port}
        # The host named in hello replies: where clients reach this gateway.
        self.public_host = public_host or ("127.0.0.1" if host in ("", "0.0.0.0") else host)
        self.options = dict(DEFAULT_OPTIONS)
        self._set_options(options or {})
        self.sessions = {}
        self._numbers = 0

    def listeners(self):
        return [("http", self.host, self.requested_ports["http"], HttpConn),
                ("control", "127.0.0.1", self.requested_ports["control"], ControlConn)]

    def bind(self):
        ports = super().bind()
        self._add_timer(1.0, self._sweep)
        return ports

    def _set_options(self, opts):
        for k, v in opts.items():
            if k not in DEFAULT_OPTIONS:
                raise ValueError(f"unknown option {k}")
            if float(v) <= 0:
                raise ValueError(f"{k} must be above 0")
            self.options[k] = float(v)

    # Requests ------------------------------------------------------------------------------------

    def handle(self, conn, method, path, query, body):
        want = {"/hello": "GET", "/monitor": "GET", "/data": "POST"}.get(path)
        if want is None:
            raise BadRequest(404, f"no such path {path}")
        if method != want:
            raise BadRequest(405, f"{method} {path}")
        if path == "/hello":
            s = self.new_session()
            conn.respond(200, hello_packet(s.sid_bytes, self.public_host, self.ports["http"]),
                         note={"sid": s.sid})
            return
        s = self.sessions.get(query.get("sid", ""))
        if s is None:
            raise BadRequest(404, f"unknown session id {query.get('sid', '')!r}")
        if path == "/monitor":
            s.last_seen = time.monotonic()
            s.park(conn)
            return
        try:
            seq = int(query.get("seq", ""))
        except ValueError:
            raise BadRequest(400, "post without a sequence number") from None
        s.post(seq, body)
        conn.respond(200, b"", note={"sid": s.sid, "seq": seq, "posted": len(body)})

    # Sessions ------------------------------------------------------------------------------------

    def new_session(self):
        self._numbers += 1
        s = Session(self, self._numbers)
        self.sessions[s.sid] = s
        self._event("session", None, sid=s.sid, number=s.number)
        return s

    def end_session(self, s, reason):
        if self.sessions.pop(s.sid, None) is None:
            return
        self._event("session_end", None, sid=s.sid, reason=reason)
        if s.monitor is not None:
            conn, s.monitor = s.monitor, None
            conn.respond(200, b"")
        if s.upstream is not None and not s.upstream.closed:
            s.server_gone = True   # no close packet for a session that is over
            s.upstream.close()

    def _sweep(self):
        now = time.monotonic()
        idle = float(self.options["idle_timeout"])
        for s in list(self.sessions.values()):
            if s.monitor is None and now - s.last_seen > idle:
                self.end_session(s, "idle")
        self._add_timer(1.0, self._sweep)

    def find(self, req):
        s = self.sessions.get(str(req.get("sid", "")))
        if s is None and "session" in req:
            s = next((x for x in self.sessions.values() if x.number == int(req["session"])),
                     None)
        if s is None:
            raise LookupError(f"no session {req.get('sid', req.get('session'))}")
        return s


def _cmd_close(gw, req):
    """The server side of a session goes: the client gets its close packet."""
    s = gw.find(req)
    if s.upstream is not None and not s.upstream.closed:
        s.upstream.drop()
    else:
        s.server_closed("closed by the control socket")
    return {"sid": s.sid}


COMMANDS = {
    "ping": lambda gw, req: {},
    "info": lambda gw, req: {"host": gw.host, "public_host": gw.public_host,
                             "ports": gw.ports, "options": gw.options},
    "sessions": lambda gw, req: {"sessions": [s.describe() for s in gw.sessions.values()]},
    "close": _cmd_close,
    "set_option": _cmd_set_option,
    "log": _cmd_log,
    "clear_log": _cmd_clear_log,
    "shutdown": _cmd_shutdown,
}
GatewayServer.commands = COMMANDS
