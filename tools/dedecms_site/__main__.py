"""python3 -m dedecms_site: runs the test site (see server.main)."""

import sys

from .server import main

sys.exit(main())
