#!/usr/bin/env python3
"""A small ICQ member client: logs in as an ordinary account, sends and receives messages in
code page 1251. Tests import `MemberClient` (send / receive / wait_for); run as a program it is
an interactive prompt: type a line, it goes to the peer (the bot), replies are printed.

    python3 tools/member_client.py --server 127.0.0.1:PORT --uin 100201 --to 100100

The password comes from --password, the environment variable MEMBER_PASSWORD, or, for the
accounts of the test server's demo set, from that table.
"""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from oscar_gateway.client import GatewayLink  # noqa: E402
from oscar_server import wire  # noqa: E402
from oscar_server.wire import (byte_text, le16, meta_block, snac, tlv, tlv16, u16,  # noqa: E402
                               u32)

CLIENT_ID_TLVS = (tlv(0x0003, b"ICQ Client") + tlv16(0x0016, 0x010A) + tlv16(0x0017, 6)
                  + tlv16(0x0018, 5) + tlv16(0x0019, 0) + tlv16(0x001A, 104)
                  + wire.tlv32(0x0014, 1875) + tlv(0x000F, b"en") + tlv(0x000E, b"us"))
FAMILY_VERSIONS = [(0x0001, 4), (0x0013, 4), (0x0002, 1), (0x0003, 1), (0x0004, 1),
                   (0x0009, 1), (0x0015, 1)]
# ICQ relay and UTF-8 messages.
CAPABILITIES = (bytes.fromhex("094613494C7F11D18222444553540000")
                + bytes.fromhex("0946134E4C7F11D18222444553540000"))


