"""Sweeps: korvidal run at every point of a grid of settings, each point in
shards, locally or as a Slurm job array, resumable.

SWEEPDIR holds

- sweep.toml, sweep.json: the sweep file as last run, and the points with
  their settings and states;
- drive-c/: the sweep's own drive C, the database's corpus and codec
  programs linked into it, so that the AMR-only outputs that the sweep keeps
  (and their provenance records) never land in the database itself;
- amr/shard-I/: the run mode 4 that makes the AMR-only half once per sweep
  (the first point's settings); every point then runs with
  KORVIDAL_REUSE_AMR=1, and korvidal reuses an item's kept output only where
  the provenance proves it (the same .pre and AMR-only programs), running
  the AMR-only half itself otherwise;
- points/NAME/: per point its settings (point.json), shard-I/ with the
  shard's report, record, task.json (state and message) and task.log, and
  Results.txt with its record, merged by korvidal-merge;
- slurm/submit-K/: the batch scripts of each Slurm submission and the
  submit.sh that submitted them.
"""

from __future__ import annotations

import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tomllib
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

PROGRAM = "korvidal-sweep"

# Set to True once korvidal reads KORVIDAL_OUTPUTS (a per-run folder for the
# kept decoded outputs of run mode 4); until then a run mode 4 sweep of more
# than one point would have every point write the same files.
KORVIDAL_READS_OUTPUTS = False

CORPUS_ROOT = os.path.join("cprog_c", "Kelvaron", "ns_amr", "hlabC")
EXECS = os.path.join("cprog_c", "Kelvaron", "execs")
PROVENANCE_FOLDER = "korvidal-provenance"
DECODED_SUFFIXES = (".08m", ".08k")

# Settings that the sweep sets itself for every task; a sweep file may not.
MANAGED_SETTINGS = {
    "KORVIDAL_DRIVE_C": "database",
    "KORVIDAL_JOBS": "jobs",
    "KORVIDAL_SHARD": "shards",
    "KORVIDAL_REUSE_AMR": None,
    "KORVIDAL_RECORD": None,
    "KORVIDAL_OUTPUTS": "run_mode",
    "KORVIDAL_PROGRESS": None,
}
_SETTING_NAME = re.compile(r"KORVIDAL_[A-Z0-9_]+\Z")
_TOP_KEYS = ("database", "run_mode", "shards", "jobs", "settings", "grid")


class SweepError(Exception):
    """A user's mistake or a failed step: one line, status 1."""


# ---------------------------------------------------------------- sweep file


@dataclass
class Point:
    name: str
    settings: Dict[str, str]  # the KORVIDAL_* settings of this point, [settings] and its grid values
    grid: Dict[str, str]  # its grid values alone


@dataclass
class Sweep:
    path: str
    database: str
    run_mode: int
    shards: int
    jobs: str  # "auto" or a number
    settings: Dict[str, str]
    grid: Dict[str, List[str]]
    points: List[Point] = field(default_factory=list)


def _value_text(key: str, value: Any) -> str:
    """A setting's value as the environment holds it."""
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise SweepError(f"{key}: must be a string or a number, not {type(value).__name__}")
    return value if isinstance(value, str) else repr(value) if isinstance(value, float) else str(value)


def _setting_name(key: str, name: str) -> str:
    if not _SETTING_NAME.match(name):
        raise SweepError(f"{key}.{name}: not a KORVIDAL_* setting name")
    if name in MANAGED_SETTINGS:
        instead = MANAGED_SETTINGS[name]
        hint = f" (use '{instead}')" if instead else ""
        raise SweepError(f"{key}.{name}: set by the sweep for every task{hint}")
    return name


def _folder_text(value: str) -> str:
    """A grid value as a part of a folder name."""
    return re.sub(r"[^A-Za-z0-9._+-]", "_", value)


def point_names(grids: Sequence[Dict[str, str]]) -> List[str]:
    """Readable folder names for points given by their grid values
    ("NS_SUPPRESS_DB=-6,NS=webrtc"), made unique with a digest where two
    would be the same or a name would be too long."""
    names = []
    for grid in grids:
        parts = [f"{name[len('KORVIDAL_'):]}={_folder_text(value)}" for name, value in grid.items()]
        names.append(",".join(parts) if parts else "point")
    counts: Dict[str, int] = {}
    for name in names:
        counts[name] = counts.get(name, 0) + 1
    unique = []
    for name, grid in zip(names, grids):
        if counts[name] > 1 or len(name) > 120:
            digest = hashlib.sha256(json.dumps(grid, sort_keys=True).encode()).hexdigest()[:8]
            name = f"{name[:100]}-{digest}"
        unique.append(name)
    return unique


