"""The login server: roasted-password and MD5 sign-on, refusals, the cookie for the BOS server."""

import hmac
import os

from . import wire
from .conn import Session
from .wire import u16


class LoginSession(Session):
    def __init__(self, server, sock):
        super().__init__(server, sock, "login")
        self.md5_key = None

    def on_connect(self):
        if not self.fault("login_hello") and not self.silent():
            self.send_flap(1, bytes.fromhex(self.server.options["hello"]))

    def on_frame(self, channel, body):
        signing_on = (channel == 1 and len(body) > 4) or (
            channel == 2 and body[:4] in (b"\x00\x17\x00\x06", b"\x00\x17\x00\x02"))
        if signing_on and self.fault("sign_on"):
            return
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
        self.md5_key = str(int.from_bytes(os.urandom(4), "big")).encode()
        self.send_snac(0x17, 0x07, u16(len(self.md5_key)) + self.md5_key, reqid=reqid)

    def _md5_login(self, reqid, tlvs):
        t = wire.tlv_dict(tlvs)
        uin = t.get(0x0001, b"").decode("latin-1")
        digest = t.get(0x0025, b"")
        newer_form = 0x004C in t
        key, self.md5_key = self.md5_key, None   # one sign-on per key

        def check(acc):
            if key is None or uin != self.uin:
                return False
            newer, older = wire.md5_login_digests(key, acc.password_bytes())
            return hmac.compare_digest(newer if newer_form else older, digest)

        self.send_snac(0x17, 0x03, self.server._login_reply(self, uin, check, "md5"),
                       reqid=reqid)
