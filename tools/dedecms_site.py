#!/usr/bin/env python3
"""Starts the DedeCMS test site: python3 tools/dedecms_site.py --help.

The site itself is the package dedecms_site/ beside this file (a package wins
over a module of the same name on import, so `import dedecms_site` gets it).
"""

import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, str(Path(__file__).resolve().parent))

from dedecms_site.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