def read_sweep(path: str, database: Optional[str] = None) -> Sweep:
    """Reads and checks a sweep file; SweepError names the file and the key.
    `database` stands for the file's own (a copy kept in a sweep folder,
    whose relative database name means the folder of the original)."""
    try:
        with open(path, "rb") as handle:
            data = tomllib.load(handle)
    except OSError as error:
        raise SweepError(f"{path}: cannot read: {error.strerror or error}") from None
    except tomllib.TOMLDecodeError as error:
        raise SweepError(f"{path}: not a TOML file: {error}") from None
    try:
        if database is not None and "database" in data:
            data["database"] = database
        return _checked_sweep(path, data)
    except SweepError as error:
        raise SweepError(f"{path}: {error}") from None


def _checked_sweep(path: str, data: Dict[str, Any]) -> Sweep:
    for key in data:
        if key not in _TOP_KEYS:
            raise SweepError(f"{key}: unknown key (the keys are {', '.join(_TOP_KEYS)})")
    if "database" not in data:
        raise SweepError("database: missing (the host folder of drive C)")
    database = data["database"]
    if not isinstance(database, str) or not database:
        raise SweepError("database: must be a folder name")
    database = os.path.join(os.path.dirname(os.path.abspath(path)), os.path.expanduser(database))
    database = os.path.normpath(database)
    if not os.path.isdir(os.path.join(database, CORPUS_ROOT)):
        raise SweepError(f"database: {database} has no corpus folder {CORPUS_ROOT}")
    run_mode = data.get("run_mode", 3)
    if isinstance(run_mode, bool) or run_mode not in (3, 4):
        raise SweepError(f"run_mode: must be 3 or 4, not {run_mode!r}")
    shards = data.get("shards", 1)
    if isinstance(shards, bool) or not isinstance(shards, int) or shards < 1:
        raise SweepError(f"shards: must be a whole number from 1, not {shards!r}")
    jobs = data.get("jobs", "auto")
    if jobs != "auto" and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise SweepError(f"jobs: must be \"auto\" or a whole number from 1, not {jobs!r}")

    settings: Dict[str, str] = {}
    table = data.get("settings", {})
    if not isinstance(table, dict):
        raise SweepError("settings: must be a table of KORVIDAL_* settings")
    for name, value in table.items():
        settings[_setting_name("settings", name)] = _value_text(f"settings.{name}", value)
    grid: Dict[str, List[str]] = {}
    table = data.get("grid", {})
    if not isinstance(table, dict):
        raise SweepError("grid: must be a table of KORVIDAL_* settings, each with a list of values")
    for name, values in table.items():
        key = f"grid.{name}"
        _setting_name("grid", name)
        if name in settings:
            raise SweepError(f"{key}: also in [settings]")
        if not isinstance(values, list) or not values:
            raise SweepError(f"{key}: must be a non-empty list of values")
        texts = [_value_text(key, value) for value in values]
        if len(set(texts)) != len(texts):
            raise SweepError(f"{key}: a value twice")
        grid[name] = texts

    sweep = Sweep(path, database, run_mode, shards, str(jobs), settings, grid)
    combinations: List[Dict[str, str]] = [{}]
    for name, values in grid.items():
        combinations = [{**combination, name: value} for combination in combinations for value in values]
    for name, combination in zip(point_names(combinations), combinations):
        sweep.points.append(Point(name, {**settings, **combination}, combination))
    if run_mode == 4 and len(sweep.points) > 1 and not KORVIDAL_READS_OUTPUTS:
        raise SweepError(
            f"run_mode: 4 with {len(sweep.points)} points: this korvidal keeps every point's decoded outputs "
            "in the same files (it does not read KORVIDAL_OUTPUTS yet); sweep in run mode 3, or one point"
        )
    return sweep


# ---------------------------------------------------------------- files


