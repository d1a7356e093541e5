"""python3 -m korvidal: the korvidal-report command line."""

import sys

from .cli import main

sys.exit(main())
