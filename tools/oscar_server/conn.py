"""Sockets on the server loop: buffered writes, graceful close, FLAP sessions, listeners."""

import random
import selectors
import socket
import traceback

from . import wire
from .constants import LINGER_SECONDS
from .wire import snac


class Conn:
    """A connected socket on the loop: buffered writes and a graceful close."""

    def __init__(self, server, sock, kind):
        self.server = server
        self.sock = sock
        self.kind = kind
        self.id = server._next_id()
        self.wbuf = bytearray()
        self.closing = False      # no more protocol handling; flush, then shut down
        self.shut = False         # write side shut down, waiting for the peer's close
        self.closed = False
        self.mask = selectors.EVENT_READ   # as the listener registers it

    # Output ----------------------------------------------------------------------------------

    def write(self, data: bytes):
        if self.closed or self.shut:
            return
        self.wbuf += data
        self._flush()

    def _flush(self):
        while self.wbuf and not self.closed:
            try:
                n = self.sock.send(self.wbuf)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                self.drop()
                return
            del self.wbuf[:n]
        if self.closed:
            return
        if not self.wbuf and self.closing and not self.shut:
            self._shutdown_write()
        self._update_interest()

    def _shutdown_write(self):
        self.shut = True
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.server._add_timer(LINGER_SECONDS, self._linger_expired)

    def _linger_expired(self):
        if not self.closed:
            self.drop()

    def _update_interest(self):
        if self.closed:
            return
        mask = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.wbuf else 0)
        if mask == self.mask:
            return
        try:
            self.server._sel.modify(self.sock, mask, self)
            self.mask = mask
        except (KeyError, ValueError, OSError):
            pass

    # Closing ---------------------------------------------------------------------------------

    def close(self):
        """Flush what is queued, then close; the peer sees a clean end of stream."""
        if self.closing or self.closed:
            return
        self.closing = True
        self.ended()
        self._flush()

    def drop(self):
        """Close at once."""
        if self.closed:
            return
        if not self.closing:
            self.closing = True
            self.ended()
        self.closed = True
        try:
            self.server._sel.unregister(self.sock)
        except (KeyError, ValueError, OSError):
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        self.server._conns.pop(self.id, None)

    def ended(self):
        """The session is over (called once, before the socket goes)."""

    # Input -----------------------------------------------------------------------------------

    def on_event(self, mask):
        if mask & selectors.EVENT_WRITE:
            self._flush()
        if mask & selectors.EVENT_READ and not self.closed:
            try:
                data = self.sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                data = b""
            if not data:
                self.drop()
                return
            if not self.closing:
                self.on_data(data)

    def on_data(self, data: bytes):
        pass


class Session(Conn):
    """A FLAP connection of one of the three servers."""

    def __init__(self, server, sock, kind):
        super().__init__(server, sock, kind)
        self.stream = wire.FlapStream()
        self.seq = random.randrange(0, 0x8000)
        self.uin = None
        self.muted = False           # a "silence" fault: nothing more is answered
        self.peer = None
        try:
            self.peer = "%s:%d" % sock.getpeername()[:2]
        except OSError:
            pass

    def silent(self):
        return self.muted or self.kind in self.server.options["silent"]

    def fault(self, step):
        """Plays the `fault` option when it names `step`; True when the step's own answer is off."""
        f = self.server.options["fault"]
        if not f or f["step"] != step:
            return False
        self.server._event("fault", self, step=step, action=f["action"])
        if f["action"] == "close":
            self.close()
        elif f["action"] == "garbage":
            self.write(b"\x00 not a frame \r\n")
        else:
            self.muted = True
        return True

    def send_flap(self, channel: int, data: bytes):
        frame = wire.flap(channel, self.seq, data)
        self.seq = (self.seq + 1) & 0xFFFF
        self.send_raw(frame)

    def send_raw(self, frame: bytes):
        if self.closed or self.closing:
            return
        self.server._log_frame(self, "out", frame)
        self.write(frame)

    def send_snac(self, family, subtype, data=b"", flags=0, reqid=0):
        self.send_flap(2, snac(family, subtype, flags, reqid, data))

    def on_data(self, data: bytes):
        try:
            frames = self.stream.feed(data)
        except wire.FlapError as e:
            self.server._event("malformed", self, reason=str(e), hex=bytes(self.stream.buf[:64]).hex())
            self.close()
            return
        for channel, _seq, body, raw in frames:
            if self.closing:
                return
            self.server._log_frame(self, "in", raw)
            if self.silent():
                continue
            try:
                self.on_frame(channel, body)
            except wire.ShortRead as e:
                self.server._event("malformed", self, reason=str(e), hex=raw[:64].hex())
            except Exception as e:  # a fault in a handler drops the frame, never the server
                self.server._event("error", self, reason=f"{type(e).__name__}: {e}",
                                   trace=traceback.format_exc(limit=4))

    def on_frame(self, channel, body):
        pass

    def on_connect(self):
        pass

    def describe(self):
        return {"session": self.id, "server": self.kind, "uin": self.uin, "peer": self.peer}


class Listener:
    def __init__(self, server, sock, factory):
        self.server = server
        self.sock = sock
        self.factory = factory

    def on_event(self, mask):
        try:
            sock, _addr = self.sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.server._event("accept_error", None, reason=str(e))
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = self.factory(self.server, sock)
        self.server._conns[conn.id] = conn
        self.server._sel.register(sock, selectors.EVENT_READ, conn)
        if isinstance(conn, Session):
            self.server._event("connected", conn)
            conn.on_connect()
