"""python3 -m korvidal.sweep: the korvidal-sweep command line."""

import sys

from .cli import main

sys.exit(main())
