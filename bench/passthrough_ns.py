"""Pass-through suppressors for bench/time_service.sh.

As a command (standard library only, so it starts at once):
    python3 passthrough_ns.py INPUT OUTPUT     copies INPUT to OUTPUT
As a service function: passthrough_ns:process, whose module takes 1 s to
load (time.sleep at import, standing in for a model's weights) once
KORVIDAL_BENCH_SLOW_START=1 is set, and then returns the audio unchanged.
"""

import os
import shutil
import sys
import time

if os.environ.get("KORVIDAL_BENCH_SLOW_START") == "1":
    time.sleep(1.0)


def process(samples, rate):
    return samples


if __name__ == "__main__":
    shutil.copyfile(sys.argv[1], sys.argv[2])
