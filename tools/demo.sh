#!/usr/bin/env bash
# The demo behind `./x demo`: the local OSCAR test server with the demo accounts on loopback,
# the bot logged in to it (its window when there is a display, headless otherwise), and a
# member client prompt, so you can join the bot's room and chat with it at once.
# Ctrl-C, Ctrl-D or ::quit ends the demo and everything it started.
#
# Environment: VELMORA_BOT the headless bot program (default build/bot/velmora-bot; its window
# is velmora-bot-window beside it, or VELMORA_BOT_WINDOW), DEMO_WORKDIR the
# bot's working folder (default ./demo-work), DEMO_UIN the member you chat as (default 100201,
# Anna, an admin of the demo room), DEMO_HEADLESS=1 the headless bot even with a display
# (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set: the window), VELMORA_DEMO_GATEWAY=1 the bot
# through the local HTTP gateway (tools/oscar_gateway.py, started beside the server) as its
# HTTP proxy instead of straight to the server.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
ROOT=$PWD

BOT=${VELMORA_BOT:-$ROOT/build/bot/velmora-bot}
WINDOW_BOT=${VELMORA_BOT_WINDOW:-$(dirname "$BOT")/velmora-bot-window}
WORKDIR=${DEMO_WORKDIR:-$ROOT/demo-work}
MEMBER=${DEMO_UIN:-100201}
BOT_UIN=100100
PYTHON=${PYTHON:-python3}

# A demo built with the window has only the window's program, which also runs headless.
[ -x "$BOT" ] || BOT=$WINDOW_BOT
if [ ! -x "$BOT" ]; then
  echo "demo: no bot program at $BOT; run ./x demo (it builds first) or set VELMORA_BOT" >&2
  exit 1
fi

TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
server_pid="" gateway_pid="" bot_pid="" cleaned=0

