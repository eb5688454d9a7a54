"""The local OSCAR test server: login server, BOS server, avatar service and control socket.

One thread runs a selector loop over every listening and connected socket, so all protocol
state lives on that thread and needs no locks. Other threads (in-process tests) reach it through
`call`, which runs a function on the loop and waits for its result; the frame log is the one
structure also read from outside, under `_log_cv`.
"""

import collections
import hashlib
import heapq
import hmac
import json
import os
import random
import selectors
import socket
import sys
import threading
import time
import traceback

from . import wire
from .accounts import Account
from .wire import (byte_text, le16, le32, meta_block, snac, tlv, tlv16, tlv32, u8, u16, u32,
                   version_block, ztext_le)

DEFAULT_OPTIONS = {
    # Send SNAC(01,13) after SNAC(01,18); off plays a server that never sends it.
    "motd": True,
    # Server kinds ("login", "bos", "avatar") that accept connections and never send anything.
    "silent": [],
    # Data of the login server's channel-1 hello, as hex.
    "hello": "00000001",
    # Refuse every sign-on with this error code (None: decide per account).
    "login_error": None,
    # Send these TLVs (hex) as the login reply instead of the computed one.
    "login_reply": None,
    # BOS address text in a good login reply (None: 127.0.0.1 and the BOS port).
    "bos_address": None,
    # SNACs ("ff,ss", hex) the BOS server never answers, and those it answers by closing.
    "ignore": [],
    "close_on": [],
    # Server acknowledgement SNAC(04,0C): "tlv3" when the message carries an empty TLV(0x0003),
    # "always", or "never".
    "ack": "tlv3",
    # Store channel-1 and channel-4 messages that carry TLV(0x0006) for offline accounts.
    "store_offline": True,
    # Deliver stored messages with SNAC(15,03) when the account's client is ready.
    "push_offline": True,
    # Send the server-side list SNAC(13,06) when a client activates it with SNAC(13,07).
    "push_ssi": True,
    # Answer SNAC(01,04) for family 0x0010 with a redirect to the avatar service.
    "avatar_service": True,
    # Address text in SNAC(01,05) (None: 127.0.0.1 and the avatar port).
    "redirect_address": None,
    # Seconds a login cookie stays valid.
    "cookie_ttl": 60,
}

FAMILIES_BOS = [0x0001, 0x0002, 0x0003, 0x0004, 0x0006, 0x0009, 0x000A, 0x000B, 0x0013,
                0x0015, 0x0022]
FAMILY_VERSIONS = {0x0001: 4, 0x0013: 4, 0x0002: 1, 0x0003: 1, 0x0004: 1, 0x0006: 1,
                   0x0009: 1, 0x000A: 1, 0x000B: 1, 0x0015: 1, 0x0022: 1, 0x0010: 1}
FAMILIES_AVATAR = [0x0001, 0x0010]

ERR_BAD_PASSWORD = 0x05
ERR_UNKNOWN_ACCOUNT = 0x07
ERR_ICBM_NOT_LOGGED_IN = 0x0004
ERR_SERVICE_UNAVAILABLE = 0x0005
KICK_OTHER_LOCATION = 0x0001

LINGER_SECONDS = 2.0
LOG_LIMIT = 200000
MAX_CONTROL_LINE = 1 << 20
USER_CLASS_ICQ = 0x0050

STATUS_INVISIBLE = 0x0100


def _hexs(b: bytes) -> str:
    return b.hex()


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
        self.linger_deadline = None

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
        self.linger_deadline = time.monotonic() + LINGER_SECONDS
        self.server._add_timer(LINGER_SECONDS, self._linger_expired)

    def _linger_expired(self):
        if not self.closed:
            self.drop()

    def _update_interest(self):
        if self.closed:
            return
        mask = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.wbuf else 0)
        try:
            self.server._sel.modify(self.sock, mask, self)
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
        self.peer = None
        try:
            self.peer = "%s:%d" % sock.getpeername()[:2]
        except OSError:
            pass

    def silent(self):
        return self.kind in self.server.options["silent"]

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
            self.server._event("malformed", self, reason=str(e), hex=_hexs(bytes(self.stream.buf[:64])))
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
                self.server._event("malformed", self, reason=str(e), hex=_hexs(raw[:64]))
            except Exception as e:  # a fault in a handler drops the frame, never the server
                self.server._event("error", self, reason=f"{type(e).__name__}: {e}",
                                   trace=traceback.format_exc(limit=4))

    def on_frame(self, channel, body):
        pass

    def on_connect(self):
        pass

    def describe(self):
        return {"session": self.id, "server": self.kind, "uin": self.uin, "peer": self.peer}


# ---------------------------------------------------------------------------------------------
# Login server

class LoginSession(Session):
    def __init__(self, server, sock):
        super().__init__(server, sock, "login")
        self.md5_key = None

    def on_connect(self):
        if not self.silent():
            self.send_flap(1, bytes.fromhex(self.server.options["hello"]))

    def on_frame(self, channel, body):
        if channel == 1:
            if len(body) > 4:
                self._password_login(wire.Reader(body, 4).tlvs())
        elif channel == 2:
            fam, sub, _flags, reqid, data = wire.parse_snac(body)
            if (fam, sub) == (0x17, 0x06):
                self._md5_key_request(reqid, wire.tlv_dict(wire.Reader(data).tlvs()))
            elif (fam, sub) == (0x17, 0x02):
                self._md5_login(reqid, wire.Reader(data).tlvs())
        elif channel == 4:
            self.close()

    def _password_login(self, tlvs):
        t = wire.tlv_dict(tlvs)
        uin = t.get(0x0001, b"").decode("latin-1")
        roasted = t.get(0x0002, b"")
        self.uin = uin

        def check(acc):
            return hmac.compare_digest(wire.roast(acc.password_bytes()), roasted)

        self.send_flap(4, self.server._login_reply(self, uin, check, "roasted"))

    def _md5_key_request(self, reqid, t):
        self.uin = t.get(0x0001, b"").decode("latin-1")
        self.md5_key = str(random.randrange(10**9, 10**10)).encode()
        self.send_snac(0x17, 0x07, u16(len(self.md5_key)) + self.md5_key, reqid=reqid)

    def _md5_login(self, reqid, tlvs):
        t = wire.tlv_dict(tlvs)
        uin = t.get(0x0001, b"").decode("latin-1")
        digest = t.get(0x0025, b"")
        newer_form = 0x004C in t
        key = self.md5_key

        def check(acc):
            if key is None or uin != self.uin:
                return False
            newer, older = wire.md5_login_digests(key, acc.password_bytes())
            return hmac.compare_digest(newer if newer_form else older, digest)

        self.send_snac(0x17, 0x03, self.server._login_reply(self, uin, check, "md5"),
                       reqid=reqid)


