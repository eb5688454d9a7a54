"""The BOS server session and its SNAC handlers: setup, presence, messages, contacts, meta."""

import os
import time

from . import rates, wire
from .conn import Session
from .constants import (ERR_SERVICE_UNAVAILABLE, FAMILIES_BOS, FAMILY_VERSIONS,
                        KICK_OTHER_LOCATION, STATUS_INVISIBLE)
from .wire import byte_text, tlv, tlv16, u16, u32, u8, version_block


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
        self.rates = None            # the rate accounting, from sign-on

    def on_connect(self):
        if not self.fault("bos_hello") and not self.silent():
            self.send_flap(1, u32(1))

    def on_frame(self, channel, body):
        if channel == 1:
            if self.account is None and len(body) > 4:
                if self.fault("cookie"):
                    return
                self._cookie_login(wire.tlv_dict(wire.Reader(body, 4).tlvs()))
        elif channel == 2:
            fam, sub, flags, reqid, data = wire.parse_snac(body)
            if self.account is None:
                self.server._event("unexpected", self, reason="SNAC before sign-on")
                return
            key = "%02x,%02x" % (fam, sub)
            opts = self.server.options
            if opts["rate_limits"] and not self._metered(fam, sub, reqid, key):
                return
            if self.fault(key):
                return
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
        self.rates = _rate_meter(self.server)
        self.server._event("signed_on", self)
        self.send_snac(0x01, 0x03, b"".join(u16(f) for f in FAMILIES_BOS))

    def _metered(self, fam, sub, reqid, key):
        """Counts the SNAC in its rate class; False when it is dropped or ends the session."""
        action, change = self.rates.count(fam, sub)
        cid = self.rates.class_of(fam, sub)
        if change is not None:
            self.server._event("rate_change", self, code=int.from_bytes(change[:2], "big"),
                               rate_class=cid, level=self.rates.level[cid])
            self.send_snac(0x01, 0x0A, change)
        if action == "disconnect":
            self.server._event("rate_disconnect", self, snac=key, rate_class=cid)
            self.send_flap(4, tlv16(0x0008, 0x0018))
            self.close()
            return False
        if action == "drop":
            self.server._event("rate_limited", self, snac=key, rate_class=cid)
            if (fam, sub) == (0x04, 0x06):
                self.send_snac(0x04, 0x01, u16(0x0002), reqid=reqid)
            return False
        return True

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


def _rate_options(server):
    opts = server.options
    return opts["rate_classes"], rates.parse_groups(opts["rate_groups"], wire.parse_family)


def _rate_info(server) -> bytes:
    """The rate classes and their groups as the options give them."""
    return rates.rate_info(*_rate_options(server))


def _rate_meter(server):
    return rates.RateMeter(*_rate_options(server))


@_snac_handler(0x01, 0x06)
def _rate_request(s, reqid, r, flags):
    s.send_snac(0x01, 0x07, _rate_info(s.server), reqid=reqid)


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
    addr = srv.options["redirect_address"] or f"{srv.public_host}:{srv.ports['avatar']}"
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
