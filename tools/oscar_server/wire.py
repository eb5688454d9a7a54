"""OSCAR wire helpers: FLAP frames, SNAC headers, TLVs, password roasting, MD5 sign-on.

Shared by the test server and the member client. Everything here is a plain function of bytes;
readers raise ShortRead when a field runs past the end, so a caller can drop a malformed frame.
"""

import hashlib
import struct

FLAP_MARKER = 0x2A
FLAP_HEADER = 6

ROAST_TABLE = bytes.fromhex("F32681C43986DB9271A3B9E6537A957C")
AIM_MD5_STRING = b"AOL Instant Messenger (SM)"

# Leading block of SNACs sent with flags 0x8000: a 2-byte length and TLV(0x0001) the family
# version. ICQ servers put it in front of the server-list and redirect replies.
SNAC_FLAG_VERSION_BLOCK = 0x8000


class ShortRead(ValueError):
    """A field ran past the end of the data."""


def roast(password: bytes) -> bytes:
    return bytes(b ^ ROAST_TABLE[i % len(ROAST_TABLE)] for i, b in enumerate(password))


def md5_login_digests(key: bytes, password: bytes):
    """Both digests a client may send in TLV(0x0025): the newer form (key, MD5 of the password,
    AIM string), announced with TLV(0x004C), and the older one (key, password, AIM string)."""
    newer = hashlib.md5(key + hashlib.md5(password).digest() + AIM_MD5_STRING).digest()
    older = hashlib.md5(key + password + AIM_MD5_STRING).digest()
    return newer, older


# ---- building ---------------------------------------------------------------------------------

def flap(channel: int, seq: int, data: bytes) -> bytes:
    return struct.pack(">BBHH", FLAP_MARKER, channel, seq & 0xFFFF, len(data)) + data


def snac(family: int, subtype: int, flags: int = 0, reqid: int = 0, data: bytes = b"") -> bytes:
    return struct.pack(">HHHI", family, subtype, flags, reqid & 0xFFFFFFFF) + data


def version_block(version: int) -> bytes:
    return struct.pack(">H", 6) + tlv(0x0001, struct.pack(">H", version))


def tlv(t: int, value: bytes = b"") -> bytes:
    return struct.pack(">HH", t, len(value)) + value


def tlv16(t: int, v: int) -> bytes:
    return tlv(t, struct.pack(">H", v & 0xFFFF))


def tlv32(t: int, v: int) -> bytes:
    return tlv(t, struct.pack(">I", v & 0xFFFFFFFF))


def u8(v: int) -> bytes:
    return struct.pack(">B", v & 0xFF)


def u16(v: int) -> bytes:
    return struct.pack(">H", v & 0xFFFF)


def u32(v: int) -> bytes:
    return struct.pack(">I", v & 0xFFFFFFFF)


def le16(v: int) -> bytes:
    return struct.pack("<H", v & 0xFFFF)


def le32(v: int) -> bytes:
    return struct.pack("<I", v & 0xFFFFFFFF)


def byte_text(text) -> bytes:
    if isinstance(text, str):
        text = text.encode("ascii")
    return u8(len(text)) + text[:255]


def word_text(text: bytes) -> bytes:
    return u16(len(text)) + text


def ztext_le(text: bytes) -> bytes:
    """Little-endian 2-byte length counting a trailing zero, the text, the zero."""
    return le16(len(text) + 1) + text + b"\x00"


def meta_block(uin: int, mtype: int, seq: int, data: bytes) -> bytes:
    """TLV(0x0001) holding a little-endian ICQ meta block (request or reply)."""
    body = le32(uin) + le16(mtype) + le16(seq) + data
    return tlv(0x0001, le16(len(body)) + body)


# ---- reading ----------------------------------------------------------------------------------

class Reader:
    """Sequential reader over a byte string that raises ShortRead instead of padding."""

    def __init__(self, data: bytes, pos: int = 0):
        self.data = data
        self.pos = pos

    def remaining(self) -> int:
        return len(self.data) - self.pos

    def take(self, n: int) -> bytes:
        if n < 0 or self.pos + n > len(self.data):
            raise ShortRead(f"need {n} bytes at {self.pos}, have {self.remaining()}")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def rest(self) -> bytes:
        out = self.data[self.pos:]
        self.pos = len(self.data)
        return out

    def u8(self) -> int:
        return self.take(1)[0]

    def u16(self) -> int:
        return struct.unpack(">H", self.take(2))[0]

    def u32(self) -> int:
        return struct.unpack(">I", self.take(4))[0]

    def le16(self) -> int:
        return struct.unpack("<H", self.take(2))[0]

    def le32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def byte_text(self) -> bytes:
        return self.take(self.u8())

    def word_text(self) -> bytes:
        return self.take(self.u16())

    def ztext_le(self) -> bytes:
        n = self.le16()
        if n == 0:
            return b""
        raw = self.take(n)
        return raw[:-1] if raw.endswith(b"\x00") else raw

    def tlv(self):
        t = self.u16()
        return t, self.take(self.u16())

    def tlvs(self, count=None):
        """TLVs until the end (or `count` of them), as a list of (type, value)."""
        out = []
        while self.remaining() > 0 and (count is None or len(out) < count):
            out.append(self.tlv())
        return out

    def skip_version_block(self, flags: int) -> None:
        if flags & SNAC_FLAG_VERSION_BLOCK:
            self.take(self.u16())


