#!/bin/sh
# The program as help2man runs it: VELMORA_MAN_PROGRAM, with the usage paragraph of its --help
# (which goes on over indented lines) joined into one line, as help2man reads only one.
if [ "$1" = --help ]; then
  "$VELMORA_MAN_PROGRAM" --help | awk '
    NR == 1 { usage = $0; next }
    usage != "" && /^ +\[/ { sub(/^ +/, " "); usage = usage $0; next }
    usage != "" { print usage; usage = "" }
    { print }'
else
  exec "$VELMORA_MAN_PROGRAM" "$@"
fi
