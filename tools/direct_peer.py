#!/usr/bin/env python3
"""A direct peer: a member who announces a direct-connection block with its status, connects to
the bot's listening port, runs the peer handshake of protocol version 8 and sends its lines as
scrambled message packets; the bot's replies come back through the server. Tests import
`DirectPeer` and the packet functions; run as a program it is a prompt like member_client's.

    python3 tools/direct_peer.py --server 127.0.0.1:PORT --uin 100201 --to 100100

The bot (run with --direct) announces its address and listening port with its status, and
the peer takes them from the server's online notification; --port and --bot-host name them
by hand. --utf8 sends the lines in UTF-8 with the capability GUID that says so, as ICQ 2003b
and later clients do; --source connects from another local address; --as UIN with --cookie
speaks for another contact with its cookie (an impostor, which the bot must refuse).

Every peer packet travels with a 2-byte little-endian length in front; inside, integers are
little-endian. The handshake, from the side that connects:
    peer -> 0xFF peer init (its UIN, port, the cookie it announced)
    bot  -> 01 00 00 00, then its own 0xFF
    peer -> 01 00 00 00, then 0x03
    bot  -> 0x03
after which 0x02 message packets go both ways, scrambled.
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

from member_client import LoginError, MemberClient, account_from_args  # noqa: E402

PEER_VERSION = 8
CONN_DIRECT = 4            # connection type: reachable, no proxy
CMD_MESSAGE = 0x07EE
CMD_ACK = 0x07DA
MSG_PLAIN = 0x0001         # message type 1, flags 0
MAX_PACKET = 8192          # longest packet a peer may announce
# Named after a plain message's colours, it says that the text is UTF-8.
UTF8_GUID = b"{0946134E-4C7F-11D1-8222-444553540000}"

# The scrambling's key text (only its first 256 bytes are used) and multiplier.
KEY_TEXT = (b'As part of this software beta version Mirabilis is granting a limited access to '
            b'the ICQ network, servers, directories, listings, information and databases ("ICQ '
            b'Services and Information"). The ICQ Service and Information may databases ("ICQ '
            b'Services and Information"). The ICQ Service and Information may')
SCRAMBLE_MULTIPLIER = 0x67657268
_MASK = 0xFFFFFFFF


class PeerError(Exception):
    """The bot broke the exchange: `got` holds the packets received so far (without their
    length prefix) and `closed` tells whether the connection ended."""

    def __init__(self, text, got=(), closed=False):
        super().__init__(text)
        self.got = list(got)
        self.closed = closed


# ---- packets (each without its 2-byte length prefix) -------------------------------------------

def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & _MASK)


def frame(packet):
    """The packet as it goes on the wire: its length, then its bytes."""
    if len(packet) > MAX_PACKET:
        raise ValueError(f"a peer packet holds at most {MAX_PACKET} bytes")
    return le16(len(packet)) + packet


def dc_info(port, cookie, internal="127.0.0.1", conn_type=CONN_DIRECT, version=PEER_VERSION):
    """Value of TLV(0x000C) of the status: where peers reach us. OSCAR fields are big-endian,
    the cookie among them."""
    return (socket.inet_aton(internal) + struct.pack(">IBHI", port, conn_type, version, cookie)
            + bytes(4)                   # web port
            + struct.pack(">I", 3)       # client features
            + bytes(12)                  # client stamps
            + bytes(2))


def _address(dotted):
    """An IPv4 address as the little-endian number that peer packets carry."""
    return socket.inet_aton(dotted)[::-1]


def peer_init(own_uin, remote_uin, port, cookie, external="127.0.0.1", internal="127.0.0.1",
              conn_type=CONN_DIRECT, version=PEER_VERSION):
    """0xFF: who we are, whom we call, our port (twice) and the cookie of our online block."""
    body = (le32(remote_uin) + bytes(2) + le32(port) + le32(own_uin)
            + _address(external) + _address(internal) + bytes([conn_type])
            + le32(port) + le32(cookie) + le32(0x50) + le32(3) + le32(0))
    return b"\xff" + le16(version) + le16(len(body)) + body


def parse_peer_init(packet):
    """The fields of a 0xFF packet; PeerError when it is not one."""
    if len(packet) < 48 or packet[0] != 0xFF:
        raise PeerError(f"not a peer init: {packet.hex()}")
    version, length, remote, _, port, own = struct.unpack_from("<HHIHII", packet, 1)
    external, internal = (socket.inet_ntoa(packet[i:i + 4][::-1]) for i in (19, 23))
    conn_type = packet[27]
    port2, cookie, tail1, tail2, tail3 = struct.unpack_from("<IIIII", packet, 28)
    return {"version": version, "length": length, "remote_uin": remote, "port": port,
            "own_uin": own, "external": external, "internal": internal,
            "conn_type": conn_type, "port2": port2, "cookie": cookie,
            "tail": (tail1, tail2, tail3)}


INIT_ACK = le32(1)


def init2(incoming):
    """0x03, the second init; `incoming` marks the side that accepted the connection."""
    return (b"\x03" + le32(10) + le32(1) + le32(1 if incoming else 0) + bytes(8)
            + (b"\x01\x00\x04\x00" if incoming else bytes(4)) + bytes(4)
            + (bytes(4) if incoming else b"\x01\x00\x04\x00"))


def message_packet(seq, text, command=CMD_MESSAGE, msg_type=MSG_PLAIN, guid=None):
    """A plain (not yet scrambled) 0x02 packet: header, status and priority, the text as
    zero-terminated text with its length, the colours, and `guid` (UTF8_GUID for UTF-8
    text) with its length when given."""
    return (b"\x02" + bytes(4) + le16(command) + le16(14) + le16(seq) + bytes(12)
            + le16(msg_type) + bytes(2) + bytes(2)
            + le16(len(text) + 1) + text + b"\x00"
            + le32(0) + b"\xff\xff\xff\x00"
            + (le32(len(guid)) + guid if guid is not None else b""))


def parse_dc_info(block):
    """The fields of a status's direct-connection block (TLV 0x000C), None when short."""
    if len(block) < 15:
        return None
    port, conn_type, version, cookie = struct.unpack_from(">IBHI", block, 4)
    return {"internal": socket.inet_ntoa(block[:4]), "port": port, "conn_type": conn_type,
            "version": version, "cookie": cookie}