# ---------------------------------------------------------------------------------------------
# BOS server

class BosSession(Session):
    def __init__(self, server, sock):
        super().__init__(server, sock, "bos")
        self.account = None
        self.online = False          # client ready received: visible to others
        self.status = 0
        self.dc_info = None
        self.caps = b""
        self.items = b""             # TLV(0x001D) items the client set (note, mood)
        self.idle = 0
        self.signon = int(time.time())
        self.buddies = []
        self.visible = set()
        self.invisible = set()
        self.ssi_active = False
        self.seen_online = set()     # accounts this client was told are online

    def on_connect(self):
        if not self.silent():
            self.send_flap(1, u32(1))

    def on_frame(self, channel, body):
        if channel == 1:
            if self.account is None and len(body) > 4:
                self._cookie_login(wire.tlv_dict(wire.Reader(body, 4).tlvs()))
        elif channel == 2:
            fam, sub, flags, reqid, data = wire.parse_snac(body)
            if self.account is None:
                self.server._event("unexpected", self, reason="SNAC before sign-on")
                return
            key = "%02x,%02x" % (fam, sub)
            opts = self.server.options
            if key in opts["close_on"]:
                self.server._event("close_on", self, snac=key)
                self.close()
                return
            if key in opts["ignore"]:
                return
            handler = BOS_HANDLERS.get((fam, sub))
            if handler is None:
                self.server._event("unhandled", self, snac=key)
                return
            handler(self, reqid, wire.Reader(data), flags)
        elif channel == 4:
            self.close()

    def _cookie_login(self, t):
        cookie = t.get(0x0006, b"")
        uin = self.server._take_cookie(self.server._cookies, cookie)
        if uin is None:
            self.server._event("bad_cookie", self)
            self.close()
            return
        old = self.server.bos_session(uin)
        if old is not None and old is not self:
            self.server._kick(old, KICK_OTHER_LOCATION)
        self.uin = uin
        self.account = self.server.accounts[uin]
        self.server._event("signed_on", self)
        self.send_snac(0x01, 0x03, b"".join(u16(f) for f in FAMILIES_BOS))

    def ended(self):
        if self.online:
            self.online = False
            self.server._event("offline", self)
            self.server._presence_changed(self)

    # -- presence helpers ---------------------------------------------------------------------

    def can_see(self, other: "BosSession") -> bool:
        """Whether this client may see `other` online."""
        if not other.online:
            return False
        if other.status & STATUS_INVISIBLE:
            return self.uin in other.visible
        return self.uin not in other.invisible

    def watches(self, uin: str) -> bool:
        if uin in self.buddies:
            return True
        if self.ssi_active:
            return any(int(i.get("type", 0)) == 0 and str(i.get("name")) == uin
                       for i in self.account.ssi)
        return False


def _snac_handler(fam, sub):
    def deco(fn):
        BOS_HANDLERS[(fam, sub)] = fn
        return fn
    return deco


BOS_HANDLERS = {}


@_snac_handler(0x01, 0x17)
def _family_versions(s, reqid, r, flags):
    pairs = []
    while r.remaining() >= 4:
        fam, ver = r.u16(), r.u16()
        if fam in FAMILY_VERSIONS:
            pairs.append(u16(fam) + u16(FAMILY_VERSIONS[fam]))
    s.send_snac(0x01, 0x18, b"".join(pairs), reqid=reqid)
    if s.server.options["motd"]:
        s.send_snac(0x01, 0x13, u16(0x0004) + tlv(0x000B, b"Velmora test server"))


def _rate_info() -> bytes:
    """Five rate classes, every SNAC in class 1."""
    out = u16(5)
    for cls in range(1, 6):
        out += (u16(cls) + u32(80) + u32(2500) + u32(2000) + u32(1500) + u32(800)
                + u32(5000) + u32(6000) + u32(0) + u8(0))
    pairs = [(f, s) for f in FAMILIES_BOS + [0x0010] for s in range(0, 0x22)]
    out += u16(1) + u16(len(pairs)) + b"".join(u16(f) + u16(s) for f, s in pairs)
    for cls in range(2, 6):
        out += u16(cls) + u16(0)
    return out


@_snac_handler(0x01, 0x06)
def _rate_request(s, reqid, r, flags):
    s.send_snac(0x01, 0x07, _rate_info(), reqid=reqid)


@_snac_handler(0x01, 0x08)
def _rate_ack(s, reqid, r, flags):
    pass


@_snac_handler(0x01, 0x0E)
def _self_info(s, reqid, r, flags):
    s.send_snac(0x01, 0x0F, s.server._user_info(s), reqid=reqid)


@_snac_handler(0x01, 0x11)
def _idle(s, reqid, r, flags):
    s.idle = r.u32()
    if s.online:
        s.server._presence_changed(s)


@_snac_handler(0x01, 0x1E)
def _set_status(s, reqid, r, flags):
    for t, v in r.tlvs():
        if t == 0x0006 and len(v) == 4:
            s.status = int.from_bytes(v, "big")
        elif t == 0x000C:
            s.dc_info = v
        elif t == 0x001D:
            s.items = v
    if s.online:
        s.server._presence_changed(s)


@_snac_handler(0x01, 0x02)
def _client_ready(s, reqid, r, flags):
    if s.online:
        return
    s.online = True
    s.server._event("online", s)
    s.server._presence_changed(s)
    s.server._announce_buddies(s)
    s.server._deliver_pending(s)
    if s.server.options["push_offline"] and s.server.offline.get(s.uin):
        s.server._send_offline(s, seq=2)


@_snac_handler(0x01, 0x04)
def _service_request(s, reqid, r, flags):
    family = r.u16()
    srv = s.server
    if family != 0x0010 or not srv.options["avatar_service"]:
        s.send_snac(0x01, 0x01, u16(ERR_SERVICE_UNAVAILABLE), reqid=reqid)
        return
    cookie = os.urandom(32)
    srv._service_cookies[cookie] = (s.uin, time.monotonic() + srv.options["cookie_ttl"])
    addr = srv.options["redirect_address"] or f"{srv.host}:{srv.ports['avatar']}"
    body = (version_block(1) + tlv16(0x000D, 0x0010) + tlv(0x0005, addr.encode())
            + tlv(0x0006, cookie))
    s.send_snac(0x01, 0x05, body, flags=wire.SNAC_FLAG_VERSION_BLOCK, reqid=reqid)


