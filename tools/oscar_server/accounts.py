"""Accounts of the test server: a small table given by the caller, a JSON file, or the demo set."""

import json
from dataclasses import dataclass, field


@dataclass
class Account:
    uin: str
    password: str
    nick: str = ""
    first: str = ""
    last: str = ""
    email: str = ""
    about: str = ""
    # Refuse every sign-on of this account with this login error code.
    error: int = None
    auth_required: bool = False
    # Server-side list items: dicts with name, gid, iid, type and optional nick, info, pending.
    ssi: list = field(default_factory=list)
    avatar: bytes = b""

    def password_bytes(self) -> bytes:
        return self.password.encode("cp1251", errors="replace")

    @staticmethod
    def from_dict(d: dict) -> "Account":
        if not isinstance(d, dict) or "uin" not in d or "password" not in d:
            raise ValueError("an account is an object with at least uin and password")
        d = dict(d)
        if "avatar" in d and isinstance(d["avatar"], str):
            d["avatar"] = bytes.fromhex(d["avatar"])
        d["uin"] = str(int(d["uin"]))
        known = Account.__dataclass_fields__
        unknown = set(d) - set(known)
        if unknown:
            raise ValueError(f"unknown account fields: {sorted(unknown)}")
        return Account(**d)

    def to_public(self) -> dict:
        return {"uin": self.uin, "password": self.password, "nick": self.nick,
                "error": self.error}


# 1x1 transparent GIF: a real image so avatar clients see a known file type.
TINY_GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                         "010001000002024401003b")

# The demo set: the bot's account first, then members for the member-client prompt.
DEMO_ACCOUNTS = [
    {"uin": "100100", "password": "velmora-bot", "nick": "Velmora", "first": "Velmora",
     "about": "Chat room bot"},
    {"uin": "100201", "password": "anna-demo", "nick": "Anna", "first": "Анна",
     "avatar": TINY_GIF.hex()},
    {"uin": "100202", "password": "boris-demo", "nick": "Boris", "first": "Борис"},
    {"uin": "100203", "password": "vera-demo", "nick": "Vera", "first": "Вера"},
    {"uin": "100204", "password": "gleb-demo", "nick": "Gleb", "first": "Глеб"},
]


def demo_accounts():
    return [Account.from_dict(d) for d in DEMO_ACCOUNTS]


def load_accounts(path: str):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict):
        data = data.get("accounts", [])
    return [Account.from_dict(d) for d in data]
