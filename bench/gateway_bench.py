#!/usr/bin/env python3
"""The bot in HTTP gateway mode against the bot over direct TCP, in the same run and on
loopback: two headless velmora-bot processes, one straight to the local test server and one
through the local HTTP gateway as its HTTP proxy, each with a room of its own, measured in
alternating rounds so that a busy machine weighs on both alike.

- Round trip of one line through the bot (member -> server -> bot -> server -> member) in a
  room of two: median and 99th percentile over GATEWAY_BENCH_RTT lines (default 200).
- Relay: one member's burst of GATEWAY_BENCH_LINES lines (default 20) to a room of 100, in
  messages delivered per second (best of three rounds).

Both ratios are gateway over direct. The server announces rate classes wide enough that
neither the bot nor the members wait for them, so the figures are the transport's. Needs
VELMORA_BOT (default build/bot/velmora-bot)."""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from e2e_support import Bot, Gateway, MemberClient, TestServer, write_cp1251  # noqa: E402

MEMBERS = 100
FIRST_MEMBER = 300000
BOTS = {"direct": ("100110", "bench-direct"), "gateway": ("100111", "bench-gateway")}
# Levels in milliseconds: starting at the top, a long burst never brings the moving average
# near the limit, so pacing never holds a message back.
WIDE = {"window": 2000, "clear": 5, "alert": 4, "limit": 3, "disconnect": 1, "max": 6000000}
WAIT = 30.0


class TimedMember(MemberClient):
    """A member client that notes when each event arrived."""

    def _post(self, event):
        event["arrived"] = time.monotonic()
        super()._post(event)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, round(p / 100 * len(s) + 0.5) - 1))]


class Room:
    """One bot and its members' view of it."""

    def __init__(self, mode, server, gateway, workdir):
        self.mode = mode
        self.uin, password = BOTS[mode]
        # The room's flood control off, as far as it goes: the figures are the transport's.
        args = ["--room-burst", "1000", "--room-interval-ms", "1"]
        if mode == "gateway":
            args += ["--proxy", f"http://{gateway.address}", "--gateway", gateway.address]
        os.makedirs(os.path.join(workdir, "text"))
        write_cp1251(os.path.join(workdir, "text", "hello.txt"), "Привет")
        mark = server.next()
        self.bot = Bot("headless", server, workdir, uin=self.uin, password=password, args=args)
        online = server.wait(mark, timeout=WAIT, event="online", uin=self.uin)
        if online is None or server.wait(online["i"], timeout=WAIT, dir="in", uin=self.uin,
                                         snac="13,07") is None:
            self.bot.stop()
            raise RuntimeError(f"the {mode} bot did not log in: " + self.bot.errors()
                               + "\n".join(filter(None, self.bot.lines)))
        self.joined = []

    def join(self, members):
        for m in members:
            m.send(self.uin, "/Войти n" + m.uin)
        for m in members:
            if m.wait_for("message", WAIT, **{"from": self.uin}) is None:
                raise RuntimeError(f"{m.uin} got no welcome from the {self.mode} bot")
        self.joined += members
        quiet(self.joined, self.uin)

    def round_trip(self, sender, receiver, tag):
        t0 = time.monotonic()
        sender.send(self.uin, tag)
        e = receiver.wait_for("message", WAIT, predicate=lambda e: e["text"].endswith(tag),
                              **{"from": self.uin})
        if e is None:
            raise RuntimeError(f"the {self.mode} bot did not relay {tag!r}")
        return e["arrived"] - t0

    def burst(self, sender, lines, tag):
        """Messages per second of `lines` lines from `sender` to every other member."""
        others = [m for m in self.joined if m is not sender]
        t0 = time.monotonic()
        for i in range(lines):
            sender.send(self.uin, f"{tag} {i}")
        last = t0
        for m in others:
            for i in range(lines):
                want = f": {tag} {i}"
                e = m.wait_for("message", WAIT, predicate=lambda e: e["text"].endswith(want),
                               **{"from": self.uin})
                if e is None:
                    raise RuntimeError(f"{m.uin} missed line {i} from the {self.mode} bot")
                last = max(last, e["arrived"])
        return len(others) * lines / (last - t0)