class LoginError(Exception):
    """The login server refused the sign-on; `code` is its error code (None: no usable reply)."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class _RatePace:
    """Keeps a client's SNACs within the rate classes of SNAC(01,07): before each SNAC it
    sleeps until the class's moving average of the gaps between SNACs stays above the limit
    level plus a quarter of the gap to the alert level (at least 3 ms)."""

    def __init__(self, body):
        r = wire.Reader(body)
        count = r.u16()
        self.classes = {}
        for _ in range(count):
            c = r.take(35)   # the test server sends each class with its state fields
            cid, window, _clear, alert, limit, _disc, current, top = \
                struct.unpack(">HIIIIIII", c[:30])
            self.classes[cid] = {"window": max(1, window), "alert": alert, "limit": limit,
                                 "max": top, "level": current or top,
                                 "last": time.monotonic() * 1000.0}
        self.groups = {}
        while r.remaining() >= 4:
            cid, n = r.u16(), r.u16()
            for _ in range(n):
                self.groups[(r.u16(), r.u16())] = cid

    def wait(self, fam, sub):
        c = self.classes.get(self.groups.get((fam, sub), 1))
        if c is None:
            return
        w = c["window"]
        threshold = min(c["max"], c["limit"] + max(3, (c["alert"] - c["limit"]) // 4))
        need = w * threshold - (w - 1) * c["level"]
        elapsed = time.monotonic() * 1000.0 - c["last"]
        if elapsed < need:
            time.sleep((need - elapsed) / 1000.0)
        now = time.monotonic() * 1000.0
        c["level"] = min(c["max"], ((w - 1) * c["level"] + int(now - c["last"])) // w)
        c["last"] = now


class _FrameSocket:
    """Blocking FLAP socket with its own sequence counter; sends are serialized. With
    `gateway` ((host, port) of an HTTP gateway) the bytes travel through it instead."""

    def __init__(self, host, port, timeout, gateway=None):
        self.sock = self.link = None
        if gateway is not None:
            self.link = GatewayLink(gateway, host, port, timeout=timeout)
        else:
            self.sock = socket.create_connection((host, port), timeout=timeout)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.stream = wire.FlapStream()
        self.pending = []
        self.seq = random.randrange(0, 0x8000)
        self.lock = threading.Lock()
        self.rates = None           # _RatePace once the server announced its classes

    def send(self, channel, data):
        with self.lock:
            if channel == 2 and self.rates is not None and len(data) >= 4:
                self.rates.wait(int.from_bytes(data[0:2], "big"), int.from_bytes(data[2:4], "big"))
            frame = wire.flap(channel, self.seq, data)
            self.seq = (self.seq + 1) & 0xFFFF
            if self.link is not None:
                self.link.send(frame)
            else:
                self.sock.sendall(frame)

    def settimeout(self, timeout):
        if self.sock is not None:
            self.sock.settimeout(timeout)

    def send_snac(self, family, subtype, data=b"", flags=0, reqid=0):
        self.send(2, snac(family, subtype, flags, reqid, data))

    def read_frame(self):
        """(channel, data) of the next frame; None at the end of the stream."""
        while not self.pending:
            chunk = self.link.recv() if self.link is not None else self.sock.recv(65536)
            if not chunk:
                return None
            self.pending.extend(self.stream.feed(chunk))
        channel, _seq, data, _raw = self.pending.pop(0)
        return channel, data

    def close(self):
        if self.link is not None:
            self.link.close()
            return
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class MemberClient:
    """One account on the server. Every incoming frame becomes an event (a dict with "kind");
    `wait_for` takes the first unconsumed event that matches."""

    def __init__(self, host, port, uin, password, md5=False, status=0, contacts=(),
                 codepage="cp1251", timeout=5.0, auto_ack_offline=True, pace=True,
                 dc_info=None, gateway=None):
        self.host, self.port = host, int(port)
        self.gateway = gateway
        self.uin = str(uin)
        self.password = password.encode(codepage) if isinstance(password, str) else password
        self.md5 = md5
        self.status = status
        self.contacts = [str(c) for c in contacts]
        self.codepage = codepage
        self.timeout = timeout
        self.auto_ack_offline = auto_ack_offline
        self.bos = None
        self.events = []
        self.cv = threading.Condition()
        self.ready = threading.Event()
        self.closed = threading.Event()
        self.reader = None
        self.meta_seq = 2
        self.rate_requested = False
        self.waiting_ready = False
        self.pace = pace
        self.dc_info = dc_info       # value of TLV(0x000C) in the status, or None

    # ---- login ----------------------------------------------------------------------------------

    def login(self):
        """Sign on and set up the session; returns when the server treats us as online."""
        addr, cookie = self._sign_on()
        host, _, port = addr.rpartition(":")
        self.bos = _FrameSocket(host or self.host, int(port), self.timeout, self.gateway)
        frame = self.bos.read_frame()
        if frame is None or frame[0] != 1:
            raise LoginError(None, "BOS server sent no hello")
        self.bos.send(1, u32(1) + tlv(0x0006, cookie))
        self.bos.settimeout(None)
        self.reader = threading.Thread(target=self._read_loop, name=f"member-{self.uin}",
                                       daemon=True)
        self.reader.start()
        deadline = time.monotonic() + self.timeout
        while not self.ready.wait(0.02):
            if self.closed.is_set() or time.monotonic() > deadline:
                self.close()
                raise LoginError(None, "the BOS server closed during the session setup"
                                 if self.closed.is_set() else "session setup did not finish")
        return self

    def _sign_on(self):
        login = _FrameSocket(self.host, self.port, self.timeout, self.gateway)
        try:
            frame = login.read_frame()
            if frame is None or frame[0] != 1:
                raise LoginError(None, "login server sent no hello")
            uin_b = self.uin.encode()
            if not self.md5:
                login.send(1, u32(1) + tlv(0x0001, uin_b) + tlv(0x0002, wire.roast(self.password))
                           + CLIENT_ID_TLVS)
                reply = self._read_login_reply(login, want_channel=4)
            else:
                login.send(1, u32(1))
                login.send_snac(0x17, 0x06, tlv(0x0001, uin_b) + tlv(0x004B))
                key = None
                while key is None:
                    frame = login.read_frame()
                    if frame is None:
                        raise LoginError(None, "login server closed before the key")
                    if frame[0] == 2:
                        fam, sub, _f, _r, data = wire.parse_snac(frame[1])
                        if (fam, sub) == (0x17, 0x07):
                            key = wire.Reader(data).word_text()
                digest, _older = wire.md5_login_digests(key, self.password)
                login.send_snac(0x17, 0x02, tlv(0x0001, uin_b) + tlv(0x0025, digest) + tlv(0x004C)
                                + CLIENT_ID_TLVS)
                reply = self._read_login_reply(login, want_channel=2)
            t = wire.tlv_dict(wire.Reader(reply).tlvs())
            if 0x0008 in t:
                code = int.from_bytes(t[0x0008], "big")
                raise LoginError(code, f"login refused with code 0x{code:02X}")
            if 0x0005 not in t or 0x0006 not in t:
                raise LoginError(None, "incomplete login reply")
            login.send(4, b"")
            return t[0x0005].decode("latin-1"), t[0x0006]
        finally:
            login.close()

    @staticmethod
    def _read_login_reply(login, want_channel):
        while True:
            frame = login.read_frame()
            if frame is None:
                raise LoginError(None, "login server closed without a reply")
            channel, data = frame
            if want_channel == 4 and channel == 4:
                return data
            if want_channel == 2 and channel == 2:
                fam, sub, _f, _r, body = wire.parse_snac(data)
                if (fam, sub) == (0x17, 0x03):
                    return body

    # ---- incoming -------------------------------------------------------------------------------

    def _read_loop(self):
        try:
            while True:
                frame = self.bos.read_frame()
                if frame is None:
                    break
                channel, data = frame
                if channel == 4:
                    t = wire.tlv_dict(wire.Reader(data).tlvs()) if data else {}
                    code = int.from_bytes(t.get(0x0009, b""), "big") if 0x0009 in t else None
                    self._post({"kind": "kicked", "code": code, "tlvs": t})
                    break
                if channel != 2:
                    continue
                try:
                    self._on_snac(*wire.parse_snac(data))
                except wire.ShortRead as e:
                    self._post({"kind": "malformed", "reason": str(e), "hex": data.hex()})
        except (OSError, wire.FlapError) as e:
            self._post({"kind": "error", "reason": str(e)})
        finally:
            self._post({"kind": "disconnected"})
            self.closed.set()

    def _post(self, event):
        with self.cv:
            self.events.append(event)
            self.cv.notify_all()

    def _on_snac(self, fam, sub, flags, reqid, data):
        r = wire.Reader(data)
        b = self.bos
        key = (fam, sub)
        if key == (0x01, 0x03):
            b.send_snac(0x01, 0x17, b"".join(u16(f) + u16(v) for f, v in FAMILY_VERSIONS),
                        reqid=0x17)
        elif key in ((0x01, 0x18), (0x01, 0x13)):
            if not self.rate_requested:
                self.rate_requested = True
                b.send_snac(0x01, 0x06, reqid=6)
        elif key == (0x01, 0x07):
            if self.pace:
                try:
                    b.rates = _RatePace(data)
                except (wire.ShortRead, struct.error):
                    b.rates = None
            b.send_snac(0x01, 0x08, b"".join(u16(c) for c in range(1, 6)), reqid=8)
            b.send_snac(0x01, 0x0E, reqid=0x0E)
            b.send_snac(0x13, 0x02, tlv16(0x000B, 0x000F), reqid=2)
            b.send_snac(0x02, 0x02)
            b.send_snac(0x03, 0x02, tlv16(0x0005, 0x0003))
            b.send_snac(0x04, 0x04)
            b.send_snac(0x09, 0x02)
        elif key == (0x09, 0x03):
            b.send_snac(0x02, 0x04, tlv(0x0005, CAPABILITIES))
            b.send_snac(0x04, 0x02, u16(1) + u32(0x0B) + u16(8000) + u16(999) + u16(999)
                        + u16(0) + u16(0))
            if self.contacts:
                b.send_snac(0x03, 0x04, b"".join(byte_text(c) for c in self.contacts))
            b.send_snac(0x09, 0x07)
            b.send_snac(0x01, 0x1E, self._status_tlvs())
            b.send_snac(0x01, 0x02)
            # The self-information reply tells us the server has taken the client-ready.
            self.waiting_ready = True
            b.send_snac(0x01, 0x0E, reqid=0x0E)
        elif key == (0x01, 0x0F):
            if self.waiting_ready:
                self.waiting_ready = False
                self.ready.set()
        elif key == (0x04, 0x07):
            self._on_message(r)
        elif key == (0x04, 0x0C):
            cookie = r.take(8)
            channel = r.u16()
            self._post({"kind": "ack", "cookie": cookie, "channel": channel,
                        "to": r.byte_text().decode("latin-1")})
        elif key == (0x04, 0x01):
            self._post({"kind": "icbm_error", "code": r.u16()})
        elif key == (0x04, 0x14):
            r.take(10)
            who = r.byte_text().decode("latin-1")
            self._post({"kind": "typing", "from": who, "type": r.u16()})
        elif key == (0x04, 0x0B):
            cookie = r.take(8)
            r.u16()
            self._post({"kind": "peer_ack", "cookie": cookie,
                        "from": r.byte_text().decode("latin-1")})
        elif key == (0x03, 0x0B):
            who = r.byte_text().decode("latin-1")
            r.u16()
            t = wire.tlv_dict(r.tlvs(r.u16()))
            status = int.from_bytes(t[0x0006], "big") if 0x0006 in t else 0
            self._post({"kind": "online", "uin": who, "status": status, "tlvs": t})
        elif key == (0x03, 0x0C):
            self._post({"kind": "offline", "uin": r.byte_text().decode("latin-1")})
        elif key == (0x13, 0x19):
            r.skip_version_block(flags)
            who = r.byte_text().decode("latin-1")
            self._post({"kind": "auth_request", "from": who,
                        "reason": r.word_text().decode("utf-8", errors="replace")})
        elif key == (0x13, 0x1B):
            r.skip_version_block(flags)
            who = r.byte_text().decode("latin-1")
            granted = r.u8() == 1
            self._post({"kind": "auth_reply", "from": who, "granted": granted,
                        "reason": r.word_text().decode(self.codepage, errors="replace")})
        elif key == (0x13, 0x1C):
            r.skip_version_block(flags)
            self._post({"kind": "added_you", "from": r.byte_text().decode("latin-1")})
        elif key == (0x13, 0x06):
            self._post({"kind": "ssi", "items": self._parse_ssi(r, flags)})
        elif key == (0x13, 0x0E):
            r.skip_version_block(flags)
            codes = []
            while r.remaining() >= 2:
                codes.append(r.u16())
            self._post({"kind": "ssi_result", "codes": codes, "reqid": reqid})
        elif key == (0x15, 0x03):
            self._on_meta(r, flags)
        else:
            self._post({"kind": "snac", "family": fam, "subtype": sub, "flags": flags,
                        "reqid": reqid, "data": data})

    def _on_message(self, r):
        cookie = r.take(8)
        channel = r.u16()
        sender = r.byte_text().decode("latin-1")
        r.u16()
        r.tlvs(r.u16())
        for t, v in r.tlvs():
            if channel == 1 and t == 0x0002:
                parsed = wire.parse_channel1_text(v)
                if parsed is not None:
                    charset, raw = parsed
                    self._post({"kind": "message", "from": sender, "channel": 1,
                                "charset": charset, "raw": raw, "cookie": cookie,
                                "text": wire.decode_text(charset, raw, self.codepage)})
            elif channel == 2 and t == 0x0005:
                req, mtype, mflags, raw = wire.parse_channel2(v)
                if raw is None or req != 0:
                    continue
                self._ack_channel2(cookie, sender, v)
                try:
                    text = raw.decode("utf-8")
                except UnicodeDecodeError:
                    text = raw.decode(self.codepage, errors="replace")
                self._post({"kind": "message", "from": sender, "channel": 2, "type": mtype,
                            "raw": raw, "cookie": cookie, "text": text})
            elif channel == 4 and t == 0x0005:
                _uin, mtype, mflags, raw = wire.parse_channel4(v)
                self._post({"kind": "message", "from": sender, "channel": 4, "type": mtype,
                            "flags": mflags, "raw": raw, "cookie": cookie,
                            "text": raw.decode(self.codepage, errors="replace")})

    def _ack_channel2(self, cookie, sender, rendezvous):
        r = wire.Reader(rendezvous, 2 + 8 + 16)
        for t, v in r.tlvs():
            if t == 0x2711 and len(v) >= 47:
                self.bos.send_snac(0x04, 0x0B, cookie + u16(2) + byte_text(sender) + u16(3)
                                   + v[:47] + bytes(4) + b"\x01\x00\x00" + bytes(4)
                                   + b"\xff\xff\xff\x00")
                return

    def _on_meta(self, r, flags):
        t, v = r.tlv()
        if t != 0x0001:
            return
        m = wire.Reader(v)
        m.le16()
        m.le32()
        mtype, seq = m.le16(), m.le16()
        if mtype == 0x0041:
            sender = m.le32()
            year = m.le16()
            month, day, hour, minute = m.u8(), m.u8(), m.u8(), m.u8()
            mt, mf = m.u8(), m.u8()
            raw = m.ztext_le()
            self._post({"kind": "offline_message", "from": str(sender), "type": mt,
                        "flags": mf, "when": (year, month, day, hour, minute), "raw": raw,
                        "text": raw.decode(self.codepage, errors="replace")})
        elif mtype == 0x0042:
            self._post({"kind": "offline_done"})
            if self.auto_ack_offline:
                self.ack_offline()
        else:
            sub = m.le16() if mtype == 0x07DA else None
            self._post({"kind": "meta", "type": mtype, "seq": seq, "subtype": sub,
                        "data": m.rest(), "more": bool(flags & 1)})

    @staticmethod
    def _parse_ssi(r, flags):
        r.skip_version_block(flags)
        r.u8()
        items = []
        for _ in range(r.u16()):
            name = r.word_text().decode("utf-8", errors="replace")
            gid, iid, itype = r.u16(), r.u16(), r.u16()
            t = wire.tlv_dict(wire.Reader(r.word_text()).tlvs())
            items.append({"name": name, "gid": gid, "iid": iid, "type": itype,
                          "nick": t.get(0x0131, b"").decode("utf-8", errors="replace"),
                          "pending": 0x0066 in t})
        return items

    # ---- waiting --------------------------------------------------------------------------------

    def wait_for(self, kind=None, timeout=None, predicate=None, **fields):
        """Take the first unconsumed event of `kind` whose fields match; None on timeout."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self.cv:
            while True:
                for i, e in enumerate(self.events):
                    if kind is not None and e["kind"] != kind:
                        continue
                    if any(e.get(k) != v for k, v in fields.items()):
                        continue
                    if predicate is not None and not predicate(e):
                        continue
                    return self.events.pop(i)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cv.wait(left)

    def receive(self, timeout=None, **fields):
        """Text of the next incoming message (None on timeout)."""
        e = self.wait_for("message", timeout, **fields)
        return None if e is None else e["text"]

    def drain(self, kind=None):
        with self.cv:
            taken = [e for e in self.events if kind is None or e["kind"] == kind]
            self.events = [e for e in self.events if e not in taken]
            return taken

    # ---- outgoing -------------------------------------------------------------------------------

    def send(self, to, text, charset="ascii", channel=1, ack=True, store=True):
        """Send a message; returns its 8-byte cookie. `charset` "ascii" sends the text in the
        client's code page (as ordinary ICQ clients do), "ucs2" as big-endian UCS-2."""
        cookie = u32(0) + u32(random.randrange(0, 0xFFFFAA))
        if isinstance(text, bytes):
            raw = text
        elif channel == 2:
            raw = text.encode("utf-8")
        elif charset == "ucs2":
            raw = text.encode("utf-16-be")
        else:
            raw = text.encode(self.codepage, errors="replace")
        if channel == 1:
            cs = wire.CHARSET_UCS2 if charset == "ucs2" else wire.CHARSET_ASCII
            body = wire.channel1_message_tlv(raw, cs)
        elif channel == 2:
            body = wire.channel2_rendezvous_tlv(cookie, random.randrange(1, 0xFFFF), 1, raw)
        else:
            body = wire.channel4_tlv(int(self.uin), 1, raw)
        body += (tlv(0x0003) if ack else b"") + (tlv(0x0006) if store else b"")
        self.bos.send_snac(0x04, 0x06, cookie + u16(channel) + byte_text(str(to)) + body)
        return cookie

    def send_typing(self, to, kind=2):
        self.bos.send_snac(0x04, 0x14, bytes(8) + u16(1) + byte_text(str(to)) + u16(kind))

    def add_buddy(self, uin):
        self.bos.send_snac(0x03, 0x04, byte_text(str(uin)))

    def add_ssi_contact(self, uin, nick="", gid=1, iid=None, pending=False):
        """Store a contact in the server-side list (the other account sees "you were added")."""
        iid = random.randrange(1, 0x7FFF) if iid is None else iid
        block = (tlv(0x0131, nick.encode("utf-8")) if nick else b"") + \
            (tlv(0x0066) if pending else b"")
        self.bos.send_snac(0x13, 0x08, wire.word_text(str(uin).encode()) + u16(gid) + u16(iid)
                           + u16(0) + wire.word_text(block), reqid=8)

    def auth_request(self, uin, reason=""):
        self.bos.send_snac(0x13, 0x18, byte_text(str(uin))
                           + wire.word_text(reason.encode("utf-8")) + u16(0))

    def auth_reply(self, uin, granted=True, reason=""):
        self.bos.send_snac(0x13, 0x1A, byte_text(str(uin)) + bytes([1 if granted else 0])
                           + wire.word_text(b"" if granted else reason.encode(self.codepage))
                           + u16(0))

    def set_status(self, status):
        self.status = status
        self.bos.send_snac(0x01, 0x1E, self._status_tlvs())

    def _status_tlvs(self):
        """The status, with the direct-connection block when the client has one."""
        dc = tlv(0x000C, self.dc_info) if self.dc_info is not None else b""
        return wire.tlv32(0x0006, self.status) + dc

    def meta_request(self, mtype, data=b""):
        """Send an ICQ meta request; returns its sequence number."""
        seq = self.meta_seq
        self.meta_seq = (self.meta_seq + 1) & 0xFFFF
        self.bos.send_snac(0x15, 0x02, meta_block(int(self.uin), mtype, seq, data),
                           reqid=0x00010002)
        return seq

    def info_request(self, subtype, target):
        return self.meta_request(0x07D0, le16(subtype) + wire.le32(int(target)))

    def request_offline(self):
        return self.meta_request(0x003C)

    def ack_offline(self):
        self.meta_seq = 2
        return self.meta_request(0x003E)

    def send_snac(self, family, subtype, data=b"", flags=0, reqid=0):
        self.bos.send_snac(family, subtype, data, flags, reqid)

    def logoff(self):
        """Sign off with a channel-4 frame and close."""
        try:
            self.bos.send(4, b"")
        except OSError:
            pass
        self.close()

    def close(self):
        if self.bos is not None:
            self.bos.close()
        if self.reader is not None and self.reader is not threading.current_thread():
            self.reader.join(2.0)

    def __enter__(self):
        return self.login()

    def __exit__(self, *exc):
        self.close()