def tlv_dict(tlvs):
    """First value of each TLV type."""
    out = {}
    for t, v in tlvs:
        out.setdefault(t, v)
    return out


def parse_snac(data: bytes):
    """(family, subtype, flags, reqid, body) of a channel-2 frame's data."""
    if len(data) < 10:
        raise ShortRead("SNAC header needs 10 bytes")
    fam, sub, flags, reqid = struct.unpack(">HHHI", data[:10])
    return fam, sub, flags, reqid, data[10:]


class FlapError(ValueError):
    """The byte stream is not a FLAP stream."""


class FlapStream:
    """Cuts a received byte stream into (channel, seq, data) frames."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data: bytes):
        self.buf += data
        frames = []
        while len(self.buf) >= FLAP_HEADER:
            if self.buf[0] != FLAP_MARKER:
                raise FlapError(f"bad marker 0x{self.buf[0]:02X}")
            channel, seq, length = struct.unpack(">BHH", bytes(self.buf[1:6]))
            if len(self.buf) < FLAP_HEADER + length:
                break
            raw = bytes(self.buf[:FLAP_HEADER + length])
            del self.buf[:FLAP_HEADER + length]
            frames.append((channel, seq, raw[FLAP_HEADER:], raw))
        return frames


def parse_family(text) -> tuple:
    """'04,06' or [4, 6] -> (4, 6)."""
    if isinstance(text, (list, tuple)):
        return int(text[0]), int(text[1])
    fam, sub = str(text).split(",")
    return int(fam, 16), int(sub, 16)


# ---- ICBM message bodies ----------------------------------------------------------------------

CHARSET_ASCII = 0x0000
CHARSET_UCS2 = 0x0002
CHARSET_LOCAL = 0x0003


def channel1_message_tlv(text: bytes, charset: int = CHARSET_ASCII, subset: int = 0) -> bytes:
    """TLV(0x0002) of a channel-1 message: capabilities fragment, then the text fragment."""
    frag = tlv(0x0501, b"\x01") + tlv(0x0101, u16(charset) + u16(subset) + text)
    return tlv(0x0002, frag)


def parse_channel1_text(value: bytes):
    """(charset, text bytes) from the value of a channel-1 TLV(0x0002); None when absent."""
    r = Reader(value)
    while r.remaining() >= 4:
        fid, _ver = r.u8(), r.u8()
        frag = r.take(r.u16())
        if fid == 0x01:
            fr = Reader(frag)
            charset = fr.u16()
            fr.u16()
            return charset, fr.rest()
    return None


def decode_text(charset: int, text: bytes, codepage: str = "cp1251") -> str:
    if charset == CHARSET_UCS2:
        return text.decode("utf-16-be", errors="replace")
    return text.decode(codepage, errors="replace")


# Capability of ICQ messages relayed through the server on channel 2.
CAP_ICQ_SERVER_RELAY = bytes.fromhex("094613494C7F11D1822244455354" "0000")
# Marker that a channel-2 message text is UTF-8.
UTF8_GUID = b"{0946134E-4C7F-11D1-8222-444553540000}"


def channel2_rendezvous_tlv(cookie: bytes, seq: int, mtype: int, text: bytes, flags: int = 0,
                            utf8: bool = True) -> bytes:
    """TLV(0x0005) of a channel-2 message: request, cookie, capability, TLVs with TLV(0x2711)."""
    ext = (le16(27) + le16(9) + bytes(16) + b"\x00\x00" + le32(3) + b"\x00" + le16(seq)
           + le16(14) + le16(seq) + bytes(12)
           + u8(mtype) + u8(flags) + le16(0) + le16(1)
           + ztext_le(text))
    if mtype == 1:
        ext += le32(0) + le32(0xFFFFFF00)
        if utf8:
            ext += le32(len(UTF8_GUID)) + UTF8_GUID
    body = (u16(0) + cookie + CAP_ICQ_SERVER_RELAY
            + tlv16(0x000A, 1) + tlv(0x000F) + tlv(0x2711, ext))
    return tlv(0x0005, body)


def parse_channel2(value: bytes):
    """(request type, message type, flags, text) of a TLV(0x0005) rendezvous value; the text is
    None when the block carries no TLV(0x2711)."""
    r = Reader(value)
    req = r.u16()
    r.take(8 + 16)
    for t, v in r.tlvs():
        if t == 0x2711:
            e = Reader(v)
            if e.le16() != 27:
                return req, 0, 0, None
            e.take(27)
            e.take(e.le16())
            mtype, mflags = e.u8(), e.u8()
            e.take(4)
            return req, mtype, mflags, e.ztext_le()
    return req, 0, 0, None


def channel4_tlv(sender_uin: int, mtype: int, text: bytes, flags: int = 0) -> bytes:
    """TLV(0x0005) of a channel-4 (system) message."""
    return tlv(0x0005, le32(sender_uin) + u8(mtype) + u8(flags) + ztext_le(text))


def parse_channel4(value: bytes):
    """(sender uin, type, flags, text) of a channel-4 TLV(0x0005) value."""
    r = Reader(value)
    uin = r.le32()
    mtype, mflags = r.u8(), r.u8()
    return uin, mtype, mflags, r.ztext_le()
