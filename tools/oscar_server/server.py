"""The local OSCAR test server: login server, BOS server, avatar service and control socket,
on the shared event loop of loop.py (all protocol state lives on the loop thread)."""

import collections
import hashlib
import json
import os
import socket
import time

from . import rates, wire
from .accounts import Account
from .avatar import AvatarSession
from .bos import BosSession
from .conn import Session
from .constants import (ERR_BAD_PASSWORD, ERR_ICBM_NOT_LOGGED_IN, ERR_UNKNOWN_ACCOUNT,
                        USER_CLASS_ICQ)
from .control import COMMANDS, ControlConn
from .login import LoginSession
from .loop import LoopServer
from .wire import (byte_text, le16, le32, meta_block, tlv, tlv16, tlv32, u16, u32, u8,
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
    # A fault at one step of the login: {"step": S, "action": A}. S is "login_hello" (the
    # login server's connect), "sign_on" (the first sign-on frame), "bos_hello" (the BOS
    # server's connect), "cookie" (the cookie sign-on) or a SNAC "ff,ss" the BOS server gets;
    # A is "close", "garbage" (bytes that are no FLAP frame) or "silence" (nothing more is
    # sent or answered on that connection).
    "fault": None,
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
    # Rate classes announced in SNAC(01,07) (fields id, window, clear, alert, limit,
    # disconnect, max; levels in ms), the SNACs ("ff,ss") each class meters by class id (every
    # other SNAC counts in class 1), and whether the BOS server enforces them.
    "rate_classes": rates.DEFAULT_RATE_CLASSES,
    "rate_groups": rates.DEFAULT_RATE_GROUPS,
    "rate_limits": True,
}


class OscarServer(LoopServer):
    """The whole test server. `start()` binds the ports and runs the loop in a thread;
    `serve_forever()` runs it on the calling thread; `stop()` ends it and closes every socket."""

    thread_name = "oscar-server"
    log_name = "oscar_server"
    commands = COMMANDS

    def __init__(self, accounts=(), options=None, host="127.0.0.1", ports=None, verbose=False):
        super().__init__(verbose)
        self.host = host
        # The address handed to clients in login replies and redirects.
        self.public_host = "127.0.0.1" if host in ("", "0.0.0.0") else host
        self.accounts = {}
        for a in accounts:
            self.add_account(a)
        self.options = json.loads(json.dumps(DEFAULT_OPTIONS))
        if options:
            self._set_options(options)
        self.requested_ports = {"login": 0, "bos": 0, "avatar": 0, "control": 0}
        self.requested_ports.update(ports or {})
        self._cookies = {}
        self._service_cookies = {}
        self.offline = collections.defaultdict(list)   # uin -> stored messages
        self.pending = collections.defaultdict(list)   # uin -> system SNACs for the next login
        self.meta_scripts = []

    def listeners(self):
        factories = {"login": LoginSession, "bos": BosSession, "avatar": AvatarSession,
                     "control": ControlConn}
        # The control socket can inject any frame: it stays on loopback whatever address the
        # servers listen on.
        return [(kind, "127.0.0.1" if kind == "control" else self.host,
                 self.requested_ports.get(kind), factories[kind])
                for kind in ("login", "bos", "avatar", "control")]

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
            if k == "fault" and v is not None:
                step, action = v.get("step"), v.get("action", "close")
                if step not in ("login_hello", "sign_on", "bos_hello", "cookie"):
                    step = "%02x,%02x" % wire.parse_family(step)
                if action not in ("close", "garbage", "silence"):
                    raise ValueError("fault action is close, garbage or silence")
                v = {"step": step, "action": action}
            if k == "hello":
                bytes.fromhex(v)
            if k == "login_reply" and v is not None:
                bytes.fromhex(v)
            if k == "ack" and v not in ("tlv3", "always", "never"):
                raise ValueError("ack is tlv3, always or never")
            if k == "rate_classes":
                v = rates.check_classes(v)
            if k == "rate_groups":
                rates.parse_groups(v, wire.parse_family)
                v = {str(c): ["%02x,%02x" % wire.parse_family(x) for x in snacs]
                     for c, snacs in (v or {}).items()}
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
        addr = opts["bos_address"] or f"{self.public_host}:{self.ports['bos']}"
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
            # As a real server does: the address the client's connection comes from.
            host = s.peer.rsplit(":", 1)[0] if s.peer else "127.0.0.1"
            try:
                external = socket.inet_aton(host)
            except OSError:
                external = socket.inet_aton("127.0.0.1")
            tlvs.append(tlv(0x000A, external))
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