# ---- interactive prompt ---------------------------------------------------------------------------

def _demo_password(uin):
    try:
        from oscar_server.accounts import DEMO_ACCOUNTS
    except ImportError:
        return None
    for a in DEMO_ACCOUNTS:
        if a["uin"] == str(uin):
            return a["password"]
    return None


def account_from_args(args, prog):
    """(host, port, password) from --server, --uin and --password; None after an error line."""
    server = _host_port(args.server, 5190)
    if server is None:
        print(f"{prog}: bad --server {args.server!r} (HOST:PORT)", file=sys.stderr)
        return None
    password = args.password or os.environ.get("MEMBER_PASSWORD") or _demo_password(args.uin)
    if password is None:
        print(f"{prog}: no password (use --password or MEMBER_PASSWORD)", file=sys.stderr)
        return None
    return server[0], server[1], password


def _printer(client, peer_hint):
    # On a terminal, overwrite the prompt line; in a pipe, just start the line.
    cr = "\r\x1b[K" if sys.stdout.isatty() else ""
    while True:
        e = client.wait_for(None, timeout=0.5)
        if e is None:
            if client.closed.is_set():
                return
            continue
        kind = e["kind"]
        if kind in ("message", "offline_message"):
            tag = "" if kind == "message" else "(offline) "
            for line in e["text"].replace("\r\n", "\n").split("\n"):
                print(f"{cr}[{e['from']}] {tag}{line}")
        elif kind == "kicked":
            print(f"{cr}*** the server disconnected us (code {e['code']})")
        elif kind == "disconnected":
            print(f"{cr}*** connection closed (press Enter to leave)")
            return
        elif kind == "icbm_error":
            print(f"{cr}*** message not delivered (error 0x{e['code']:04X})")
        elif kind == "auth_request":
            client.auth_reply(e["from"], True)
            print(f"{cr}*** {e['from']} asked for authorization: granted")
        elif kind == "online" and e["uin"] == peer_hint():
            print(f"{cr}*** {e['uin']} is online")
        elif kind == "offline" and e["uin"] == peer_hint():
            print(f"{cr}*** {e['uin']} went offline")
        else:
            continue
        print("> ", end="", flush=True)


