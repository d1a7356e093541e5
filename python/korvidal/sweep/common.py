"""What every part of a sweep shares: the program's name, its error and
messages, the programs it runs and the environment it runs them in."""

from __future__ import annotations

import os
import shutil
import sys
import time
import unicodedata
from typing import Dict, Optional

PROGRAM = "korvidal-sweep"


class SweepError(Exception):
    """A user's mistake or a failed step: one line, status 1."""


def control_character(text: str) -> Optional[str]:
    """The first control character of `text` as U+XXXX, None when it has none."""
    found = next((character for character in text if unicodedata.category(character) == "Cc"), None)
    return None if found is None else f"U+{ord(found):04X}"


def say(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


def now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def own_path() -> Optional[str]:
    """The real path of the korvidal-sweep that runs (its symbolic links
    resolved), else of the one on PATH; None when there is none."""
    if sys.argv and sys.argv[0] and os.path.isfile(sys.argv[0]):
        return os.path.realpath(sys.argv[0])
    found = shutil.which(PROGRAM)
    return os.path.realpath(found) if found else None


def find_program(name: str) -> Optional[str]:
    """A program beside korvidal-sweep's real path (a link to it leads
    there), else on PATH."""
    here = os.path.dirname(os.path.realpath(sys.argv[0])) if sys.argv and sys.argv[0] else ""
    beside = os.path.join(here, name)
    if here and os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    return shutil.which(name)


def program(name: str) -> str:
    """A program the sweep cannot go without."""
    found = find_program(name)
    if found is None:
        raise SweepError(f"no {name} beside {PROGRAM} nor on PATH")
    return found


def plain_environment() -> Dict[str, str]:
    """This process's environment without its KORVIDAL_* settings."""
    return {name: value for name, value in os.environ.items() if not name.startswith("KORVIDAL_")}
