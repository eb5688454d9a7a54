#!/usr/bin/env python3
"""Local ICQ HTTP gateway: `python3 tools/oscar_gateway.py` prints its ports. See
tools/README.md for the options and the control socket."""

import os
import sys

sys.dont_write_bytecode = True   # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from oscar_gateway.main import main  # noqa: E402  (the package beside this file)

if __name__ == "__main__":
    sys.exit(main())
