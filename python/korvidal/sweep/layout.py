"""Where a sweep keeps what (its folder's layout), the lock that keeps a
second korvidal-sweep out of it, and the sweep's own drive C."""

from __future__ import annotations

import fcntl
import os
from typing import IO, Dict, Tuple

from .. import description
from ..files import sha256_or_none
from .common import SweepError


def _decoded_extensions() -> Tuple[str, str]:
    return (description.file_extension("amr"), description.file_extension("amrns"))


def sync_drive(database: str, drive: str) -> None:
    """The sweep's drive C: the database's corpus files (not its decoded
    outputs and provenance) and its codec programs' folder linked in; links
    to files that went away are removed, what the sweep made is kept."""
    corpus, provenance, decoded = description.corpus_root(), description.provenance_folder(), _decoded_extensions()
    source_root = os.path.join(database, corpus)
    wanted = set()
    for folder, folders, files in os.walk(source_root):
        relative = os.path.relpath(folder, database)
        if folder == source_root and provenance in folders:
            folders.remove(provenance)
        os.makedirs(os.path.join(drive, relative), exist_ok=True)
        for name in files:
            if name.endswith(decoded):
                continue
            link = os.path.join(drive, relative, name)
            wanted.add(link)
            _link(os.path.join(folder, name), link)
    for folder, _, files in os.walk(os.path.join(drive, corpus)):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) and path not in wanted:
                os.remove(path)
    execs = description.execs_folder()
    os.makedirs(os.path.dirname(os.path.join(drive, execs)), exist_ok=True)
    _link(os.path.join(database, execs), os.path.join(drive, execs))


def _link(target: str, link: str) -> None:
    if os.path.islink(link) and os.readlink(link) == target:
        return
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)


def corpus_digests(database: str) -> Dict[str, str]:
    """SHA-256 of every file below the database's corpus folder, by the
    Windows name korvidal gives it (C:\\cprog_c\\...)."""
    digests = {}
    provenance, decoded = description.provenance_folder(), _decoded_extensions()
    root = os.path.join(database, description.corpus_root())
    for folder, folders, files in os.walk(root):
        if folder == root and provenance in folders:
            folders.remove(provenance)
        for name in files:
            if name.endswith(decoded):
                continue
            path = os.path.join(folder, name)
            windows = "C:\\" + os.path.relpath(path, database).replace(os.sep, "\\")
            digests[windows] = sha256_or_none(path) or ""
    return digests


# ---------------------------------------------------------------- layout


class Layout:
    """Where a sweep keeps what: below the absolute folder of `root`, or,
    `as_named`, below `root` as the user named it (for messages)."""

    def __init__(self, root: str, as_named: bool = False):
        self.root = root if as_named else os.path.abspath(root)
        self.summary = os.path.join(self.root, "sweep.json")
        self.sweep_file = os.path.join(self.root, "sweep.toml")
        self.drive = os.path.join(self.root, "drive-c")
        self.slurm = os.path.join(self.root, "slurm")
        self.lock = os.path.join(self.root, "sweep.lock")

    def point(self, name: str) -> str:
        return os.path.join(self.root, "amr") if name == AMR_TASK else os.path.join(self.root, "points", name)

    def shard(self, name: str, shard: int) -> str:
        return os.path.join(self.point(name), f"shard-{shard}")

    def results(self, name: str) -> str:
        """A point's merged report (its record beside it, .json added)."""
        return os.path.join(self.point(name), "Results.txt")


# The task that makes the AMR-only half of the sweep, and how status names it.
AMR_TASK = ":amr"
AMR_HALF = "the AMR-only half"


def amr_half_mode() -> int:
    """The run mode that makes the AMR-only half of a sweep: it runs the
    codecs and keeps their outputs."""
    return next(mode.number for mode in description.run_modes().values() if mode.runs_codecs and mode.keeps_outputs)

# The korvidal setting that runs the AMR-only half of the chain alone.
AMR_ONLY = "KORVIDAL_AMR_ONLY"


def amr_half_settings(settings: Dict[str, str]) -> Dict[str, str]:
    """The settings of the AMR-only half, from a point's: those of the
    chain's AMR-only half (not the suppressor's KORVIDAL_NS* settings, nor
    its own variables), and the AMR-only half alone."""
    kept = {name: value for name, value in settings.items()
            if name.startswith("KORVIDAL_") and not name.startswith("KORVIDAL_NS")}
    kept[AMR_ONLY] = "1"
    return kept


# A task: a point's name (or AMR_TASK) and a shard.
Task = Tuple[str, int]


def lock(layout: Layout) -> IO[str]:
    """The sweep folder's lock, held until the returned file is closed."""
    os.makedirs(layout.root, exist_ok=True)
    handle = open(layout.lock, "a")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        handle.close()
        raise SweepError(f"{layout.root}: another korvidal-sweep works in this sweep folder") from None
    except OSError as error:
        handle.close()
        raise SweepError(f"{layout.lock}: cannot lock: {error.strerror or error}") from None
    return handle