def ack_packet(seq):
    """The plain acknowledgement the bot owes for message `seq`."""
    return (b"\x02" + bytes(4) + le16(CMD_ACK) + le16(14) + le16(seq) + bytes(12)
            + b"\x01\x00" + bytes(2) + bytes(2) + b"\x01\x00\x00" + le32(0) + b"\xff\xff\xff\x00")


def _xor_quarter(b, key):
    """XORs the words at 4, 8, ... below (size + 3) // 4 with key + key text byte."""
    limit = (len(b) + 3) // 4
    for i in range(4, limit, 4):
        word = int.from_bytes(b[i:i + 4], "little") ^ ((key + KEY_TEXT[i & 0xFF]) & _MASK)
        b[i:i + 4] = word.to_bytes(4, "little")


def _sample(b):
    return b[4] << 24 | b[6] << 16 | b[4] << 8 | b[6]


def scramble(packet, r1=None, r2=None):
    """The 0x02 packet scrambled for the wire: the type byte stays clear, the check word goes
    into the four bytes after it. `r1` and `r2` (0..65534) pick the sampled byte and key text
    byte; random when not given."""
    b = bytearray(packet[1:])
    size = len(b)
    if size < 11:
        raise ValueError("a scrambled packet has at least 12 bytes")
    r1 = random.randrange(65535) if r1 is None else r1
    r2 = random.randrange(65535) if r2 is None else r2
    pos = 10 + (r1 % 245 if size >= 255 else r1 % (size - 10))
    idx = r2 % 220
    x = pos << 24 | (b[pos] ^ 0xFF) << 16 | idx << 8 | (KEY_TEXT[idx] ^ 0xFF)
    check = x ^ _sample(b)
    _xor_quarter(b, (check + size * SCRAMBLE_MULTIPLIER) & _MASK)
    b[0:4] = check.to_bytes(4, "little")
    return packet[:1] + bytes(b)


