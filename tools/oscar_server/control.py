"""The JSON control socket and the commands it runs (see tools/README.md)."""

import json
import os
import random
import time

from . import wire
from .accounts import Account
from .bos import BosSession
from .conn import Conn
from .constants import KICK_OTHER_LOCATION, MAX_CONTROL_LINE
from .wire import byte_text, le16, meta_block, u16, u8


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