@_snac_handler(0x02, 0x02)
def _location_rights(s, reqid, r, flags):
    s.send_snac(0x02, 0x03, tlv16(0x0001, 0x0400) + tlv16(0x0002, 0x0010) + tlv16(0x0005, 0x0080),
                reqid=reqid)


@_snac_handler(0x02, 0x04)
def _set_location(s, reqid, r, flags):
    for t, v in r.tlvs():
        if t == 0x0005:
            s.caps = v
    if s.online:
        s.server._presence_changed(s)


@_snac_handler(0x03, 0x02)
def _buddy_rights(s, reqid, r, flags):
    s.send_snac(0x03, 0x03, tlv16(0x0001, 0x0258) + tlv16(0x0002, 0x03E8)
                + tlv16(0x0003, 0x0200), reqid=reqid)


@_snac_handler(0x03, 0x04)
def _add_buddies(s, reqid, r, flags):
    added = []
    while r.remaining() > 0:
        uin = r.byte_text().decode("latin-1")
        if uin and uin not in s.buddies:
            s.buddies.append(uin)
            added.append(uin)
    for uin in added:
        other = s.server.bos_session(uin)
        if other is not None and s.can_see(other):
            s.server._notify_online(s, other)


@_snac_handler(0x03, 0x05)
def _remove_buddies(s, reqid, r, flags):
    while r.remaining() > 0:
        uin = r.byte_text().decode("latin-1")
        if uin in s.buddies:
            s.buddies.remove(uin)
        s.seen_online.discard(uin)


@_snac_handler(0x04, 0x02)
def _icbm_params_set(s, reqid, r, flags):
    pass


@_snac_handler(0x04, 0x04)
def _icbm_params(s, reqid, r, flags):
    s.send_snac(0x04, 0x05, u16(2) + u32(3) + u16(512) + u16(999) + u16(999) + u32(0),
                reqid=reqid)


@_snac_handler(0x04, 0x06)
def _message(s, reqid, r, flags):
    s.server._route_message(s, reqid, r)


@_snac_handler(0x04, 0x0B)
def _peer_ack(s, reqid, r, flags):
    cookie = r.take(8)
    channel = r.u16()
    to = r.byte_text().decode("latin-1")
    rest = r.rest()
    target = s.server.bos_session(to)
    if target is not None and target.online:
        target.send_snac(0x04, 0x0B, cookie + u16(channel) + byte_text(s.uin) + rest)


@_snac_handler(0x04, 0x14)
def _typing(s, reqid, r, flags):
    head = r.take(10)
    to = r.byte_text().decode("latin-1")
    kind = r.u16()
    target = s.server.bos_session(to)
    if target is not None and target.online:
        target.send_snac(0x04, 0x14, head + byte_text(s.uin) + u16(kind))


@_snac_handler(0x09, 0x02)
def _privacy_rights(s, reqid, r, flags):
    s.send_snac(0x09, 0x03, tlv16(0x0001, 0x00A0) + tlv16(0x0002, 0x00A0), reqid=reqid)


def _uin_list(r):
    out = []
    while r.remaining() > 0:
        out.append(r.byte_text().decode("latin-1"))
    return out


def _privacy_handler(attr, add):
    def handler(s, reqid, r, flags):
        target = getattr(s, attr)
        for uin in _uin_list(r):
            (target.add if add else target.discard)(uin)
        if s.online:
            s.server._presence_changed(s)
    return handler


BOS_HANDLERS[(0x09, 0x05)] = _privacy_handler("visible", True)
BOS_HANDLERS[(0x09, 0x06)] = _privacy_handler("visible", False)
BOS_HANDLERS[(0x09, 0x07)] = _privacy_handler("invisible", True)
BOS_HANDLERS[(0x09, 0x08)] = _privacy_handler("invisible", False)


@_snac_handler(0x13, 0x02)
def _ssi_rights(s, reqid, r, flags):
    limits = b"".join(u16(n) for n in (1000, 100, 200, 200, 1, 1, 50, 0, 0, 0, 0, 0, 0, 0, 1))
    s.send_snac(0x13, 0x03, tlv(0x0004, limits) + tlv16(0x0002, 0x00FE)
                + tlv16(0x0003, 0x01FC), reqid=reqid)


@_snac_handler(0x13, 0x04)
def _ssi_request(s, reqid, r, flags):
    s.server._send_ssi(s, reqid)


BOS_HANDLERS[(0x13, 0x05)] = _ssi_request


@_snac_handler(0x13, 0x07)
def _ssi_activate(s, reqid, r, flags):
    s.ssi_active = True
    if s.server.options["push_ssi"] and s.account.ssi:
        s.server._send_ssi(s, 0)
    s.server._announce_buddies(s)


def _ssi_edit(kind):
    def handler(s, reqid, r, flags):
        r.skip_version_block(flags)
        codes = []
        while r.remaining() > 0:
            name = r.word_text()
            gid, iid, itype = r.u16(), r.u16(), r.u16()
            block = r.word_text()
            codes.append(s.server._ssi_apply(s, kind, name, gid, iid, itype, block))
        s.send_snac(0x13, 0x0E, version_block(4) + b"".join(u16(c) for c in codes),
                    flags=wire.SNAC_FLAG_VERSION_BLOCK, reqid=reqid)
    return handler


BOS_HANDLERS[(0x13, 0x08)] = _ssi_edit("add")
BOS_HANDLERS[(0x13, 0x09)] = _ssi_edit("update")
BOS_HANDLERS[(0x13, 0x0A)] = _ssi_edit("delete")
BOS_HANDLERS[(0x13, 0x11)] = lambda s, reqid, r, flags: None
BOS_HANDLERS[(0x13, 0x12)] = lambda s, reqid, r, flags: None


@_snac_handler(0x13, 0x18)
def _auth_request(s, reqid, r, flags):
    r.skip_version_block(flags)
    to = r.byte_text().decode("latin-1")
    reason = r.word_text()
    s.server.system_snac(to, 0x13, 0x19, byte_text(s.uin) + wire.word_text(reason) + u16(0))


@_snac_handler(0x13, 0x1A)
def _auth_reply(s, reqid, r, flags):
    r.skip_version_block(flags)
    to = r.byte_text().decode("latin-1")
    granted = r.u8()
    reason = r.word_text()
    s.server.system_snac(to, 0x13, 0x1B, byte_text(s.uin) + u8(granted)
                         + wire.word_text(reason) + u16(0))


@_snac_handler(0x13, 0x14)
def _future_auth(s, reqid, r, flags):
    pass


@_snac_handler(0x15, 0x02)
def _meta_request(s, reqid, r, flags):
    s.server._meta_request(s, reqid, r)


# ---------------------------------------------------------------------------------------------
# Avatar service

