"""Rate classes: what the server announces in SNAC(01,07) and how it meters each client.

Each class keeps the moving average of the milliseconds between the client's SNACs,
    level = min(max, ((window - 1) * level + ms since the class's last SNAC) // window),
and moves between the states clear, alert, limited and disconnect as real servers did."""

import time

from .wire import u16, u32, u8

# Like the revival servers: instant messages in a strict class, everything else lenient.
DEFAULT_RATE_CLASSES = [
    {"id": 1, "window": 80, "clear": 2500, "alert": 2000, "limit": 1500, "disconnect": 800,
     "max": 6000},
    {"id": 2, "window": 20, "clear": 5100, "alert": 5000, "limit": 4000, "disconnect": 3000,
     "max": 6000},
]
DEFAULT_RATE_GROUPS = {"2": ["04,06"]}

# SNAC(01,0A) codes.
CHANGED, WARNING, LIMITED, CLEAR = 1, 2, 3, 4

FIELDS = ("id", "window", "clear", "alert", "limit", "disconnect", "max")


def check_classes(classes):
    """Validates the `rate_classes` option; returns it as a list of dicts."""
    out = []
    for c in classes:
        missing = [f for f in FIELDS if f not in c]
        if missing:
            raise ValueError(f"rate class without {', '.join(missing)}")
        c = {f: int(c[f]) for f in FIELDS}
        if c["window"] < 1:
            raise ValueError("rate class window must be at least 1")
        out.append(c)
    if not any(c["id"] == 1 for c in out):
        raise ValueError("rate classes need a class 1")
    return out


def parse_groups(groups, parse_family):
    """{"2": ["04,06"]} -> {(4, 6): 2}."""
    out = {}
    for cls, snacs in (groups or {}).items():
        for s in snacs:
            out[parse_family(s)] = int(cls)
    return out


def class_bytes(c, level, last_ms=0, state=0):
    return (u16(c["id"]) + u32(c["window"]) + u32(c["clear"]) + u32(c["alert"])
            + u32(c["limit"]) + u32(c["disconnect"]) + u32(level) + u32(c["max"])
            + u32(last_ms) + u8(state))


def rate_info(classes, groups):
    """The body of SNAC(01,07): the classes at their maximum, then each class's SNACs."""
    out = u16(len(classes))
    for c in classes:
        out += class_bytes(c, c["max"])
    for c in classes:
        snacs = [s for s, cls in sorted(groups.items()) if cls == c["id"]]
        out += u16(c["id"]) + u16(len(snacs)) + b"".join(u16(f) + u16(s) for f, s in snacs)
    return out


class RateMeter:
    """One client's accounting. `count(fam, sub)` meters one SNAC and says what to do with it:
    ("pass", change), ("drop", change) or ("disconnect", None); change is a SNAC(01,0A) body
    to send first, or None."""

    def __init__(self, classes, groups, clock=None):
        self.classes = {c["id"]: c for c in classes}
        self.groups = groups
        self.clock = clock or (lambda: time.monotonic() * 1000.0)
        now = self.clock()
        self.level = {cid: c["max"] for cid, c in self.classes.items()}
        self.last = {cid: now for cid in self.classes}
        self.state = {cid: CLEAR for cid in self.classes}

    def class_of(self, fam, sub):
        cid = self.groups.get((fam, sub), 1)
        return cid if cid in self.classes else 1

    def count(self, fam, sub):
        cid = self.class_of(fam, sub)
        c = self.classes[cid]
        now = self.clock()
        elapsed = int(max(0.0, now - self.last[cid]))
        self.last[cid] = now
        w = c["window"]
        level = min(c["max"], ((w - 1) * self.level[cid] + elapsed) // w)
        self.level[cid] = level
        if level < c["disconnect"]:
            return "disconnect", None
        state = self.state[cid]
        if state == LIMITED:
            if level < c["clear"]:
                return "drop", None
            new = CLEAR
        elif level < c["limit"]:
            new = LIMITED
        elif level < c["alert"]:
            new = WARNING
        else:
            new = CLEAR
        change = None
        if new != state:
            self.state[cid] = new
            change = u16(new) + class_bytes(c, level, elapsed, 0)
        return ("drop" if new == LIMITED else "pass"), change