# True while a child runs (an ended one stays a zombie until it is waited for).
running() { # pid
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# Stops what the demo started, by pid: the bot first (it logs off and saves its lists and
# log), then the server. Anything that does not end within ten seconds is killed.
stop_pid() { # pid signal
  local pid=$1 i
  [ -n "$pid" ] || return 0
  running "$pid" && kill -"$2" "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    running "$pid" || break
    sleep 0.1
  done
  running "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
cleanup() {
  ((cleaned)) && return
  cleaned=1
  trap '' INT TERM HUP
  stop_pid "$bot_pid" TERM
  exec 3>&- 4>&-  # the server and the gateway end with their standard input
  stop_pid "$gateway_pid" TERM
  stop_pid "$server_pid" TERM
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'echo; exit 130' INT
trap 'exit 143' TERM HUP

# Starts a tool of tools/ on free ports, written to a file once it listens; its standard
# input is a pipe held by this script alone (on descriptor FD), so it also ends if the script
# is killed outright. Sets started_pid.
start_tool() { # name script fd [args...]
  local name=$1 script=$2 fd=$3 i
  shift 3
  mkfifo "$TMP/$name.in"
  "$PYTHON" -B "tools/$script" --exit-on-stdin-eof --ports-file "$TMP/$name.json" "$@" \
    <"$TMP/$name.in" >"$TMP/$name.out" 2>&1 &
  started_pid=$!
  eval "exec $fd>\"\$TMP/$name.in\""
  for ((i = 0; i < 100; i++)); do
    [ -s "$TMP/$name.json" ] && break
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$TMP/$name.json" ]; then
    echo "demo: the $name did not start:" >&2
    cat "$TMP/$name.out" >&2
    exit 1
  fi
}
start_tool server oscar_server.py 3 --demo
server_pid=$started_pid
read -r LOGIN_PORT CONTROL_PORT BOT_PASSWORD < <("$PYTHON" -c '
import json, sys
info = json.load(open(sys.argv[1]))
password = [a["password"] for a in info["accounts"] if a["uin"] == sys.argv[2]][0]
print(info["login"], info["control"], password)' "$TMP/server.json" "$BOT_UIN")
SERVER=127.0.0.1:$LOGIN_PORT
WAY=() way_text="straight to the server"
if [ "${VELMORA_DEMO_GATEWAY:-}" = 1 ]; then
  start_tool gateway oscar_gateway.py 4
  gateway_pid=$started_pid
  GATEWAY=127.0.0.1:$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["http"])' \
    "$TMP/gateway.json")
  WAY=(--proxy "http://$GATEWAY" --gateway "$GATEWAY")
  way_text="through the HTTP gateway at $GATEWAY"
fi

# The bot's working folder: rules, a greeting and the demo member as admin on first use.
mkdir -p "$WORKDIR/text" "$WORKDIR/logs"
seed() { # file text (UTF-8; stored in code page 1251 with CR LF)
  [ -s "$WORKDIR/text/$1" ] && return
  printf '%s' "$2" | "$PYTHON" -c '
import sys
sys.stdout.buffer.write(sys.stdin.read().replace("\n", "\r\n").encode("cp1251"))' \
    >"$WORKDIR/text/$1"
}
seed Rules.txt $'Правила демо-чата:\n1. Будьте вежливы.\n2. Без рекламы.'
seed hello.txt 'Привет! Это чат-бот Velmora. Чтобы войти в чат, отправьте: /Войти Ник'
seed admins.txt "$MEMBER"$'\n'

start_bot() { # window | headless
  local mode=$1 args=(--server "$SERVER" --uin "$BOT_UIN" --workdir "$WORKDIR" "${WAY[@]}")
  local program=$WINDOW_BOT
  if [ "$mode" = headless ]; then
    args=(--headless "${args[@]}")
    program=$BOT
  fi
  VELMORA_PASSWORD=$BOT_PASSWORD "$program" "${args[@]}" </dev/null >>"$WORKDIR/bot-output.txt" 2>&1 3>&- 4>&- &
  bot_pid=$!
}
mode=headless
if [ -z "${DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] &&
  [ -x "$WINDOW_BOT" ]; then
  mode=window
fi
: >"$WORKDIR/bot-output.txt"
start_bot "$mode"

# Waits on the server's control socket until the bot is online: prints online, ended (the
# bot program ended) or timeout.
wait_online() {
  "$PYTHON" - "$CONTROL_PORT" "$BOT_UIN" "$bot_pid" <<'EOF'
import json, socket, sys, time
port, uin, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    replies = s.makefile("rb")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        s.sendall(json.dumps({"cmd": "wait", "match": {"event": "online", "uin": uin},
                              "timeout": 0.5}).encode() + b"\n")
        if json.loads(replies.readline()).get("ok"):
            print("online")
            break
        try:  # an ended bot stays a zombie until the script reaps it
            with open(f"/proc/{pid}/stat") as f:
                ended = f.read().rpartition(")")[2].split()[0] == "Z"
        except OSError:
            ended = True
        if ended:
            print("ended")
            break
    else:
        print("timeout")
EOF
}
online=$(wait_online)
if [ "$online" = ended ] && [ "$mode" = window ]; then
  wait "$bot_pid" 2>/dev/null
  echo "demo: the window did not open (see $WORKDIR/bot-output.txt); starting the bot headless"
  mode=headless
  start_bot headless
  online=$(wait_online)
fi
if [ "$online" != online ]; then
  echo "demo: the bot did not log in ($online); its output:" >&2
  cat "$WORKDIR/bot-output.txt" >&2
  exit 1
fi

role=""
grep -qx "$MEMBER" < <(tr -d '\r' <"$WORKDIR/text/admins.txt") && role=", an admin of the room"
cat <<EOF

Velmora demo: the test server listens on $SERVER, the bot ($BOT_UIN, $mode) is online,
connected $way_text.
You chat as $MEMBER$role. Type a line and press Enter; the bot's replies
appear as [$BOT_UIN] ...

  /Войти Ник        join the room with a nickname (no spaces, up to 20 characters)
  /Правила          the room's rules
  any other line    goes to every other member, as <Ник> time: text
  /Выход            leave the room
  //Админ UIN, //Бан Ник, //Кик Ник    admin commands

Another member in a second terminal (100202..100204):
  $PYTHON tools/member_client.py --server $SERVER --uin 100202 --to $BOT_UIN
The bot's output: $WORKDIR/bot-output.txt; its files: $WORKDIR/text, $WORKDIR/logs.
Ctrl-C, Ctrl-D or ::quit ends the demo.

EOF

"$PYTHON" -B tools/member_client.py --server "$SERVER" --uin "$MEMBER" --to "$BOT_UIN" 3>&- 4>&-
status=$?
exit "$status"
