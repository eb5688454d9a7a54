"""The avatar service reached through the BOS server's SNAC(01,05) redirect."""


from . import wire
from .bos import _rate_info
from .conn import Session
from .constants import FAMILIES_AVATAR, FAMILY_VERSIONS
from .wire import byte_text, tlv32, u16, u32, u8, version_block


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
            self.send_snac(0x01, 0x07, _rate_info(srv), reqid=reqid)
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
