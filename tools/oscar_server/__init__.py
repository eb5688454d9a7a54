"""Local OSCAR (ICQ) test server: login, BOS and avatar servers with a JSON control socket."""

from .accounts import DEMO_ACCOUNTS, Account, demo_accounts, load_accounts
from .control import COMMANDS
from .server import DEFAULT_OPTIONS, OscarServer

__all__ = ["Account", "demo_accounts", "load_accounts", "DEMO_ACCOUNTS", "OscarServer",
           "DEFAULT_OPTIONS", "COMMANDS"]
