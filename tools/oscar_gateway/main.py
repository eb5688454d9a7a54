"""Command line of the local HTTP gateway (tools/oscar_gateway.py)."""

import argparse
import json
import sys

from oscar_server.main import add_start_up_options, publish, serve

from .gateway import DEFAULT_OPTIONS, GatewayServer


def parse_args(argv):
    p = argparse.ArgumentParser(prog="oscar_gateway.py",
                                description="Local ICQ HTTP gateway on loopback.")
    p.add_argument("--host", default="127.0.0.1",
                   help="address the gateway listens on (the control socket stays on 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="HTTP port (0: pick a free one)")
    p.add_argument("--control-port", type=int, default=0,
                   help="control port (0: pick a free one)")
    p.add_argument("--public-host", metavar="HOST",
                   help="host named in hello replies (default: the listen address)")
    p.add_argument("--poll-timeout", type=float, default=DEFAULT_OPTIONS["poll_timeout"],
                   metavar="S", help="seconds a monitor request waits for server data")
    p.add_argument("--idle-timeout", type=float, default=DEFAULT_OPTIONS["idle_timeout"],
                   metavar="S", help="seconds a session lives without a request")
    add_start_up_options(p, "the ports", "event")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        gw = GatewayServer(args.host, args.port, args.control_port, args.public_host,
                           {"poll_timeout": args.poll_timeout,
                            "idle_timeout": args.idle_timeout}, verbose=args.verbose)
        gw.bind()
    except (OSError, ValueError) as e:
        print(f"oscar_gateway: {e}", file=sys.stderr)
        return 1
    info = {"host": gw.public_host, "http": gw.ports["http"], "control": gw.ports["control"]}
    publish(info, args.ports_file)
    if args.json:
        print(json.dumps(info), flush=True)
    else:
        print("Velmora HTTP gateway", flush=False)
        print(f"  HTTP            {args.host}:{gw.ports['http']}")
        print(f"  control socket  127.0.0.1:{gw.ports['control']}")
        print(f"  as the bot's proxy: --proxy http://{gw.public_host}:{gw.ports['http']} "
              f"--gateway {gw.public_host}:{gw.ports['http']}")
        print("Ctrl-C stops the gateway.", flush=True)
    serve(gw, args.exit_on_stdin_eof)
    return 0