def _host_port(text, default_port):
    """(host, port) of HOST[:PORT]; None when the port is not one."""
    host, sep, port = text.rpartition(":")
    if not sep:
        host, port = text, str(default_port)
    if not port.isdigit() or not 0 < int(port) < 65536:
        return None
    return host or "127.0.0.1", int(port)


def main(argv=None):
    p = argparse.ArgumentParser(description="Member client prompt for the local ICQ server.")
    p.add_argument("--server", default="127.0.0.1:5190", help="login server HOST:PORT")
    p.add_argument("--uin", required=True)
    p.add_argument("--password", help="password (default: $MEMBER_PASSWORD or the demo table)")
    p.add_argument("--to", help="UIN the lines go to (the bot)")
    p.add_argument("--md5", action="store_true", help="MD5 sign-on instead of the roasted one")
    p.add_argument("--ucs2", action="store_true", help="send lines as UCS-2 instead of cp1251")
    p.add_argument("--gateway", metavar="HOST:PORT",
                   help="reach the server through this HTTP gateway (tools/oscar_gateway.py)")
    args = p.parse_args(argv)
    account = account_from_args(args, "member_client")
    gateway = _host_port(args.gateway, 80) if args.gateway else None
    if account is None or (args.gateway and gateway is None):
        if account is not None:
            print(f"member_client: bad --gateway {args.gateway!r} (HOST:PORT)", file=sys.stderr)
        return 2
    host, port, password = account
    client = MemberClient(host, port, args.uin, password, md5=args.md5,
                          contacts=[args.to] if args.to else [], gateway=gateway)
    try:
        client.login()
    except (LoginError, OSError) as e:
        print(f"member_client: login failed: {e}", file=sys.stderr)
        return 1
    state = {"to": args.to, "ucs2": args.ucs2}
    print(f"Logged in as {args.uin}." + (f" Lines go to {args.to}." if args.to else ""))
    print("Type a line and press Enter. '::to UIN' changes the peer, '::quit' or Ctrl-D ends.")
    threading.Thread(target=_printer, args=(client, lambda: state["to"]), daemon=True).start()
    try:
        while not client.closed.is_set():
            try:
                line = input("> ")
            except EOFError:
                break
            if line.startswith("::"):
                cmd, _, arg = line[2:].partition(" ")
                if cmd == "quit":
                    break
                if cmd == "to" and arg.strip().isdigit():
                    state["to"] = arg.strip()
                    client.add_buddy(state["to"])
                    print(f"Lines now go to {state['to']}.")
                elif cmd == "ucs2":
                    state["ucs2"] = arg.strip() != "off"
                else:
                    print("Commands: ::to UIN, ::ucs2 on|off, ::quit")
                continue
            if not line:
                continue
            if not state["to"]:
                print("No peer: use '::to UIN' first.")
                continue
            client.send(state["to"], line, charset="ucs2" if state["ucs2"] else "ascii")
    except KeyboardInterrupt:
        print()
    finally:
        client.logoff()
    return 0


if __name__ == "__main__":
    sys.exit(main())
