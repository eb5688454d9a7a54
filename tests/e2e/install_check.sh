#!/usr/bin/env bash
# The bot as an operator installs it: cmake --install into a temporary prefix gives the
# program, its systemd unit (which passes systemd-analyze verify and reads the instance's
# configuration file only when there is one), its manual page (which renders) and its
# logrotate file; cpack makes the three packages, velmora-bot without Qt, each with its
# copyright file and the program's own version. Arguments: the build folder.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" --component Velmora_Bot >"$tmp/install.log"
unit="$tmp/prefix/lib/systemd/system/velmora-bot@.service"
man_page="$tmp/prefix/share/man/man1/velmora-bot.1"
for f in bin/velmora-bot lib/systemd/system/velmora-bot@.service share/man/man1/velmora-bot.1 \
         etc/logrotate.d/velmora-bot share/doc/velmora-bot/copyright; do
  [ -e "$tmp/prefix/$f" ] || fail "no $f"
  grep -q "Installing: $tmp/prefix/$f" "$tmp/install.log" || fail "$f not listed"
done
[ -x "$tmp/prefix/bin/velmora-bot" ] || fail "bin/velmora-bot cannot run"
grep -q "^ExecStart=/bin/sh -c '.* exec $tmp/prefix/bin/velmora-bot --headless --uin %i " "$unit" ||
  fail "ExecStart does not name the installed program: $(grep ExecStart "$unit")"
grep -q "^Type=notify$" "$unit" || fail "the unit does not wait for the bot's readiness"
grep -q "^WatchdogSec=" "$unit" || fail "the unit has no watchdog"
grep -q "^UMask=0027$" "$unit" || fail "the unit's umask"
grep -q "^RestartPreventExitStatus=.*\b3\b" "$unit" || fail "a refused login would be restarted"
version=$("$tmp/prefix/bin/velmora-bot" --version)
[[ "$version" =~ ^velmora-bot\ ([0-9][0-9.]*)$ ]] || fail "--version: $version"
version=${BASH_REMATCH[1]}

# The start command as systemd runs it ($$ is a dollar, %i the instance), with /etc/velmora
# moved under the temporary folder and a program that prints what it was given.
mkdir -p "$tmp/etc/velmora" "$tmp/creds"
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n' >"$tmp/args" && chmod +x "$tmp/args"
script=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)' velmora-bot$/\1/p" "$unit" |
  sed -e 's/\$\$/$/g' -e 's/%i/100100/g' -e "s|/etc/velmora|$tmp/etc/velmora|g" \
      -e "s|$tmp/prefix/bin/velmora-bot|$tmp/args|")
[ -n "$script" ] || fail "ExecStart is not the shell line this check knows"
args=$(CREDENTIALS_DIRECTORY=$tmp/creds sh -c "$script" velmora-bot | tr '\n' ' ')
[ "$args" = "--headless --uin 100100 --workdir /var/lib/velmora/100100 --password-file $tmp/creds/password " ] ||
  fail "without a configuration file the bot gets: $args"
: >"$tmp/etc/velmora/100100.conf"
args=$(CREDENTIALS_DIRECTORY=$tmp/creds sh -c "$script" velmora-bot | tr '\n' ' ')
[[ "$args" == *" --config $tmp/etc/velmora/100100.conf " ]] ||
  fail "the configuration file is not passed: $args"

if command -v systemd-analyze >/dev/null; then
  # An instance of the template, as systemctl would load it.
  mkdir "$tmp/units"
  cp "$unit" "$tmp/units/velmora-bot@100100.service"
  if ! out=$(systemd-analyze verify "$tmp/units/velmora-bot@100100.service" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
else
  echo "systemd-analyze not found: unit not verified"
fi

# The manual page renders, from the program's own --help.
page=$(MANWIDTH=100 man -l "$man_page" 2>"$tmp/man.err") || fail "man -l: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man -l warns: $(cat "$tmp/man.err")"
for word in SYNOPSIS --headless --config --server --password-file "Exit status"; do
  grep -q -- "$word" <<<"$page" || fail "the manual page has no $word"
done
logrotate -d "$tmp/prefix/etc/logrotate.d/velmora-bot" >"$tmp/logrotate.log" 2>&1 ||
  fail "logrotate: $(cat "$tmp/logrotate.log")"
grep -q "kill.*--signal=HUP" "$tmp/prefix/etc/logrotate.d/velmora-bot" || fail "logrotate sends no SIGHUP"

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) ||
  fail "cpack: $(tail -5 "$tmp/cpack.log")"
deb() { ls "$tmp"/deb/"$1"_*.deb 2>/dev/null || fail "cpack made no $1 package"; }
bot=$(deb velmora-bot) dev=$(deb libvelmora-dev)
has() { # package path...
  local listing p
  listing=$(dpkg-deb -c "$1")
  shift
  for p; do grep -q " \./$p\$" <<<"$listing" || fail "$(basename "$deb") has no /$p"; done
}
deb=$bot has "$bot" usr/bin/velmora-bot usr/lib/systemd/system/velmora-bot@.service \
  usr/share/man/man1/velmora-bot.1 etc/logrotate.d/velmora-bot usr/share/doc/velmora-bot/copyright
packaged_unit=$(dpkg-deb --fsys-tarfile "$bot" | tar -xO ./usr/lib/systemd/system/velmora-bot@.service)
grep -q "exec /usr/bin/velmora-bot " <<<"$packaged_unit" || fail "the packaged unit does not name /usr/bin/velmora-bot"
depends=$(dpkg-deb -f "$bot" Depends)
grep -qi "qt" <<<"$depends" && fail "velmora-bot depends on Qt: $depends"
deb=$dev has "$dev" usr/include/velmora/icq/icq_client.h usr/lib/cmake/Velmora/VelmoraConfig.cmake \
  usr/share/doc/libvelmora-dev/copyright
listing=$(dpkg-deb -c "$dev")
grep -q '\./usr/lib/.*libvelmora_icq\.a$' <<<"$listing" || fail "libvelmora-dev has no libvelmora_icq.a"
grep -q '\./usr/lib/.*pkgconfig/velmora-icq\.pc$' <<<"$listing" || fail "libvelmora-dev has no velmora-icq.pc"
packages=("$bot" "$dev")
if [ -e "$build/bot/velmora-bot-window" ]; then
  window=$(deb velmora-bot-window)
  deb=$window has "$window" usr/bin/velmora-bot-window usr/share/doc/velmora-bot-window/copyright
  grep -qi "libqt6widgets" <<<"$(dpkg-deb -f "$window" Depends)" || fail "velmora-bot-window does not depend on Qt"
  packages+=("$window")
fi
for p in "${packages[@]}"; do
  [ "$(dpkg-deb -f "$p" Version)" = "$version" ] || fail "$(basename "$p") is not version $version"
done
echo "install check passed"
