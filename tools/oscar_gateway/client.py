"""The client side of the gateway, for tests and the member client: one OSCAR connection as a
blocking FLAP byte stream. Each request goes on a new TCP connection, to the gateway itself or
through an HTTP proxy (absolute URLs either way); every send is one data POST, and reading
long-polls the monitor."""

import socket
import struct
import threading

from .gateway import CLOSE, CONNECT, DATA, HELLO, packet, word_text


class GatewayError(OSError):
    pass


def http_request(addr, method, url, authority, body=b"", timeout=10.0, sockets=None):
    """Status line and body of one request on its own connection. `sockets`, when given, holds
    the open socket so that another thread can shut it down."""
    head = (f"{method} {url} HTTP/1.0\r\nhost: {authority}\r\nconnection: close\r\n"
            + (f"content-length: {len(body)}\r\n" if body else "") + "\r\n")
    sock = socket.create_connection(addr, timeout=timeout)
    if sockets is not None:
        sockets.add(sock)
    try:
        sock.sendall(head.encode("ascii") + body)
        data = bytearray()
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        if sockets is not None:
            sockets.discard(sock)
        sock.close()
    end = data.find(b"\r\n\r\n")
    if end < 0:
        raise GatewayError(f"{method} {url}: no complete response ({len(data)} bytes)")
    lines = bytes(data[:end]).decode("latin-1").split("\r\n")
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    body = bytes(data[end + 4:])
    if length is not None and len(body) != length:
        raise GatewayError(f"{method} {url}: body of {len(body)} bytes, header says {length}")
    return lines[0], body


def packets(body):
    """(type, bytes after the length field) of each packet of a response body."""
    out, pos = [], 0
    while pos + 2 <= len(body):
        n = struct.unpack_from(">H", body, pos)[0]
        if pos + 2 + n > len(body):
            raise GatewayError(f"packet at byte {pos} runs past the body")
        chunk = body[pos + 2:pos + 2 + n]
        out.append((struct.unpack_from(">H", chunk, 2)[0], chunk))
        pos += 2 + n
    if pos != len(body):
        raise GatewayError("a packet length cut short")
    return out


def parse_hello(chunk):
    """Session id (32 hex digits), gateway host and port of a hello reply's bytes."""
    sid = chunk[10:26].hex()
    n = struct.unpack_from(">H", chunk, 26)[0]
    host = chunk[28:28 + n].decode("ascii")
    port = struct.unpack_from("<H", chunk, 28 + n)[0]
    return sid, host, port


class GatewayLink:
    """One server connection through the gateway at `gateway` ((host, port)), reached via
    `proxy` ((host, port), default the gateway itself)."""

    def __init__(self, gateway, host, port, proxy=None, timeout=10.0):
        self.proxy = proxy or gateway
        self.timeout = timeout
        self.sockets = set()
        self.seq = 0
        self.lock = threading.Lock()
        self.closed = False
        authority = "%s:%d" % gateway
        status, body = self._request("GET", f"http://{authority}/hello", authority)
        hello = [c for t, c in packets(body) if t == HELLO]
        if not hello:
            raise GatewayError(f"no hello reply ({status})")
        self.sid, gw_host, gw_port = parse_hello(hello[0])
        self.authority = gw_host if gw_port in (0, 80) else f"{gw_host}:{gw_port}"
        self._post(packet(CONNECT, word_text(host.encode()) + struct.pack(">H", port)))

    def _request(self, method, url, authority, body=b"", timeout=None):
        status, data = http_request(self.proxy, method, url, authority, body,
                                    self.timeout if timeout is None else timeout, self.sockets)
        if status.split(" ", 1)[-1] != "200 OK":
            raise GatewayError(f"{method} {url}: {status}")
        return status, data

    def _post(self, body):
        with self.lock:
            self.seq += 1
            self._request("POST", f"http://{self.authority}/data?sid={self.sid}&seq={self.seq}",
                          self.authority, body)

    def send(self, data):
        self._post(packet(DATA, bytes(data)))

    def poll(self):
        """Server bytes of the next monitor response (b"" when it came empty); None once the
        gateway sent its close packet."""
        if self.closed:
            return None
        _, body = self._request("GET", f"http://{self.authority}/monitor?sid={self.sid}",
                                self.authority, timeout=None)
        out = bytearray()
        for ptype, chunk in packets(body):
            if ptype == DATA:
                out += chunk[12:]
            elif ptype == CLOSE:
                self.closed = True
                break
        return bytes(out) if out or not self.closed else None

    def recv(self):
        """Like a socket's recv: the next server bytes, b"" at the end of the session."""
        while True:
            data = self.poll()
            if data is None:
                return b""
            if data:
                return data

    def close(self):
        self.closed = True
        for s in list(self.sockets):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