def quiet(members, bot_uin, gap=0.5):
    """Waits until no member has received anything from the bot for `gap` seconds, and drops
    what came."""
    while True:
        got = False
        for m in members:
            while m.wait_for(None, 0, **{"from": bot_uin}) is not None:
                got = True
        if not got:
            time.sleep(gap)
            if not any(m.wait_for(None, 0, **{"from": bot_uin}) for m in members):
                return


def main():
    os.environ.setdefault("VELMORA_BOT", os.path.join(ROOT, "build", "bot", "velmora-bot"))
    if not os.access(os.environ["VELMORA_BOT"], os.X_OK):
        print("gateway_bench: no bot program at " + os.environ["VELMORA_BOT"], file=sys.stderr)
        return 1
    rtt_lines = int(os.environ.get("GATEWAY_BENCH_RTT", "200"))
    burst_lines = int(os.environ.get("GATEWAY_BENCH_LINES", "20"))
    tmp = tempfile.mkdtemp(prefix="velmora-gateway-bench-")
    server = TestServer(("rate_limits", False),
                        rates=[dict(WIDE, id=1), dict(WIDE, id=2)])
    gateway = Gateway()
    rooms, members = {}, []
    try:
        for uin, password in BOTS.values():
            server.request(cmd="add_account", uin=uin, password=password, nick="bench")
        for i in range(MEMBERS):
            server.request(cmd="add_account", uin=str(FIRST_MEMBER + i), password=f"m{i}")
        for mode in BOTS:
            rooms[mode] = Room(mode, server, gateway, os.path.join(tmp, mode))
        login = server.ports["login"]
        for i in range(MEMBERS):
            uin = str(FIRST_MEMBER + i)
            members.append(TimedMember("127.0.0.1", login, uin, f"m{i}", timeout=WAIT,
                                       contacts=[r.uin for r in rooms.values()]).login())
        a, b = members[0], members[1]

        rtt = {mode: [] for mode in rooms}
        for room in rooms.values():
            room.join([a, b])
            room.round_trip(b, a, "warm-up")
        blocks = 4
        for block in range(blocks):
            for mode, room in rooms.items():
                for i in range(rtt_lines // blocks):
                    rtt[mode].append(room.round_trip(b, a, f"rtt {block}.{i}"))

        rate = {mode: 0.0 for mode in rooms}
        for room in rooms.values():
            room.join(members[2:])
        for r in range(3):
            for mode, room in rooms.items():
                rate[mode] = max(rate[mode], room.burst(b, burst_lines, f"burst{r}"))
                quiet(members, room.uin)

        print(f"Gateway mode against direct TCP, on loopback (bot {os.environ['VELMORA_BOT']})")
        print(f"  round trip member -> server -> bot -> server -> member, room of 2, "
              f"{len(rtt['direct'])} lines each:")
        for mode in rooms:
            print(f"    {mode + ':':9} median {1000 * statistics.median(rtt[mode]):7.2f} ms   "
                  f"99th percentile {1000 * percentile(rtt[mode], 99):7.2f} ms")
        med = statistics.median(rtt["gateway"]) / statistics.median(rtt["direct"])
        p99 = percentile(rtt["gateway"], 99) / percentile(rtt["direct"], 99)
        print(f"    ratio gateway / direct: median {med:.2f}, 99th percentile {p99:.2f}")
        print(f"  relay of {burst_lines} lines to {MEMBERS - 1} members, best of 3:")
        for mode in rooms:
            print(f"    {mode + ':':9} {rate[mode]:8.0f} messages/s")
        print(f"    ratio gateway / direct (goal >= 0.5): {rate['gateway'] / rate['direct']:.3f}")
        posts = gateway.log(0, event="response", request="POST /data")
        if posts:
            print(f"  gateway: {len(posts)} data posts, "
                  f"{sum(p.get('posted', 0) for p in posts) / len(posts):.0f} bytes each on average")
        return 0
    finally:
        for m in members:
            m.close()
        for room in rooms.values():
            room.bot.stop()
        gateway.stop()
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
