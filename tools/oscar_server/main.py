"""Command line of the test server (tools/oscar_server.py)."""

import argparse
import json
import os
import signal
import sys
import threading

from .accounts import demo_accounts, load_accounts
from .server import OscarServer


def parse_args(argv):
    p = argparse.ArgumentParser(prog="oscar_server.py",
                                description="Local OSCAR (ICQ) test server on loopback.")
    p.add_argument("--host", default="127.0.0.1",
                   help="address the servers listen on (the control socket stays on 127.0.0.1)")
    for kind in ("login", "bos", "avatar", "control"):
        p.add_argument(f"--{kind}-port", type=int, default=0,
                       help=f"{kind} port (0: pick a free one)")
    p.add_argument("--demo", action="store_true", help="add the demo accounts")
    p.add_argument("--accounts", metavar="FILE", help="JSON list of accounts to add")
    p.add_argument("--no-motd", action="store_true",
                   help="never send the message of the day SNAC(01,13)")
    p.add_argument("--option", action="append", default=[], metavar="NAME=JSON",
                   help="set a server option, e.g. ack=\"always\" or silent='[\"login\"]'")
    add_start_up_options(p, "the ports and accounts", "frame")
    return p.parse_args(argv)


def add_start_up_options(p, published, logged):
    """The options every tool here shares: how it tells its ports, when it stops, its log."""
    p.add_argument("--json", action="store_true",
                   help=f"print one JSON line with {published}, nothing else")
    p.add_argument("--ports-file", metavar="FILE", help="also write that JSON to FILE")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when standard input closes (a parent that dies stops us)")
    p.add_argument("-v", "--verbose", action="store_true", help=f"log every {logged} to stderr")


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    accounts = []
    if args.demo:
        accounts += demo_accounts()
    if args.accounts:
        try:
            accounts += load_accounts(args.accounts)
        except (OSError, ValueError, TypeError, KeyError) as e:
            print(f"oscar_server: cannot read accounts from {args.accounts}: {e}",
                  file=sys.stderr)
            return 2
    options = {}
    if args.no_motd:
        options["motd"] = False
    for item in args.option:
        name, sep, value = item.partition("=")
        if not sep:
            print(f"oscar_server: --option needs NAME=JSON, got {item!r}", file=sys.stderr)
            return 2
        try:
            options[name] = json.loads(value)
        except ValueError:
            options[name] = value
    ports = {k: getattr(args, f"{k}_port") for k in ("login", "bos", "avatar", "control")}
    try:
        srv = OscarServer(accounts, options, host=args.host, ports=ports, verbose=args.verbose)
        srv.bind()
    except (OSError, ValueError) as e:
        print(f"oscar_server: {e}", file=sys.stderr)
        return 1

    info = {"host": args.host, **{k: v for k, v in srv.ports.items()},
            "accounts": [a.to_public() for a in srv.accounts.values()]}
    publish(info, args.ports_file)
    if args.json:
        print(json.dumps(info), flush=True)
    else:
        print("Velmora OSCAR test server", flush=False)
        print(f"  login server    {args.host}:{srv.ports['login']}")
        print(f"  BOS server      {args.host}:{srv.ports['bos']}")
        print(f"  avatar service  {args.host}:{srv.ports['avatar']}")
        print(f"  control socket  127.0.0.1:{srv.ports['control']}")
        if srv.accounts:
            print("Accounts (UIN, password, nick):")
            for a in srv.accounts.values():
                print(f"  {a.uin:<10} {a.password:<14} {a.nick}")
        print("Ctrl-C stops the server.", flush=True)

    serve(srv, args.exit_on_stdin_eof)
    return 0


def publish(info, ports_file):
    """Writes the start-up JSON to `ports_file` (when given) in one step: a reader polling
    for the file never sees half of it."""
    if ports_file:
        tmp = ports_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(info, f)
        os.replace(tmp, ports_file)


def serve(srv, exit_on_stdin_eof):
    """Runs a bound server until SIGINT, SIGTERM, its shutdown command or, when asked, the
    end of standard input."""
    def on_signal(_sig, _frame):
        srv.request_stop()

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    if exit_on_stdin_eof:
        def watch_stdin():
            # Raw reads on the descriptor: a daemon thread inside a buffered reader would
            # hold its lock when the interpreter exits.
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            srv.request_stop()
        threading.Thread(target=watch_stdin, name="stdin-watch", daemon=True).start()
    srv.serve_forever()
