"""usage: passthrough_command.py INPUT OUTPUT

A pass-through noise suppressor command for bench/time_service.sh: copies
INPUT to OUTPUT. Standard library only, so that it starts at once."""

import shutil
import sys

shutil.copyfile(sys.argv[1], sys.argv[2])
