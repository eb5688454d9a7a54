#!/usr/bin/env bash
# The bot as an operator installs it: cmake --install into a temporary prefix gives the
# program and its systemd unit, the unit names the installed program and passes
# systemd-analyze verify (when systemd-analyze is there), and cpack makes a .deb of the two.
# Arguments: the build folder.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" --component Velmora_Bot >"$tmp/install.log"
unit="$tmp/prefix/lib/systemd/system/velmora-bot@.service"
[ -x "$tmp/prefix/bin/velmora-bot" ] || fail "no bin/velmora-bot"
[ -f "$unit" ] || fail "no lib/systemd/system/velmora-bot@.service"
grep -q "Installing: $tmp/prefix/bin/velmora-bot" "$tmp/install.log" || fail "binary not listed"
grep -q "Installing: $unit" "$tmp/install.log" || fail "unit not listed"
grep -q "^ExecStart=$tmp/prefix/bin/velmora-bot --headless --uin %i " "$unit" ||
  fail "ExecStart does not name the installed program: $(grep ExecStart "$unit")"
grep -q "^RestartPreventExitStatus=.*\b3\b" "$unit" || fail "a refused login would be restarted"
"$tmp/prefix/bin/velmora-bot" --version | grep -q "^velmora-bot " || fail "--version"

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

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) ||
    fail "cpack: $(tail -5 "$tmp/cpack.log")"
  deb=$(ls "$tmp"/deb/velmora-bot_*.deb)
  listing=$(dpkg-deb -c "$deb")
  grep -q "./usr/bin/velmora-bot$" <<<"$listing" || fail "the package has no /usr/bin/velmora-bot"
  grep -q "./usr/lib/systemd/system/velmora-bot@.service$" <<<"$listing" || fail "the package has no unit"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/velmora-bot@.service |
    grep -q "^ExecStart=/usr/bin/velmora-bot " || fail "the packaged unit does not name /usr/bin/velmora-bot"
fi
echo "install check passed"