def _sha256(path: str) -> Optional[str]:
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as handle:
            for block in iter(lambda: handle.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def _read_json(path: str) -> Optional[Dict[str, Any]]:
    try:
        with open(path, encoding="utf-8") as handle:
            value = json.load(handle)
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def _write_json(path: str, value: Dict[str, Any]) -> None:
    """Through a temporary file and a rename: a reader never sees half."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(value, handle, indent=1)
        handle.write("\n")
    os.replace(temporary, path)


def _now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def find_program(name: str) -> Optional[str]:
    """A program beside korvidal-sweep, else on PATH."""
    here = os.path.dirname(os.path.abspath(sys.argv[0])) if sys.argv and sys.argv[0] else ""
    beside = os.path.join(here, name)
    if here and os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    return shutil.which(name)


def _program(name: str) -> str:
    found = find_program(name)
    if found is None:
        raise SweepError(f"no {name} beside {PROGRAM} nor on PATH")
    return found


def sync_drive(database: str, drive: str) -> None:
    """The sweep's drive C: the database's corpus files (not its decoded
    outputs and provenance) and its codec programs' folder linked in; links
    to files that went away are removed, what the sweep made is kept."""
    source_root = os.path.join(database, CORPUS_ROOT)
    wanted = set()
    for folder, folders, files in os.walk(source_root):
        relative = os.path.relpath(folder, database)
        if folder == source_root and PROVENANCE_FOLDER in folders:
            folders.remove(PROVENANCE_FOLDER)
        os.makedirs(os.path.join(drive, relative), exist_ok=True)
        for name in files:
            if name.endswith(DECODED_SUFFIXES):
                continue
            link = os.path.join(drive, relative, name)
            wanted.add(link)
            _link(os.path.join(folder, name), link)
    for folder, _, files in os.walk(os.path.join(drive, CORPUS_ROOT)):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) and path not in wanted:
                os.remove(path)
    os.makedirs(os.path.dirname(os.path.join(drive, EXECS)), exist_ok=True)
    _link(os.path.join(database, EXECS), os.path.join(drive, EXECS))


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
    root = os.path.join(database, CORPUS_ROOT)
    for folder, folders, files in os.walk(root):
        if folder == root and PROVENANCE_FOLDER in folders:
            folders.remove(PROVENANCE_FOLDER)
        for name in files:
            if name.endswith(DECODED_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            windows = "C:\\" + os.path.relpath(path, database).replace(os.sep, "\\")
            digests[windows] = _sha256(path) or ""
    return digests


# ---------------------------------------------------------------- layout


class Layout:
    """Where a sweep keeps what."""

    def __init__(self, root: str):
        self.root = os.path.abspath(root)
        self.summary = os.path.join(self.root, "sweep.json")
        self.sweep_file = os.path.join(self.root, "sweep.toml")
        self.drive = os.path.join(self.root, "drive-c")
        self.slurm = os.path.join(self.root, "slurm")
        self.lock = os.path.join(self.root, "sweep.lock")

    def point(self, name: str) -> str:
        return os.path.join(self.root, "amr") if name == AMR_TASK else os.path.join(self.root, "points", name)

    def shard(self, name: str, shard: int) -> str:
        return os.path.join(self.point(name), f"shard-{shard}")


# The task that makes the AMR-only half of the sweep.
AMR_TASK = ":amr"


def _lock(layout: Layout):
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


# ---------------------------------------------------------------- one task


def _plain_environment() -> Dict[str, str]:
    return {name: value for name, value in os.environ.items() if not name.startswith("KORVIDAL_")}


def run_task(root: str, name: str, shard: int, jobs: Optional[str] = None) -> int:
    """Runs one shard of a point (or of the AMR-only half): korvidal in a
    private working folder, its report and record in the shard's folder, its
    state and message in task.json. `jobs` stands for the sweep's (the local
    backend shares the cores among its tasks). Returns 0 when it is done."""
    layout = Layout(root)
    point = _read_json(os.path.join(layout.point(name), "point.json"))
    if point is None:
        raise SweepError(f"{layout.point(name)}/point.json: cannot read the point's settings")
    folder = layout.shard(name, shard)
    os.makedirs(folder, exist_ok=True)
    report = os.path.join(folder, "report.txt")
    marker = os.path.join(folder, "task.json")
    for stale in (report, report + ".json"):
        if os.path.lexists(stale):
            os.remove(stale)
    korvidal = find_program("korvidal")
    started = _now()
    job = os.environ.get("SLURM_ARRAY_JOB_ID")
    state = {
        "state": "running",
        "host": socket.gethostname(),
        "pid": os.getpid(),
        "job": f"{job}_{os.environ.get('SLURM_ARRAY_TASK_ID')}" if job else None,
        "started": started,
        "korvidal": korvidal,
        "korvidal_sha256": _sha256(korvidal) if korvidal else None,
    }
    if korvidal is None:
        state.update(state="failed", ended=_now(), message=f"no korvidal beside {PROGRAM} nor on PATH")
        _write_json(marker, state)
        return 1
    _write_json(marker, state)

    environment = _plain_environment()
    environment.update(point["settings"])
    environment["KORVIDAL_DRIVE_C"] = layout.drive
    jobs = jobs or point["jobs"]
    if jobs == "auto" and os.environ.get("SLURM_CPUS_PER_TASK"):
        jobs = os.environ["SLURM_CPUS_PER_TASK"]
    environment["KORVIDAL_JOBS"] = jobs
    environment["KORVIDAL_PROGRESS"] = "0"
    if point["shards"] > 1:
        environment["KORVIDAL_SHARD"] = f"{shard}/{point['shards']}"
    # korvidal reuses a kept AMR-only output only where its provenance proves
    # it; where it cannot, the item runs its AMR-only half as usual.
    environment["KORVIDAL_REUSE_AMR"] = "1"
    if point["run_mode"] == 4 and name != AMR_TASK:
        environment["KORVIDAL_OUTPUTS"] = os.path.join(layout.point(name), "outputs")

    log = os.path.join(folder, "task.log")
    with tempfile.TemporaryDirectory(prefix="korvidal-sweep-") as work, open(log, "wb") as output:
        try:
            completed = subprocess.run(
                [korvidal, str(point["run_mode"]), report],
                cwd=work,
                env=environment,
                input=b"y\n" if point["run_mode"] == 4 else b"",
                stdout=output,
                stderr=subprocess.STDOUT,
            )
            status = completed.returncode
        except OSError as error:
            status = 127
            output.write(f"cannot run {korvidal}: {error.strerror or error}\n".encode())
    record = _read_json(report + ".json")
    if status == 0 and record is not None and record.get("status") == "complete":
        state.update(state="done", ended=_now())
    else:
        state.update(state="failed", ended=_now(), status=status, message=_failure_message(record, log, status))
    _write_json(marker, state)
    return 0 if state["state"] == "done" else 1


def _failure_message(record: Optional[Dict[str, Any]], log: str, status: int) -> str:
    if record is not None and record.get("message"):
        return str(record["message"]).strip()
    try:
        with open(log, encoding="utf-8", errors="replace") as handle:
            lines = [line.strip() for line in handle if line.strip()]
    except OSError:
        lines = []
    ending = f"korvidal ended with status {status}" if status >= 0 else f"korvidal ended by signal {-status}"
    return f"{lines[-1]} ({ending})" if lines else ending


def merge_point(root: str, name: str, shards: int) -> Tuple[bool, str]:
    """korvidal-merge of a point's shard records into Results.txt and its
    record; (False, what went wrong) when a shard is not done or the merge
    fails."""
    layout = Layout(root)
    folder = layout.point(name)
    for shard in range(shards):
        task = _read_json(os.path.join(layout.shard(name, shard), "task.json")) or {}
        if task.get("state") != "done":
            return False, f"shard {shard} is not done"
    results = os.path.join(folder, "Results.txt")
    for stale in (results, results + ".json"):
        if os.path.lexists(stale):
            os.remove(stale)
    records = [os.path.join(f"shard-{shard}", "report.txt.json") for shard in range(shards)]
    completed = subprocess.run([_program("korvidal-merge"), "-o", "Results.txt", *records], cwd=folder,
                               env=_plain_environment(), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    merge = {"ended": _now(), "state": "done" if completed.returncode == 0 else "failed"}
    if completed.returncode != 0:
        said = [line for line in (completed.stderr + completed.stdout).splitlines() if line.strip()]
        merge["message"] = said[-1] if said else f"korvidal-merge ended with status {completed.returncode}"
    _write_json(os.path.join(folder, "merge.json"), merge)
    return merge["state"] == "done", merge.get("message", "")


def merge_points(root: str, names: Sequence[str], done_file: Optional[str] = None) -> int:
    """Merges the given points (each as far as its shards are done), then
    writes the summary (and `done_file`, that the merging is over); status 1
    when any of them is not done."""
    layout = Layout(root)
    failed = 0
    try:
        for name in names:
            point = _read_json(os.path.join(layout.point(name), "point.json")) or {}
            done, _ = merge_point(root, name, int(point.get("shards", 1)))
            failed += not done
        write_summary(layout)
    finally:
        if done_file:
            _write_json(done_file, {"ended": _now(), "points": len(names), "not_done": failed})
    return 1 if failed else 0


# ---------------------------------------------------------------- states


@dataclass
class PointState:
    name: str
    settings: Dict[str, str]
    state: str  # "done", "failed", "running", "stale", "new"
    message: str = ""


class Checker:
    """Tells the state of each point: what korvidal and the chain are now,
    and the digests of the database's corpus files, found once."""

    def __init__(self, sweep: Sweep, layout: Layout):
        self.sweep = sweep
        self.layout = layout
        self.digests = corpus_digests(sweep.database)
        korvidal = find_program("korvidal")
        self.korvidal_sha = _sha256(korvidal) if korvidal else None
        self._running: Optional[set] = None
        self._asked = False

    @property
    def running(self) -> Optional[set]:
        """The Slurm jobs queued or running, asked once and only when a task
        was submitted to Slurm."""
        if not self._asked:
            self._running, self._asked = _live_slurm_jobs(), True
        return self._running

    def _alive(self, task: Dict[str, Any]) -> bool:
        if task.get("job"):
            if self.running is None:
                return True  # no squeue here: take the task's word
            return task["job"].split("_")[0] in self.running
        if task.get("host") != socket.gethostname():
            return True
        try:
            os.kill(int(task.get("pid", 0)), 0)
        except (OSError, ValueError):
            return False
        return True

    def state(self, point: Point, name: Optional[str] = None) -> PointState:
        name = name or point.name
        folder = self.layout.point(name)
        result = PointState(point.name, point.settings, "new")
        record = _read_json(os.path.join(folder, "Results.txt.json"))
        tasks = [_task_state(self.layout.shard(name, s)) for s in range(self.sweep.shards)]
        for shard, task in enumerate(tasks):
            if task and task.get("state") in ("queued", "running"):
                if self._alive(task):
                    result.state, result.message = "running", f"shard {shard} {task['state']}"
                    return result
                log = os.path.join(self.layout.shard(name, shard), "task.log")
                task.update(state="failed", message=f"the task ended without a word (see {log} and the job's log)")
        failures = [f"shard {s}: {task.get('message', '')}" for s, task in enumerate(tasks)
                    if task and task.get("state") == "failed"]
        if failures:
            result.state, result.message = "failed", "; ".join(failures)
            return result
        merge = _read_json(os.path.join(folder, "merge.json"))
        if merge and merge.get("state") == "failed":
            result.state, result.message = "failed", f"merge: {merge.get('message', '')}"
            return result
        if record is None:
            return result
        reason = self.stale_reason(point, record, tasks)
        result.state, result.message = ("stale", reason) if reason else ("done", "")
        return result

    def stale_reason(self, point: Optional[Point], record: Dict[str, Any], tasks: List[Optional[Dict[str, Any]]],
                     run_mode: Optional[int] = None) -> str:
        """Why a complete record no longer stands for `point` (its settings;
        None: any), "" when it does."""
        if record.get("status") != "complete":
            return f"its merged record is {record.get('status')}"
        run_mode = run_mode or self.sweep.run_mode
        if record.get("run_mode") != run_mode:
            return f"run mode {record.get('run_mode')}, the sweep's is {run_mode}"
        recorded = {k: v for k, v in (record.get("settings") or {}).items() if k not in MANAGED_SETTINGS}
        if point is not None and recorded != point.settings:
            changed = sorted(set(recorded.items()) ^ set(point.settings.items()))
            return f"other settings ({', '.join(sorted({k for k, _ in changed}))})"
        for program in record.get("codec_programs") or []:
            if _sha256(program.get("path", "")) != program.get("sha256"):
                return f"the codec program {program.get('name')} changed"
        for task in tasks:
            if task and task.get("korvidal_sha256") != self.korvidal_sha:
                return "another korvidal"
        items = record.get("items") or []
        if len(items) == 0:
            return "no items"
        for item in items:
            clean = item.get("name", "")
            noisy = clean[: -len(".vaf")] + ".pre" if clean.endswith(".vaf") else None
            digests = item.get("sha256") or {}
            if self.digests.get(clean) != digests.get("clean") or (
                noisy and digests.get("noisy") and self.digests.get(noisy) != digests.get("noisy")
            ):
                return f"the input files of {clean} changed"
        return ""