class AvatarSession(Session):
    def __init__(self, server, sock):
        super().__init__(server, sock, "avatar")
        self.ready = False

    def on_connect(self):
        if not self.silent():
            # The service hello carries the maximum frame size after the FLAP version.
            self.send_flap(1, u32(1) + tlv32(0x8003, 0x00100000))

    def on_frame(self, channel, body):
        srv = self.server
        if channel == 1:
            if self.uin is None and len(body) > 4:
                cookie = wire.tlv_dict(wire.Reader(body, 4).tlvs()).get(0x0006, b"")
                uin = srv._take_cookie(srv._service_cookies, cookie)
                if uin is None:
                    srv._event("bad_cookie", self)
                    self.close()
                    return
                self.uin = uin
                srv._event("signed_on", self)
                self.send_snac(0x01, 0x03, b"".join(u16(f) for f in FAMILIES_AVATAR))
            return
        if channel == 4:
            self.close()
            return
        if channel != 2:
            return
        fam, sub, _flags, reqid, data = wire.parse_snac(body)
        if self.uin is None:
            return
        r = wire.Reader(data)
        key = "%02x,%02x" % (fam, sub)
        if key in srv.options["ignore"]:
            return
        if (fam, sub) == (0x01, 0x17):
            pairs = b"".join(u16(f) + u16(FAMILY_VERSIONS[f]) for f in FAMILIES_AVATAR)
            self.send_snac(0x01, 0x18, pairs, reqid=reqid)
        elif (fam, sub) == (0x01, 0x06):
            self.send_snac(0x01, 0x07, _rate_info(), reqid=reqid)
        elif (fam, sub) == (0x01, 0x02):
            self.ready = True
            srv._event("service_ready", self)
        elif (fam, sub) == (0x10, 0x02):
            self._upload(reqid, r)
        elif (fam, sub) == (0x10, 0x06):
            self._request(reqid, r)
        elif (fam, sub) not in ((0x01, 0x08),):
            srv._event("unhandled", self, snac=key)

    def _upload(self, reqid, r):
        ref = r.u16()
        data = r.word_text()
        if not data or len(data) > 7168:
            self.send_snac(0x10, 0x01, u16(0x0001), reqid=reqid)
            return
        acc = self.server.accounts[self.uin]
        acc.avatar = data
        digest = self.server._avatar_hash(acc)
        self.send_snac(0x10, 0x03, u16(ref) + u16(1) + u8(16) + digest, reqid=reqid)
        bos = self.server.bos_session(self.uin)
        if bos is not None:
            bos.send_snac(0x01, 0x21, version_block(1) + u16(1) + u8(1) + u8(16) + digest,
                          flags=wire.SNAC_FLAG_VERSION_BLOCK)
            if bos.online:
                self.server._presence_changed(bos)

    def _request(self, reqid, r):
        uin = r.byte_text().decode("latin-1")
        acc = self.server.accounts.get(uin)
        data = acc.avatar if acc is not None else b""
        digest = self.server._avatar_hash(acc) if data else b""
        item = u16(1) + u8(1) + byte_text(digest)
        self.send_snac(0x10, 0x07, byte_text(uin) + item + u8(0) + item + wire.word_text(data),
                       reqid=reqid)


# ---------------------------------------------------------------------------------------------
# Control socket

class ControlConn(Conn):
    """Line-based JSON requests and replies (see tools/README.md)."""

    def __init__(self, server, sock):
        super().__init__(server, sock, "control")
        self.rbuf = bytearray()
        self.waiting = None          # a pending "wait" request

    def on_data(self, data):
        self.rbuf += data
        if len(self.rbuf) > MAX_CONTROL_LINE and b"\n" not in self.rbuf:
            self.reply({"ok": False, "error": "request line too long"})
            self.close()
            return
        self.process()

    def process(self):
        while self.waiting is None and not self.closing:
            nl = self.rbuf.find(b"\n")
            if nl < 0:
                return
            line = bytes(self.rbuf[:nl]).strip()
            del self.rbuf[:nl + 1]
            if not line:
                continue
            try:
                req = json.loads(line.decode("utf-8"))
                if not isinstance(req, dict):
                    raise ValueError("a request is a JSON object")
            except ValueError as e:
                self.reply({"ok": False, "error": f"bad request: {e}"})
                continue
            if req.get("cmd") == "wait":
                self.server._start_wait(self, req)
            else:
                self.reply(self.server.execute(req))

    def reply(self, obj):
        self.write(json.dumps(obj, ensure_ascii=True).encode() + b"\n")

    def ended(self):
        self.waiting = None


# ---------------------------------------------------------------------------------------------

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


