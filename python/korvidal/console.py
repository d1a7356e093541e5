"""What korvidal-report's commands share at the console: the program's
name on its messages, the notes of a run, short labels for runs."""

from __future__ import annotations

import os
import sys
from typing import List, Sequence

from .runs import Run

PROGRAM = "korvidal-report"


def labels_of(paths: Sequence[str]) -> List[str]:
    """Short names for the runs: file names, or the paths as given when two
    runs share a file name."""
    names = [os.path.basename(path) for path in paths]
    return names if len(set(names)) == len(names) else list(paths)


def note(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr)


def notes_of(run: Run) -> None:
    for text in run.notes:
        note(f"note: {text}")
    if run.status != "complete":
        note(f"note: {run.path}: the run did not complete ({run.status}): {len(run.items)} items")