def unscramble(packet):
    """The plain packet, or None when its check word does not fit its bytes."""
    b = bytearray(packet[1:])
    size = len(b)
    if size < 11:
        return None
    check = int.from_bytes(b[0:4], "little")
    _xor_quarter(b, (check + size * SCRAMBLE_MULTIPLIER) & _MASK)
    x = check ^ _sample(b)
    pos = x >> 24
    if pos < 10 or pos >= size:
        return None
    if (x >> 16) & 0xFF != b[pos] ^ 0xFF:
        return None
    idx = (x >> 8) & 0xFF
    if idx < 220 and x & 0xFF != KEY_TEXT[idx] ^ 0xFF:
        return None
    return packet[:1] + bytes(b)


# ---- the connection ------------------------------------------------------------------------------

class PeerSocket:
    """A TCP connection that carries length-prefixed peer packets."""

    def __init__(self, host, port, timeout, source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""
        self.got = []            # every packet received, in order

    def send(self, packet):
        self.sock.sendall(frame(packet))

    def read(self, timeout=None):
        """The next packet; None when the connection ends first, PeerError when `timeout`
        passes."""
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            while True:
                if len(self.buf) >= 2:
                    n = struct.unpack_from("<H", self.buf)[0]
                    if n > MAX_PACKET:
                        raise PeerError(f"announced length {n}", self.got)
                    if len(self.buf) >= n + 2:
                        packet, self.buf = self.buf[2:n + 2], self.buf[n + 2:]
                        self.got.append(packet)
                        return packet
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None
                self.buf += chunk
        except socket.timeout:
            raise PeerError("no packet in time", self.got) from None
        except ConnectionResetError:
            return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class DirectPeer:
    """A member of the test server that talks to the bot over a direct connection.

    `login()` signs on with a direct-connection block in the status (a real listening port on
    127.0.0.1, connection type 4, version 8, `cookie`) and, when `announce`, stores the bot in
    its server-side list: the bot adds it back and so gets its online notification with that
    block. `connect(bot_port)` runs the handshake; `say(text)` sends a message packet and checks
    the bot's acknowledgement; the bot's replies arrive at `member` (`receive`)."""

    def __init__(self, host, login_port, uin, password, bot_uin, cookie=None, announce=True,
                 timeout=10.0):
        self.host = host
        self.login_port = int(login_port)
        self.uin = int(uin)
        self.password = password
        self.bot_uin = int(bot_uin)
        self.cookie = random.randrange(1, 1 << 32) if cookie is None else cookie
        self.announce = announce
        self.timeout = timeout
        self.listener = None
        self.member = None
        self.conn = None
        self.seq = 0xFFFF        # peers count their sequence down from 0xFFFF
        self.bot_init = None
        self.claimed = self.uin

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def login(self):
        # The port we announce is real: a peer that the bot may call back listens on it.
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        try:
            self.member = MemberClient(self.host, self.login_port, str(self.uin), self.password,
                                       contacts=[str(self.bot_uin)], timeout=self.timeout,
                                       dc_info=dc_info(self.port, self.cookie)).login()
        except BaseException:
            self.listener.close()
            raise
        if self.announce:
            self.member.add_ssi_contact(self.bot_uin, nick="bot")
        return self

    def bot_announcement(self, timeout=None):
        """What the server's online notification of the bot says about its direct
        connections (parse_dc_info, with the external address), or None when none came."""
        e = self.member.wait_for("online", self.timeout if timeout is None else timeout,
                                 predicate=lambda e: 0x000C in e["tlvs"],
                                 uin=str(self.bot_uin))
        if e is None:
            return None
        info = parse_dc_info(e["tlvs"][0x000C])
        if info is not None and 0x000A in e["tlvs"]:
            info["external"] = socket.inet_ntoa(e["tlvs"][0x000A][:4])
        return info

    def connect(self, bot_port, bot_host="127.0.0.1", cookie=None, source=None, as_uin=None):
        """The handshake with the bot on `bot_port`; `cookie` replaces ours in the peer init
        (a wrong cookie, or another contact's with `as_uin`, the UIN we then claim to be),
        `source` is the local address to connect from. Returns self; PeerError when the bot
        refuses or answers wrongly."""
        self.conn = PeerSocket(bot_host, bot_port, self.timeout, source)
        try:
            self._handshake(cookie, as_uin)
        except PeerError:
            self.conn.close()   # the packets received stay in the error
            raise
        return self

    def _handshake(self, cookie, as_uin):
        c = self.conn
        own_cookie = self.cookie if cookie is None else cookie
        self.claimed = self.uin if as_uin is None else int(as_uin)
        c.send(peer_init(self.claimed, self.bot_uin, self.port, own_cookie))
        ack = c.read(self.timeout)
        if ack is None:
            raise PeerError("the bot closed before acknowledging the peer init", c.got, True)
        if ack != INIT_ACK:
            raise PeerError(f"expected 01 00 00 00, got {ack.hex(' ')}", c.got)
        packet = c.read(self.timeout)
        if packet is None:
            raise PeerError("the bot closed after its acknowledgement", c.got, True)
        init = parse_peer_init(packet)
        self._check_init(init)
        self.bot_init = init
        c.send(INIT_ACK)
        c.send(init2(incoming=False))
        packet = c.read(self.timeout)
        if packet is None:
            raise PeerError("the bot closed before its second init", c.got, True)
        if packet != init2(incoming=True):
            raise PeerError(f"unexpected second init {packet.hex(' ')}", c.got)

    def _check_init(self, init):
        want = {"version": PEER_VERSION, "length": 43, "remote_uin": self.claimed,
                "own_uin": self.bot_uin, "conn_type": CONN_DIRECT,
                "tail": (0x50, 3, 0)}
        wrong = {k: (init[k], v) for k, v in want.items() if init[k] != v}
        if init["port"] != init["port2"]:
            wrong["port2"] = (init["port2"], init["port"])
        if wrong:
            raise PeerError(f"the bot's peer init differs (got, wanted): {wrong}", self.conn.got)

    def say(self, text, charset="cp1251", utf8=False, ack=True):
        """Sends a line as a scrambled message packet and, with `ack`, checks the bot's
        acknowledgement; `utf8` sends it in UTF-8 with the GUID that says so. Returns the
        sequence used."""
        if utf8:
            charset = "utf-8"
        raw = text.encode(charset) if isinstance(text, str) else text
        seq = self.seq
        self.seq = (self.seq - 1) & 0xFFFF
        self.conn.send(scramble(message_packet(seq, raw, guid=UTF8_GUID if utf8 else None)))
        if ack:
            self.expect_ack(seq)
        return seq

    def expect_ack(self, seq):
        packet = self.conn.read(self.timeout)
        if packet is None:
            raise PeerError(f"no acknowledgement of message {seq:#06x}", self.conn.got, True)
        plain = unscramble(packet)
        if plain is None:
            raise PeerError(f"acknowledgement fails its check word: {packet.hex(' ')}",
                            self.conn.got)
        want = ack_packet(seq)
        if plain[:1] + plain[5:] != want[:1] + want[5:]:
            raise PeerError(f"acknowledgement {plain.hex(' ')}, wanted {want.hex(' ')} "
                            "(check word aside)", self.conn.got)

    def receive(self, timeout=None):
        """Text of the bot's next message through the server; None when none comes."""
        return self.member.receive(self.timeout if timeout is None else timeout,
                                   **{"from": str(self.bot_uin)})

    def hang_up(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def close(self):
        self.hang_up()
        if self.member is not None:
            self.member.close()
        if self.listener is not None:
            self.listener.close()


# ---- command line --------------------------------------------------------------------------------

def _printer(peer, done):
    while not done.is_set():
        text = peer.receive(timeout=0.5)
        if text is not None:
            for line in text.replace("\r\n", "\n").split("\n"):
                print(f"\r\x1b[K[{peer.bot_uin}] {line}" if sys.stdout.isatty()
                      else f"[{peer.bot_uin}] {line}")
        elif peer.member.closed.is_set():
            print("*** the server connection closed")
            return


def _connect(peer, host, port, cookie, tries, source=None, as_uin=None):
    """The handshake; a bot that has not yet taken the announcement closes at once, so a
    refusal without any reply is retried a few times."""
    for attempt in range(tries):
        try:
            return peer.connect(port, host, cookie=cookie, source=source, as_uin=as_uin)
        except PeerError as e:
            peer.hang_up()
            if e.got or not e.closed or attempt == tries - 1:
                raise
            time.sleep(0.5)
    return peer


def main(argv=None):
    p = argparse.ArgumentParser(description="Direct peer for the bot on the local ICQ server.")
    p.add_argument("--server", default="127.0.0.1:5190", help="login server HOST:PORT")
    p.add_argument("--uin", required=True)
    p.add_argument("--password", help="password (default: $MEMBER_PASSWORD or the demo table)")
    p.add_argument("--to", default="100100", help="the bot's UIN")
    p.add_argument("--port", type=int,
                   help="the bot's listening port (default: as the bot's status announces it)")
    p.add_argument("--bot-host", help="the bot's address (default: as its status announces it)")
    p.add_argument("--cookie", type=lambda s: int(s, 0),
                   help="the announced cookie, or with --as the other contact's")
    p.add_argument("--utf8", action="store_true",
                   help="send the lines in UTF-8 with the capability GUID that says so")
    p.add_argument("--source", help="the local address to connect from (e.g. 127.0.0.2)")
    p.add_argument("--as", dest="as_uin", metavar="UIN",
                   help="claim to be this contact in the peer init (with its --cookie)")
    p.add_argument("--wrong-cookie", action="store_true",
                   help="send another cookie than the announced one (the bot must refuse)")
    p.add_argument("--no-announce", action="store_true",
                   help="do not let the server announce us to the bot (the bot must refuse)")
    p.add_argument("--drop", action="store_true", help="connect, then hang up at once")
    args = p.parse_args(argv)
    if args.port is not None and not 0 < args.port < 65536:
        print(f"direct_peer: bad --port {args.port}", file=sys.stderr)
        return 2
    if args.as_uin is not None and args.cookie is None:
        print("direct_peer: --as needs the other contact's --cookie", file=sys.stderr)
        return 2
    if args.drop and args.port is None:
        print("direct_peer: --drop needs --port", file=sys.stderr)
        return 2
    if args.drop:
        try:
            with socket.create_connection((args.bot_host or "127.0.0.1", args.port), timeout=10,
                                          source_address=(args.source, 0) if args.source
                                          else None):
                pass
        except OSError as e:
            print(f"direct_peer: cannot connect to {args.bot_host}:{args.port}: {e}",
                  file=sys.stderr)
            return 1
        print("Connected and hung up.")
        return 0
    account = account_from_args(args, "direct_peer")
    if account is None:
        return 2
    host, lport, password = account
    peer = DirectPeer(host, lport, args.uin, password, args.to,
                      cookie=None if args.as_uin else args.cookie, announce=not args.no_announce)
    try:
        peer.login()
    except (LoginError, OSError) as e:
        print(f"direct_peer: login failed: {e}", file=sys.stderr)
        return 1
    done = threading.Event()
    try:
        bot_host, bot_port = args.bot_host, args.port
        if bot_host is None or bot_port is None:
            seen = peer.bot_announcement()
            if seen is None or seen["port"] == 0:
                print(f"direct_peer: {args.to} announces no direct connections (is it run "
                      "with --direct?); name them with --bot-host and --port", file=sys.stderr)
                return 1
            bot_host = bot_host or seen["internal"]
            bot_port = bot_port or seen["port"]
        cookie = args.cookie if args.as_uin else None
        if args.wrong_cookie:
            cookie = peer.cookie ^ 0x5A5A5A5A
        refused_at_once = args.no_announce or args.wrong_cookie or args.as_uin
        try:
            _connect(peer, bot_host, bot_port, cookie, 1 if refused_at_once else 6,
                     args.source, args.as_uin)
        except (PeerError, OSError) as e:
            got = " ".join(pk.hex(" ") for pk in getattr(e, "got", ()))
            print(f"direct_peer: refused: {e}" + (f" (received: {got})" if got else ""))
            return 1
        print(f"Connected to {args.to} directly ({bot_host}:{bot_port}). Lines go over the "
              "direct connection; replies come through the server. Ctrl-D ends.")
        threading.Thread(target=_printer, args=(peer, done), daemon=True).start()
        while True:
            try:
                line = input("> ")
            except EOFError:
                break
            if line:
                try:
                    peer.say(line, utf8=args.utf8)
                except (PeerError, OSError) as e:
                    print(f"direct_peer: {e}", file=sys.stderr)
                    return 1
    except KeyboardInterrupt:
        print()
    finally:
        done.set()
        peer.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