class OscarServer:
    """The whole test server. `start()` binds the ports and runs the loop in a thread;
    `serve_forever()` runs it on the calling thread; `stop()` ends it and closes every socket."""

    def __init__(self, accounts=(), options=None, host="127.0.0.1", ports=None, verbose=False):
        self.host = host
        self.accounts = {}
        for a in accounts:
            self.add_account(a)
        self.options = json.loads(json.dumps(DEFAULT_OPTIONS))
        if options:
            self._set_options(options)
        self.requested_ports = {"login": 0, "bos": 0, "avatar": 0, "control": 0}
        self.requested_ports.update(ports or {})
        self.ports = {}
        self.verbose = verbose
        self._sel = None
        self._conns = {}
        self._listeners = []
        self._cookies = {}
        self._service_cookies = {}
        self.offline = collections.defaultdict(list)   # uin -> stored messages
        self.pending = collections.defaultdict(list)   # uin -> system SNACs for the next login
        self.meta_scripts = []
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
        self._sel = selectors.DefaultSelector()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._sel.register(self._wake_r, selectors.EVENT_READ, None)
        factories = {"login": LoginSession, "bos": BosSession, "avatar": AvatarSession,
                     "control": ControlConn}
        try:
            for kind in ("login", "bos", "avatar", "control"):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sock.bind((self.host, int(self.requested_ports.get(kind) or 0)))
                sock.listen(64)
                sock.setblocking(False)
                self.ports[kind] = sock.getsockname()[1]
                lst = Listener(self, sock, factories[kind])
                self._listeners.append(lst)
                self._sel.register(sock, selectors.EVENT_READ, lst)
        except OSError:
            self._close_all()
            raise
        return self.ports

    def start(self):
        self.bind()
        self._started = True
        self._thread = threading.Thread(target=self._run, name="oscar-server", daemon=True)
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
            print("oscar_server:", json.dumps(summary, ensure_ascii=False), file=sys.stderr,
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

    # ---- accounts, options ----------------------------------------------------------------------

    def add_account(self, acc):
        if isinstance(acc, dict):
            acc = Account.from_dict(acc)
        self.accounts[acc.uin] = acc
        return acc

    def _set_options(self, opts):
        for k, v in opts.items():
            if k not in DEFAULT_OPTIONS:
                raise ValueError(f"unknown option {k}")
            if k in ("ignore", "close_on"):
                v = ["%02x,%02x" % wire.parse_family(x) for x in (v or [])]
            if k == "silent":
                v = list(v or [])
                bad = set(v) - {"login", "bos", "avatar"}
                if bad:
                    raise ValueError(f"unknown server kinds {sorted(bad)}")
            if k == "hello":
                bytes.fromhex(v)
            if k == "login_reply" and v is not None:
                bytes.fromhex(v)
            if k == "ack" and v not in ("tlv3", "always", "never"):
                raise ValueError("ack is tlv3, always or never")
            self.options[k] = v

    def set_options(self, **opts):
        return self.call(self._set_options, opts)

    # ---- sessions -------------------------------------------------------------------------------

    def sessions(self, kind=None):
        # list() copies in one step, so other threads may call this while the loop runs.
        return [c for c in list(self._conns.values())
                if isinstance(c, Session) and not c.closing and (kind is None or c.kind == kind)]

    def bos_session(self, uin):
        uin = str(uin)
        for c in self.sessions("bos"):
            if c.uin == uin:
                return c
        return None

    def _find(self, req):
        if "session" in req:
            c = self._conns.get(int(req["session"]))
            if isinstance(c, Session) and not c.closing:
                return c
            raise LookupError(f"no session {req['session']}")
        if "uin" in req:
            kind = req.get("server", "bos")
            for c in self.sessions(kind):
                if c.uin == str(req["uin"]):
                    return c
            raise LookupError(f"no {kind} session for {req['uin']}")
        raise LookupError("name a session or a uin")

    def _take_cookie(self, table, cookie):
        entry = table.pop(cookie, None) if cookie else None
        if entry is None or entry[1] < time.monotonic() or entry[0] not in self.accounts:
            return None
        return entry[0]

    def _kick(self, session, code, url=b"http://www.icq.com/"):
        self._event("kicked", session, code=code)
        session.send_flap(4, tlv16(0x0009, code) + tlv(0x000B, url))
        session.close()

    # ---- login ----------------------------------------------------------------------------------

    def _login_reply(self, session, uin, check, method):
        opts = self.options
        if opts["login_reply"] is not None:
            self._event("login_scripted", session, login_uin=uin, method=method)
            return bytes.fromhex(opts["login_reply"])
        acc = self.accounts.get(uin)
        code = opts["login_error"]
        if code is None:
            if acc is None:
                code = ERR_UNKNOWN_ACCOUNT
            elif acc.error is not None:
                code = acc.error
            elif not check(acc):
                code = ERR_BAD_PASSWORD
        uin_b = uin.encode("latin-1")
        if code is not None:
            self._event("login_refused", session, login_uin=uin, code=code, method=method)
            return (tlv(0x0001, uin_b) + tlv(0x0004, b"http://www.icq.com/support/")
                    + tlv16(0x0008, code))
        session.uin = uin
        cookie = os.urandom(256)
        self._cookies[cookie] = (uin, time.monotonic() + opts["cookie_ttl"])
        addr = opts["bos_address"] or f"{self.host}:{self.ports['bos']}"
        self._event("login_ok", session, method=method)
        return tlv(0x0001, uin_b) + tlv(0x0005, addr.encode()) + tlv(0x0006, cookie)

    # ---- presence -------------------------------------------------------------------------------

    def _avatar_hash(self, acc):
        return hashlib.md5(acc.avatar).digest() if acc is not None and acc.avatar else b""

    def _user_info(self, s, channel=1):
        """UIN text, warning level and the user-info TLVs that describe session `s`."""
        if channel == 4:
            # Channel-4 messages carry no user-info TLVs: clients look for TLV(0x0005) right
            # after the warning level and count.
            return byte_text(s.uin) + u16(0) + u16(0)
        tlvs = [tlv16(0x0001, USER_CLASS_ICQ)]
        if s.dc_info is not None:
            # The external address only beside the direct-connection block it belongs to.
            tlvs.append(tlv(0x000C, s.dc_info))
            tlvs.append(tlv(0x000A, socket.inet_aton("127.0.0.1")))
        tlvs.append(tlv32(0x0006, s.status))
        if s.caps:
            tlvs.append(tlv(0x000D, s.caps))
        tlvs.append(tlv32(0x000F, max(0, int(time.time()) - s.signon)))
        tlvs.append(tlv32(0x0003, s.signon))
        if s.idle:
            tlvs.append(tlv16(0x0004, max(1, s.idle // 60)))
        items = b""
        digest = self._avatar_hash(s.account)
        if digest:
            items += u16(0x0001) + u8(0x01) + byte_text(digest)
        items += s.items
        if items:
            tlvs.append(tlv(0x001D, items))
        return byte_text(s.uin) + u16(0) + u16(len(tlvs)) + b"".join(tlvs)

    def _notify_online(self, watcher, who):
        watcher.seen_online.add(who.uin)
        watcher.send_snac(0x03, 0x0B, self._user_info(who))

    def _notify_offline(self, watcher, uin):
        watcher.seen_online.discard(uin)
        watcher.send_snac(0x03, 0x0C, byte_text(uin) + u16(0) + u16(1)
                          + tlv16(0x0001, USER_CLASS_ICQ))

    def _presence_changed(self, s):
        """Tell every watcher of `s` what it may now see."""
        for w in self.sessions("bos"):
            if w is s or w.account is None or not w.watches(s.uin):
                continue
            if w.can_see(s):
                self._notify_online(w, s)
            elif s.uin in w.seen_online:
                self._notify_offline(w, s.uin)

    def _announce_buddies(self, s):
        """Online notices for the contacts of `s` that it has not been told of yet."""
        for other in self.sessions("bos"):
            if other is not s and other.uin not in s.seen_online and s.watches(other.uin) \
                    and s.can_see(other):
                self._notify_online(s, other)

    # ---- messages -------------------------------------------------------------------------------

    def _route_message(self, s, reqid, r):
        cookie = r.take(8)
        channel = r.u16()
        to = r.byte_text().decode("latin-1")
        tlvs = r.tlvs()
        types = {t for t, _ in tlvs}
        want_ack = any(t == 0x0003 and not v for t, v in tlvs)
        store = 0x0006 in types
        msg_tlvs = [(t, v) for t, v in tlvs if (t == 0x0002 if channel == 1 else t == 0x0005)]
        ack = {"tlv3": want_ack, "always": True, "never": False}[self.options["ack"]]
        target = self.bos_session(to)
        if target is not None and target.online:
            body = (cookie + u16(channel) + self._user_info(s, channel=channel)
                    + b"".join(tlv(t, v) for t, v in msg_tlvs))
            target.send_snac(0x04, 0x07, body)
            self._event("delivered", s, to=to, channel=channel)
        elif (to in self.accounts and store and channel in (1, 4) and msg_tlvs
              and self.options["store_offline"]):
            mtype, flags, text = self._offline_text(channel, msg_tlvs[0][1])
            self.store_offline(to, s.uin, text, mtype=mtype, flags=flags)
        else:
            s.send_snac(0x04, 0x01, u16(ERR_ICBM_NOT_LOGGED_IN), reqid=reqid)
            self._event("undeliverable", s, to=to, channel=channel)
            return
        if ack:
            s.send_snac(0x04, 0x0C, cookie + u16(channel) + byte_text(to), reqid=reqid)

    @staticmethod
    def _offline_text(channel, value):
        if channel == 4:
            _uin, mtype, flags, text = wire.parse_channel4(value)
            return mtype, flags, text
        parsed = wire.parse_channel1_text(value)
        if parsed is None:
            return 1, 0, b""
        charset, text = parsed
        if charset == wire.CHARSET_UCS2:
            text = text.decode("utf-16-be", errors="replace").encode("cp1251", errors="replace")
        return 1, 0, text

    def store_offline(self, to, sender, text, when=None, mtype=1, flags=0):
        if isinstance(text, str):
            text = text.encode("cp1251", errors="replace")
        when = when or time.localtime()
        self.offline[str(to)].append({"from": int(sender), "when": tuple(when[:5]),
                                      "type": mtype, "flags": flags, "text": text})
        self._event("stored_offline", None, to=str(to), sender=str(sender))

    def _send_offline(self, s, seq):
        for m in self.offline.get(s.uin, []):
            y, mo, d, h, mi = m["when"]
            data = (le32(m["from"]) + le16(y) + u8(mo) + u8(d) + u8(h) + u8(mi)
                    + u8(m["type"]) + u8(m["flags"]) + ztext_le(m["text"]))
            s.send_snac(0x15, 0x03, meta_block(int(s.uin), 0x0041, seq, data), flags=1,
                        reqid=0x00010002)
        s.send_snac(0x15, 0x03, meta_block(int(s.uin), 0x0042, seq, b"\x00"),
                    reqid=0x00010002)

    def system_snac(self, to, family, subtype, body):
        """A server-list family notice with the version block, now or at the next login."""
        data = version_block(4) + body
        target = self.bos_session(to)
        if target is not None and target.online:
            target.send_snac(family, subtype, data, flags=wire.SNAC_FLAG_VERSION_BLOCK)
        elif str(to) not in self.accounts:
            self._event("undeliverable", None, to=str(to), snac="%02x,%02x" % (family, subtype))
        else:
            self.pending[str(to)].append((family, subtype, data))
            self._event("queued", None, to=str(to), snac="%02x,%02x" % (family, subtype))

    def _deliver_pending(self, s):
        for family, subtype, data in self.pending.pop(s.uin, []):
            s.send_snac(family, subtype, data, flags=wire.SNAC_FLAG_VERSION_BLOCK)

    # ---- server-side list -----------------------------------------------------------------------

    def _send_ssi(self, s, reqid):
        items = b""
        for i in s.account.ssi:
            block = b""
            if i.get("nick"):
                block += tlv(0x0131, str(i["nick"]).encode("utf-8"))
            if i.get("info"):
                block += tlv(0x013A, str(i["info"]).encode("utf-8"))
            if i.get("pending"):
                block += tlv(0x0066)
            if "tlvs" in i:
                block += bytes.fromhex(i["tlvs"])
            name = str(i.get("name", "")).encode("utf-8")
            items += (wire.word_text(name) + u16(int(i.get("gid", 0))) + u16(int(i.get("iid", 0)))
                      + u16(int(i.get("type", 0))) + wire.word_text(block))
        data = (version_block(4) + u8(0) + u16(len(s.account.ssi)) + items
                + u32(int(time.time())))
        s.send_snac(0x13, 0x06, data, flags=wire.SNAC_FLAG_VERSION_BLOCK, reqid=reqid)

    def _ssi_apply(self, s, kind, name, gid, iid, itype, block):
        items = s.account.ssi
        name_t = name.decode("utf-8", errors="replace")
        same = [i for i in items if int(i.get("gid", 0)) == gid and int(i.get("iid", 0)) == iid]
        if kind == "add":
            if same:
                return 0x000A  # already there
            item = {"name": name_t, "gid": gid, "iid": iid, "type": itype}
            t = wire.tlv_dict(wire.Reader(block).tlvs())
            if 0x0131 in t:
                item["nick"] = t[0x0131].decode("utf-8", errors="replace")
            if 0x0066 in t:
                item["pending"] = True
            items.append(item)
            if itype == 0 and name_t.isdigit() and name_t in self.accounts and name_t != s.uin:
                self.system_snac(name_t, 0x13, 0x1C, byte_text(s.uin))
            if itype == 0 and s.online:
                other = self.bos_session(name_t)
                if other is not None and s.can_see(other):
                    self._notify_online(s, other)
            return 0
        if not same:
            return 0x0002  # not found
        if kind == "delete":
            items.remove(same[0])
        else:
            same[0]["name"] = name_t
        return 0

    # ---- meta -----------------------------------------------------------------------------------

    def _meta_request(self, s, reqid, r):
        t, v = r.tlv()
        if t != 0x0001:
            return
        m = wire.Reader(v)
        m.le16()
        m.le32()
        mtype, seq = m.le16(), m.le16()
        data = m.rest()
        if mtype == 0x003C:
            self._send_offline(s, seq)
        elif mtype == 0x003E:
            n = len(self.offline.pop(s.uin, []))
            self._event("offline_acked", s, deleted=n)
        elif mtype == 0x07D0:
            sub = int.from_bytes(data[:2], "little") if len(data) >= 2 else 0
            replies = self._scripted_meta(s.uin, sub)
            if replies is None:
                replies = self._builtin_meta(sub, wire.Reader(data, 2))
            if not replies:
                self._event("meta_unanswered", s, subtype=sub)
            for n, (rsub, rdata) in enumerate(replies):
                more = 1 if n + 1 < len(replies) else 0
                s.send_snac(0x15, 0x03, meta_block(int(s.uin), 0x07DA, seq, le16(rsub) + rdata),
                            flags=more, reqid=reqid)

    def _scripted_meta(self, uin, sub):
        for sc in self.meta_scripts:
            if sc["request"] == sub and sc.get("uin") in (None, uin):
                if sc.get("once"):
                    self.meta_scripts.remove(sc)
                return [(int(x["subtype"]), bytes.fromhex(x.get("data", "")))
                        for x in sc["replies"]]
        return None

    def _builtin_meta(self, sub, r):
        def z(text):
            return ztext_le(text.encode("cp1251", errors="replace"))

        ok = b"\x0A"
        fail = b"\x32"
        if sub in (0x04BA, 0x04B2, 0x04D0, 0x051F):
            acc = self.accounts.get(str(r.le32())) if r.remaining() >= 4 else None
        elif sub == 0x0569:
            acc = None
            while r.remaining() >= 4:
                t, n = r.le16(), r.le16()
                val = r.take(n)
                if t == 0x0136 and n == 4:
                    acc = self.accounts.get(str(int.from_bytes(val, "little")))
        else:
            return []
        if sub == 0x04BA:
            if acc is None:
                return [(0x0104, fail)]
            return [(0x0104, ok + z(acc.nick) + z(acc.first) + z(acc.last) + z(acc.email)
                     + u8(0 if acc.auth_required else 1) + u8(0))]
        if sub in (0x051F, 0x0569):
            if acc is None:
                return [(0x01AE, fail)]
            online = self.bos_session(acc.uin)
            rec = (le32(int(acc.uin)) + z(acc.nick) + z(acc.first) + z(acc.last) + z(acc.email)
                   + u8(0 if acc.auth_required else 1)
                   + le16(1 if online is not None and online.online else 0) + u8(0) + le16(0))
            return [(0x01AE, ok + le16(len(rec)) + rec + le32(0))]
        if acc is None:
            return [(0x00C8, fail)]
        empty = z("")
        return [
            (0x00C8, ok + z(acc.nick) + z(acc.first) + z(acc.last) + z(acc.email) + empty * 7
             + le16(0) + u8(0) + u8(0)),
            (0x00DC, ok + le16(0) + u8(0) + empty + le16(0) + u8(0) + u8(0) + u8(0) * 3),
            (0x00EB, ok + u8(0)),
            (0x00D2, ok + empty * 6 + le16(0) + empty * 3 + le16(0) + empty),
            (0x00E6, ok + z(acc.about)),
            (0x00F0, ok + u8(0)),
            (0x00FA, ok + u8(0) + u8(0)),
        ]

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
        fn = COMMANDS.get(cmd)
        if fn is None:
            return {"ok": False, "error": f"unknown command {cmd!r}"}
        try:
            out = fn(self, req) or {}
        except Exception as e:  # a bad request is answered, never fatal
            return {"ok": False, "error": f"{type(e).__name__}: {e}"}
        out["ok"] = True
        return out


def _matches(entry, match):
    if not match:
        return True
    for k, v in match.items():
        ev = entry.get(k)
        if k in ("family", "subtype", "channel", "session", "code") and v is not None:
            if ev is None or int(ev) != int(v):
                return False
        elif k == "snac":
            if ev != "%02x,%02x" % wire.parse_family(v):
                return False
        elif k == "hex_contains":
            if str(v).lower() not in entry.get("hex", ""):
                return False
        elif ev != (str(v) if k in ("uin", "to") and v is not None else v):
            return False
    return True


# ---- control commands ---------------------------------------------------------------------------

def _hex_arg(req, key="data"):
    return bytes.fromhex(req.get(key, "") or "")


def _cmd_info(srv, req):
    return {"host": srv.host, "ports": srv.ports,
            "accounts": [a.to_public() for a in srv.accounts.values()],
            "options": srv.options}


def _cmd_sessions(srv, req):
    out = []
    for c in srv.sessions(req.get("server")):
        d = c.describe()
        if isinstance(c, BosSession):
            d.update({"online": c.online, "status": c.status, "buddies": list(c.buddies)})
        out.append(d)
    return {"sessions": out}


def _cmd_send(srv, req):
    s = srv._find(req)
    if "snac" in req:
        fam, sub = wire.parse_family(req["snac"])
        s.send_snac(fam, sub, _hex_arg(req), flags=int(req.get("flags", 0)),
                    reqid=int(req.get("reqid", 0)))
    else:
        s.send_flap(int(req.get("channel", 2)), _hex_arg(req))
    return {"session": s.id}


def _cmd_send_raw(srv, req):
    s = srv._find(req)
    s.send_raw(_hex_arg(req))
    return {"session": s.id}


def _cmd_close(srv, req):
    s = srv._find(req)
    if req.get("abort"):
        s.drop()
    else:
        s.close()
    return {"session": s.id}


def _cmd_kick(srv, req):
    s = srv._find(req)
    srv._kick(s, int(req.get("code", KICK_OTHER_LOCATION)),
              str(req.get("url", "http://www.icq.com/")).encode())
    return {"session": s.id}


def _cmd_set_option(srv, req):
    opts = dict(req.get("options") or {})
    if "name" in req:
        opts[req["name"]] = req.get("value")
    srv._set_options(opts)
    return {"options": srv.options}


def _cmd_add_account(srv, req):
    fields = {k: v for k, v in req.items() if k != "cmd"}
    acc = srv.add_account(fields)
    return {"account": acc.to_public()}


def _cmd_set_account(srv, req):
    acc = srv.accounts.get(str(req.get("uin")))
    if acc is None:
        raise LookupError(f"no account {req.get('uin')}")
    for k, v in req.items():
        if k in ("cmd", "uin"):
            continue
        if k not in Account.__dataclass_fields__:
            raise ValueError(f"unknown account field {k}")
        if k == "avatar":
            v = bytes.fromhex(v)
        setattr(acc, k, v)
    return {"account": acc.to_public()}


def _cmd_log(srv, req):
    entries = srv.log_entries(int(req.get("since", 0)), req.get("match"))
    return {"entries": entries, "next": srv.log_next()}


def _cmd_clear_log(srv, req):
    with srv._log_cv:
        srv._log_base += len(srv._log)
        srv._log = []
    return {"next": srv.log_next()}


def _sender_session_like(srv, uin):
    """The sender of a scripted message: its live session, or a stand-in with defaults."""
    live = srv.bos_session(uin)
    if live is not None:
        return live
    stub = BosSession.__new__(BosSession)
    stub.uin = str(uin)
    stub.account = srv.accounts.get(str(uin)) or Account(uin=str(uin), password="")
    stub.status, stub.dc_info, stub.caps, stub.items, stub.idle = 0, None, b"", b"", 0
    stub.signon = int(time.time())
    return stub


def _cmd_message(srv, req):
    """Deliver a message to an online account as if `from` had sent it."""
    target = srv._find({"uin": req["to"]})
    sender = _sender_session_like(srv, str(req["from"]))
    channel = int(req.get("channel", 1))
    charset = req.get("charset", "ascii")
    cookie = bytes.fromhex(req["cookie"]) if "cookie" in req else os.urandom(8)
    if "text_hex" in req:
        raw = bytes.fromhex(req["text_hex"])
    elif charset == "ucs2":
        raw = str(req.get("text", "")).encode("utf-16-be")
    elif channel == 2:
        raw = str(req.get("text", "")).encode("utf-8")
    else:
        raw = str(req.get("text", "")).encode("cp1251", errors="replace")
    if channel == 1:
        cs = {"ascii": wire.CHARSET_ASCII, "ucs2": wire.CHARSET_UCS2,
              "local": wire.CHARSET_LOCAL}[charset]
        msg = wire.channel1_message_tlv(raw, cs)
    elif channel == 2:
        msg = wire.channel2_rendezvous_tlv(cookie, random.randrange(1, 0xFFFF),
                                           int(req.get("type", 1)), raw,
                                           int(req.get("flags", 0)))
    elif channel == 4:
        msg = wire.channel4_tlv(int(sender.uin), int(req.get("type", 1)), raw,
                                int(req.get("flags", 0)))
    else:
        raise ValueError("channel is 1, 2 or 4")
    target.send_snac(0x04, 0x07, cookie + u16(channel)
                     + srv._user_info(sender, channel=channel) + msg)
    return {"session": target.id}


def _cmd_typing(srv, req):
    target = srv._find({"uin": req["to"]})
    target.send_snac(0x04, 0x14, bytes(8) + u16(1) + byte_text(str(req["from"]))
                     + u16(int(req.get("type", 2))))
    return {"session": target.id}


def _cmd_presence(srv, req):
    """Tell `to` that `uin` is online (with optional status, dc info, caps, items) or offline."""
    target = srv._find({"uin": req["to"]})
    if req.get("online", True):
        who = _sender_session_like(srv, str(req["uin"]))
        if srv.bos_session(str(req["uin"])) is None:
            who.status = int(req.get("status", 0))
            if "dc_info" in req:
                who.dc_info = bytes.fromhex(req["dc_info"])
            who.caps = _hex_arg(req, "caps")
            who.items = _hex_arg(req, "items")
        if "tlvs" in req:
            tl = bytes.fromhex(req["tlvs"])
            count = len(wire.Reader(tl).tlvs())
            target.send_snac(0x03, 0x0B, byte_text(who.uin) + u16(0) + u16(count) + tl)
        else:
            srv._notify_online(target, who)
    else:
        srv._notify_offline(target, str(req["uin"]))
    return {"session": target.id}


def _cmd_auth_request(srv, req):
    srv.system_snac(str(req["to"]), 0x13, 0x19, byte_text(str(req["from"]))
                    + wire.word_text(str(req.get("reason", "")).encode("utf-8")) + u16(0))
    return {}


def _cmd_auth_reply(srv, req):
    srv.system_snac(str(req["to"]), 0x13, 0x1B, byte_text(str(req["from"]))
                    + u8(1 if req.get("granted", True) else 0)
                    + wire.word_text(str(req.get("reason", "")).encode("cp1251", "replace"))
                    + u16(0))
    return {}


def _cmd_added_you(srv, req):
    srv.system_snac(str(req["to"]), 0x13, 0x1C, byte_text(str(req["from"])))
    return {}


def _cmd_store_offline(srv, req):
    when = None
    if "date" in req:   # "YYYY-MM-DD HH:MM"
        when = time.strptime(req["date"], "%Y-%m-%d %H:%M")
    text = bytes.fromhex(req["text_hex"]) if "text_hex" in req else str(req.get("text", ""))
    srv.store_offline(str(req["to"]), int(req["from"]), text, when, int(req.get("type", 1)),
                      int(req.get("flags", 0)))
    return {"stored": len(srv.offline[str(req["to"])])}


def _cmd_script_meta(srv, req):
    replies = req.get("replies")
    if not isinstance(replies, list):
        raise ValueError("replies is a list of {subtype, data}")
    for x in replies:
        int(x["subtype"])
        bytes.fromhex(x.get("data", ""))
    srv.meta_scripts.insert(0, {"uin": str(req["uin"]) if req.get("uin") is not None else None,
                                "request": int(req["request"]), "replies": replies,
                                "once": bool(req.get("once", False))})
    return {"scripts": len(srv.meta_scripts)}


def _cmd_send_meta(srv, req):
    s = srv._find(req)
    mtype = int(req.get("type", 0x07DA))
    data = _hex_arg(req)
    if mtype == 0x07DA:
        data = le16(int(req["subtype"])) + data
    s.send_snac(0x15, 0x03, meta_block(int(s.uin), mtype, int(req.get("seq", 2)), data),
                reqid=int(req.get("reqid", 0x00010002)))
    return {"session": s.id}


def _cmd_set_ssi(srv, req):
    acc = srv.accounts.get(str(req["uin"]))
    if acc is None:
        raise LookupError(f"no account {req['uin']}")
    items = req.get("items")
    if not isinstance(items, list):
        raise ValueError("items is a list")
    acc.ssi = [dict(i) for i in items]
    return {"items": len(acc.ssi)}


def _cmd_send_ssi(srv, req):
    s = srv._find(req)
    srv._send_ssi(s, int(req.get("reqid", 0)))
    return {"session": s.id}


def _cmd_shutdown(srv, req):
    srv._stop = True
    return {}


COMMANDS = {
    "ping": lambda srv, req: {},
    "info": _cmd_info,
    "sessions": _cmd_sessions,
    "send": _cmd_send,
    "send_raw": _cmd_send_raw,
    "close": _cmd_close,
    "kick": _cmd_kick,
    "set_option": _cmd_set_option,
    "add_account": _cmd_add_account,
    "set_account": _cmd_set_account,
    "log": _cmd_log,
    "clear_log": _cmd_clear_log,
    "message": _cmd_message,
    "typing": _cmd_typing,
    "presence": _cmd_presence,
    "auth_request": _cmd_auth_request,
    "auth_reply": _cmd_auth_reply,
    "added_you": _cmd_added_you,
    "store_offline": _cmd_store_offline,
    "script_meta": _cmd_script_meta,
    "send_meta": _cmd_send_meta,
    "set_ssi": _cmd_set_ssi,
    "send_ssi": _cmd_send_ssi,
    "shutdown": _cmd_shutdown,
}
