"""Local OSCAR (ICQ) test server: login, BOS and avatar servers with a JSON control socket."""

from .accounts import Account, demo_accounts, load_accounts, DEMO_ACCOUNTS
from .core import OscarServer, DEFAULT_OPTIONS, COMMANDS

__all__ = ["Account", "demo_accounts", "load_accounts", "DEMO_ACCOUNTS", "OscarServer",
           "DEFAULT_OPTIONS", "COMMANDS"]