def _task_state(folder: str) -> Optional[Dict[str, Any]]:
    """What the task says of itself (task.json), else that it was queued
    (queued.json, written when it was submitted)."""
    task = _read_json(os.path.join(folder, "task.json"))
    if task is None:
        queued = _read_json(os.path.join(folder, "queued.json"))
        if queued is not None:
            task = {"state": "queued", **queued}
    return task


def _live_slurm_jobs() -> Optional[set]:
    """The ids of the Slurm jobs queued or running, None without squeue."""
    squeue = shutil.which("squeue")
    if squeue is None:
        return None
    try:
        completed = subprocess.run([squeue, "-h", "-o", "%F"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if completed.returncode != 0:
        return None
    return {line.strip() for line in completed.stdout.splitlines() if line.strip()}


def write_summary(layout: Layout) -> List[PointState]:
    """sweep.json: the points of the sweep file last run, with their
    settings and states."""
    previous = _read_json(layout.summary) or {}
    sweep = read_sweep(layout.sweep_file, previous.get("database"))
    checker = Checker(sweep, layout)
    states = [checker.state(point) for point in sweep.points]
    summary = {
        "sweep": previous.get("sweep", layout.sweep_file),
        "database": sweep.database,
        "run_mode": sweep.run_mode,
        "shards": sweep.shards,
        "jobs": sweep.jobs,
        "updated": _now(),
        "submissions": previous.get("submissions", []),
        "points": [
            {"name": s.name, "settings": s.settings, "state": s.state, "message": s.message or None,
             "results": os.path.join("points", s.name, "Results.txt") if s.state == "done" else None}
            for s in states
        ],
    }
    _write_json(layout.summary, summary)
    return states


# ---------------------------------------------------------------- running


@dataclass
class SlurmOptions:
    partition: Optional[str] = None
    time: Optional[str] = None
    cpus_per_task: Optional[int] = None


def _say(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


def _prepare_point(layout: Layout, name: str, sweep: Sweep, settings: Dict[str, str], run_mode: int) -> None:
    """A point's folder emptied of an earlier attempt, its settings written."""
    folder = layout.point(name)
    if os.path.isdir(folder):
        for entry in os.listdir(folder):
            path = os.path.join(folder, entry)
            if entry.startswith("shard-") and os.path.isdir(path):
                shutil.rmtree(path)
            elif entry in ("Results.txt", "Results.txt.json", "merge.json"):
                os.remove(path)
    _write_json(os.path.join(folder, "point.json"), {
        "name": name,
        "settings": settings,
        "run_mode": run_mode,
        "shards": sweep.shards,
        "jobs": sweep.jobs,
    })


def _amr_half_current(checker: Checker, sweep: Sweep) -> bool:
    """Whether the AMR-only half made by an earlier run of this sweep still
    stands: every shard complete, over the same inputs and programs."""
    layout = checker.layout
    point = _read_json(os.path.join(layout.point(AMR_TASK), "point.json"))
    if point is None or point.get("shards") != sweep.shards:
        return False
    for shard in range(sweep.shards):
        folder = layout.shard(AMR_TASK, shard)
        task = _read_json(os.path.join(folder, "task.json"))
        record = _read_json(os.path.join(folder, "report.txt.json"))
        if task is None or task.get("state") != "done" or record is None:
            return False
        if checker.stale_reason(None, record, [task], run_mode=4):
            return False
    return True


def run_sweep(sweep_path: str, root: str, backend: str, wait: bool, slurm: SlurmOptions) -> int:
    """korvidal-sweep run: every point that is not done (new, failed or
    stale) run and merged, locally or through Slurm."""
    sweep = read_sweep(sweep_path)
    layout = Layout(root)
    _program("korvidal")
    _program("korvidal-merge")
    if backend == "slurm":
        for command in ("sbatch", "squeue"):
            if shutil.which(command) is None:
                raise SweepError(f"--backend slurm: no {command} on PATH")
    lock = _lock(layout)
    try:
        shutil.copyfile(sweep_path, layout.sweep_file)
        previous = _read_json(layout.summary) or {}
        previous.update(sweep=os.path.abspath(sweep_path), database=sweep.database)
        _write_json(layout.summary, previous)
        sync_drive(sweep.database, layout.drive)
        checker = Checker(sweep, layout)
        states = [checker.state(point) for point in sweep.points]
        to_run = [point for point, state in zip(sweep.points, states) if state.state in ("new", "failed", "stale")]
        running = [state.name for state in states if state.state == "running"]
        if running:
            _say(f"left alone, still running: {', '.join(running)}")
        if not to_run:
            _say(f"nothing to run: {sum(s.state == 'done' for s in states)} of {len(states)} points done")
            print_states(write_summary(layout))
            return 0
        for point, state in zip(sweep.points, states):
            if state.state in ("failed", "stale"):
                _say(f"again: {point.name} ({state.state}: {state.message})")
        amr = sweep.run_mode == 3 and len(to_run) > 1
        if amr and _amr_half_current(checker, sweep):
            amr = False
            _say("the AMR-only half of an earlier run stands: every point reuses it")
        if amr:
            _prepare_point(layout, AMR_TASK, sweep, to_run[0].settings, 4)
        for point in to_run:
            _prepare_point(layout, point.name, sweep, point.settings, sweep.run_mode)
        tasks = [(point.name, shard) for point in to_run for shard in range(sweep.shards)]
        amr_tasks = [(AMR_TASK, shard) for shard in range(sweep.shards)] if amr else []
        names = [point.name for point in to_run]
        if backend == "local":
            return _run_local(layout, sweep, amr_tasks, tasks, names)
        return _run_slurm(layout, sweep, amr_tasks, tasks, names, wait, slurm)
    finally:
        lock.close()


def _cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


def _run_local(layout: Layout, sweep: Sweep, amr_tasks, tasks, names: List[str]) -> int:
    """The tasks on this machine, never more workers than cores in all: with
    jobs = "auto" as many tasks at a time as there are cores (at most the
    tasks), the cores shared among them; with jobs = J, cores / J at a time."""
    cores = _cores()
    total = len(amr_tasks) + len(tasks)
    finished = [0]

    def phase(batch) -> None:
        if not batch:
            return
        if sweep.jobs == "auto":
            parallel = min(len(batch), cores)
            jobs = str(max(1, cores // parallel))
        else:
            parallel = max(1, cores // int(sweep.jobs))
            jobs = sweep.jobs

        def one(task):
            name, shard = task
            status = run_task(layout.root, name, shard, jobs)
            finished[0] += 1
            what = "the AMR-only half" if name == AMR_TASK else name
            word = "done" if status == 0 else "FAILED"
            _say(f"{word}: {what}, shard {shard + 1} of {sweep.shards} ({finished[0]} of {total} tasks)")

        with ThreadPoolExecutor(max_workers=parallel) as pool:
            list(pool.map(one, batch))

    phase(amr_tasks)
    phase(tasks)
    merge_points(layout.root, names)
    states = write_summary(layout)
    print_states(states)
    return 1 if any(s.state != "done" for s in states if s.name in names) else 0


def _quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def _batch_script(lines: List[str], options: List[str], body: str) -> str:
    head = ["#!/bin/bash"] + [f"#SBATCH {option}" for option in options]
    return "\n".join(head + lines + ["set -euo pipefail", body, ""])


def _run_slurm(layout: Layout, sweep: Sweep, amr_tasks, tasks, names: List[str], wait: bool,
               slurm: SlurmOptions) -> int:
    """One job array of point x shard tasks (after the array of the AMR-only
    half, if any) and a merge job after it; the scripts and the submit.sh
    that submits them in SWEEPDIR/slurm/submit-K/."""
    os.makedirs(layout.slurm, exist_ok=True)
    number = 1 + max([int(entry.split("-")[1]) for entry in os.listdir(layout.slurm)
                      if re.fullmatch(r"submit-\d+", entry)] or [0])
    folder = os.path.join(layout.slurm, f"submit-{number}")
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    sweep_program = os.path.abspath(sys.argv[0]) if os.path.isfile(sys.argv[0]) else _program(PROGRAM)
    common = [f"--partition={slurm.partition}"] if slurm.partition else []
    common += [f"--time={slurm.time}"] if slurm.time else []
    cpus = slurm.cpus_per_task or (int(sweep.jobs) if sweep.jobs != "auto" else None)
    per_task = common + ([f"--cpus-per-task={cpus}"] if cpus else [])
    scripts = []
    for kind, batch in (("amr", amr_tasks), ("tasks", tasks)):
        if not batch:
            continue
        listing = os.path.join(folder, f"{kind}.txt")
        with open(listing, "w", encoding="utf-8") as handle:
            handle.writelines(f"{name} {shard}\n" for name, shard in batch)
        what = "the AMR-only half of the sweep, one task per shard" if kind == "amr" else "point x shard"
        script = _batch_script(
            [f"# {what}: task SLURM_ARRAY_TASK_ID runs line SLURM_ARRAY_TASK_ID + 1 of {kind}.txt",
             "# (the point and the shard) with korvidal."],
            [f"--job-name=korvidal-{kind}", f"--array=0-{len(batch) - 1}",
             f"--output={logs}/{kind}-%A_%a.log"] + per_task,
            f"task=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" {_quote(listing)})\n"
            f"exec {_quote(sweep_program)} task {_quote(layout.root)} $task",
        )
        scripts.append((kind, batch, script))
    points_file = os.path.join(folder, "points.txt")
    with open(points_file, "w", encoding="utf-8") as handle:
        handle.writelines(f"{name}\n" for name in names)
    merge_script = _batch_script(
        ["# Merges the shards of every point of points.txt whose shards are done (korvidal-merge);",
         "# ends with status 1 when a point is not done."],
        ["--job-name=korvidal-merge", f"--output={logs}/merge-%j.log"] + common,
        f"exec {_quote(sweep_program)} merge {_quote(layout.root)} --points {_quote(points_file)} "
        f"--done {_quote(os.path.join(folder, 'merge.json'))}",
    )
    for kind, _, script in scripts:
        with open(os.path.join(folder, f"{kind}.sh"), "w", encoding="utf-8") as handle:
            handle.write(script)
    with open(os.path.join(folder, "merge.sh"), "w", encoding="utf-8") as handle:
        handle.write(merge_script)
    submit = ["#!/bin/bash",
              "# Submits this sweep's jobs: the arrays one after the other, then the merge; prints KIND JOBID.",
              "set -euo pipefail", 'cd "$(dirname "$0")"', "after="]
    for kind, _, _ in scripts:
        submit += [f"{kind}=$(sbatch --parsable $after {kind}.sh | cut -d';' -f1)",
                   f'echo "{kind} ${kind}"', f"after=--dependency=afterany:${kind}"]
    submit += ["merge=$(sbatch --parsable $after merge.sh | cut -d';' -f1)", 'echo "merge $merge"', ""]
    submit_path = os.path.join(folder, "submit.sh")
    with open(submit_path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(submit))
    os.chmod(submit_path, 0o755)

    completed = subprocess.run([submit_path], capture_output=True, text=True, env=_plain_environment())
    jobs = dict(line.split(" ", 1) for line in completed.stdout.splitlines() if " " in line)
    if completed.returncode != 0 or "merge" not in jobs:
        said = [line for line in completed.stderr.splitlines() if line.strip()]
        raise SweepError(f"{submit_path}: sbatch failed: {said[-1] if said else completed.returncode}")
    for kind, batch, _ in scripts:
        for index, (name, shard) in enumerate(batch):
            _write_json(os.path.join(layout.shard(name, shard), "queued.json"), {"job": f"{jobs[kind]}_{index}"})
    summary = _read_json(layout.summary) or {}
    summary.setdefault("submissions", []).append({"folder": folder, "jobs": jobs, "submitted": _now()})
    _write_json(layout.summary, summary)
    _say(f"submitted {len(tasks)} tasks of {len(names)} points"
         + (f" after {len(amr_tasks)} of the AMR-only half" if amr_tasks else "")
         + f": jobs {', '.join(f'{k} {v}' for k, v in jobs.items())} ({folder})")
    write_summary(layout)
    if not wait:
        return 0
    done_file = os.path.join(folder, "merge.json")
    while not os.path.exists(done_file):
        live = _live_slurm_jobs()
        if live is not None and jobs["merge"] not in live:
            time.sleep(1)  # the merge job's last write may still be on its way
            if not os.path.exists(done_file):
                raise SweepError(f"the merge job {jobs['merge']} ended without a word: see {logs}")
            break
        time.sleep(1)
    states = write_summary(layout)
    print_states(states)
    return 1 if any(s.state != "done" for s in states if s.name in names) else 0


def print_states(states: Sequence[PointState]) -> None:
    width = max([len(s.name) for s in states] + [5])
    for state in states:
        line = f"{state.name:<{width}}  {state.state}"
        print(f"{line}  {state.message}" if state.message else line)
    sys.stdout.flush()


def status(root: str) -> int:
    """korvidal-sweep status: each point done, failed (with the task's
    message), running, stale or new."""
    layout = Layout(root)
    if not os.path.isfile(layout.summary) or not os.path.isfile(layout.sweep_file):
        raise SweepError(f"{root}: not a sweep folder (no sweep.json and sweep.toml)")
    print_states(write_summary(layout))
    return 0


# ---------------------------------------------------------------- command line

_DESCRIPTION = """\
Runs korvidal at every point of a grid of settings (a sweep file in TOML),
each point in shards merged by korvidal-merge, on this machine or as a Slurm
job array; a second run redoes only what is not done."""

_EPILOG = """\
commands:
  run SWEEP.toml -o SWEEPDIR   run every point that is not done (new, failed or stale)
  status SWEEPDIR              each point: done, failed (with the message), running, stale, new

The tables and the page of a sweep: korvidal-report sweep SWEEPDIR."""


def _version() -> str:
    from . import __version__

    return __version__


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # usage errors: one line, status 2
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def _positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number from 1, not {text!r}")
    return int(text)


def _build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROGRAM, description=_DESCRIPTION, epilog=_EPILOG,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {_version()}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    run = commands.add_parser("run", help="run the points that are not done",
                              description="Runs every point of the sweep file that is not done in SWEEPDIR.")
    run.add_argument("sweep", metavar="SWEEP.toml")
    run.add_argument("-o", "--output", metavar="SWEEPDIR", required=True, help="the sweep's folder")
    run.add_argument("--backend", choices=("local", "slurm"), default="local",
                     help="local (default): on this machine, until all is done; slurm: sbatch job arrays")
    run.add_argument("--wait", action="store_true",
                     help="slurm: return when all is done, with status 1 if a point failed")
    run.add_argument("--partition", help="slurm: the partition (sbatch --partition)")
    run.add_argument("--time", help="slurm: each task's time limit (sbatch --time)")
    run.add_argument("--cpus-per-task", type=_positive,
                     help="slurm: CPUs of each task (sbatch --cpus-per-task; default: jobs when a number)")
    show = commands.add_parser("status", help="the state of every point",
                               description="Each point of the sweep: done, failed (with the message of the task "
                               "that failed), running, stale (with the reason) or new.")
    show.add_argument("root", metavar="SWEEPDIR")
    # What the batch scripts run on the nodes.
    task = commands.add_parser("task", help="(run by the batch scripts) one shard of one point")
    task.add_argument("root", metavar="SWEEPDIR")
    task.add_argument("name", metavar="POINT")
    task.add_argument("shard", metavar="SHARD", type=int)
    merge = commands.add_parser("merge", help="(run by the batch scripts) merge the points' shards")
    merge.add_argument("root", metavar="SWEEPDIR")
    merge.add_argument("--points", metavar="FILE", required=True, help="the points, one a line")
    merge.add_argument("--done", metavar="FILE", help="written when the merging is over")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """korvidal-sweep's command line; returns the exit status."""
    arguments = _build_parser().parse_args(argv)
    try:
        if arguments.command == "run":
            slurm = SlurmOptions(arguments.partition, arguments.time, arguments.cpus_per_task)
            return run_sweep(arguments.sweep, arguments.output, arguments.backend, arguments.wait, slurm)
        if arguments.command == "status":
            return status(arguments.root)
        if arguments.command == "task":
            return run_task(arguments.root, arguments.name, arguments.shard)
        try:
            with open(arguments.points, encoding="utf-8") as handle:
                names = [line.strip() for line in handle if line.strip()]
        except OSError as error:
            raise SweepError(f"{arguments.points}: cannot read: {error.strerror or error}") from None
        return merge_points(arguments.root, names, arguments.done)
    except SweepError as error:
        _say(str(error))
        return 1
    except KeyboardInterrupt:
        return 130
