#!/usr/bin/env bash
# Second opinion on the builders' byte layouts: Wireshark's OSCAR dissector decodes every
# server frame of the golden table; any frame it marks malformed or with an expert-info error
# fails the test. A deliberately broken frame must be caught, and every frame must have been
# decoded as OSCAR, so the check cannot pass by seeing nothing.
# usage: tshark_frames.sh FRAMES_PCAP_TOOL WORK_DIR
set -euo pipefail
tool=$1
dir=$2

if ! command -v tshark >/dev/null 2>&1; then
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: tshark is not installed (./x setup installs it)"
    exit 1
  fi
  echo "SKIP: tshark is not installed"
  exit 77
fi

mkdir -p "$dir"
"$tool" "$dir/frames.pcap" >"$dir/frames.txt"
"$tool" --broken "$dir/broken.pcap" >/dev/null

# Error severity of Wireshark's expert infos.
readonly ERROR_SEVERITY=0x00800000
tshark_run() { # pcap, then extra tshark arguments
  local pcap=$1
  shift
  tshark -n -r "$pcap" -d tcp.port==5190,aim -o tcp.desegment_tcp_streams:TRUE "$@" \
    2>"$dir/tshark.err" || { cat "$dir/tshark.err"; echo "FAIL: tshark could not read $pcap"; exit 1; }
}
# Frame number, malformed marker and expert messages of every frame that has a problem.
problems() {
  tshark_run "$1" -Y "_ws.malformed || _ws.expert.severity >= $ERROR_SEVERITY" \
    -T fields -E separator=' | ' -e frame.number -e _ws.malformed -e _ws.expert.message
}

expected=$(wc -l <"$dir/frames.txt")
decoded=$(tshark_run "$dir/frames.pcap" -Y aim -T fields -e frame.number | wc -l)
if [ "$decoded" -ne "$expected" ]; then
  echo "FAIL: $expected frames written but $decoded decoded as OSCAR"
  exit 1
fi

if [ -z "$(problems "$dir/broken.pcap")" ]; then
  echo "FAIL: the deliberately broken frame was not reported; the check sees nothing"
  exit 1
fi

found=$(problems "$dir/frames.pcap")
if [ -n "$found" ]; then
  echo "FAIL: tshark reports problems (pcap frame 4 is builder frame 1, then every 2nd):"
  echo "$found"
  echo "builder frames in order:"
  cat -n "$dir/frames.txt"
  exit 1
fi
echo "OK: $expected frames decoded as OSCAR, none malformed, no expert-info error"
