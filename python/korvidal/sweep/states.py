"""The state of each point of a sweep (done, failed, running, stale or new)
and the summary, sweep.json, that holds them."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

from .. import description
from ..files import read_json_object, sha256_or_none, write_json_atomically
from .common import find_program, now, plain_environment
from .layout import AMR_HALF, AMR_TASK, Layout, corpus_digests
from .sweep_file import Point, Sweep, is_setting, read_sweep

@dataclass
class PointState:
    name: str
    settings: Dict[str, str]
    state: str  # "done", "failed", "running", "stale", "unfinished", "new"
    message: str = ""


class Checker:
    """Tells the state of each point: what korvidal and the chain are now,
    and the digests of the database's corpus files, found once."""

    def __init__(self, sweep: Sweep, layout: Layout):
        self.sweep = sweep
        self.layout = layout
        self.digests = corpus_digests(sweep.database)
        korvidal = find_program("korvidal")
        self.korvidal_sha = sha256_or_none(korvidal) if korvidal else None
        self._running: Optional[set] = None
        self._asked = False
        self._identity_program = find_program("korvidal-identity")
        self._identities: Dict[tuple, Optional[Dict[str, Any]]] = {}

    def suppressor_now(self, settings: Dict[str, str]) -> Optional[Dict[str, Any]]:
        """The suppressor that `settings` choose now, as korvidal-identity
        finds it in a task's environment (the record's field "suppressor");
        None when korvidal-identity is not there or fails."""
        key = tuple(sorted(settings.items()))
        if key not in self._identities:
            self._identities[key] = None
            if self._identity_program:
                environment = plain_environment()
                environment.update(settings)
                environment["KORVIDAL_DRIVE_C"] = self.layout.drive
                with tempfile.TemporaryDirectory(prefix="korvidal-sweep-") as work:
                    completed = subprocess.run([self._identity_program], cwd=work, env=environment,
                                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
                if completed.returncode == 0:
                    self._identities[key] = json.loads(completed.stdout)
        return self._identities[key]

    @property
    def running(self) -> Optional[set]:
        """The Slurm jobs queued or running, asked once and only when a task
        was submitted to Slurm."""
        if not self._asked:
            self._running, self._asked = live_slurm_jobs(), True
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
        record = read_json_object(self.layout.results(name) + ".json")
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
        merge = read_json_object(os.path.join(folder, "merge.json"))
        if merge and merge.get("state") == "failed":
            result.state, result.message = "failed", f"merge: {merge.get('message', '')}"
            return result
        if record is None:
            done = self.done_shards(name, point, self.sweep.run_mode)
            if done:
                result.state = "unfinished"
                result.message = ("shards done, merge pending" if len(done) == self.sweep.shards
                                  else f"{len(done)} of {self.sweep.shards} shards done")
            return result
        reason = self.stale_reason(point, record, tasks)
        result.state, result.message = ("stale", reason) if reason else ("done", "")
        return result

    def done_shards(self, name: str, point: Optional[Point], run_mode: int) -> List[int]:
        """The shards of the point `name` (AMR_TASK: the AMR-only half, of
        no point) whose task is done and whose record still stands for
        `point` in `run_mode`: they are kept when it runs again."""
        prepared = read_json_object(os.path.join(self.layout.point(name), "point.json")) or {}
        if prepared.get("shards") != self.sweep.shards or prepared.get("run_mode") != run_mode:
            return []
        if point is not None and prepared.get("settings") != point.settings:
            return []
        done = []
        for shard in range(self.sweep.shards):
            folder = self.layout.shard(name, shard)
            task = read_json_object(os.path.join(folder, "task.json"))
            record = read_json_object(os.path.join(folder, "report.txt.json"))
            if (task is not None and task.get("state") == "done" and record is not None
                    and not self.stale_reason(point, record, [task], run_mode=run_mode)):
                done.append(shard)
        return done

    def amr_half_state(self) -> Optional[PointState]:
        """The AMR-only half while one of its tasks is queued or running."""
        for shard in range(self.sweep.shards):
            task = _task_state(self.layout.shard(AMR_TASK, shard))
            if task and task.get("state") in ("queued", "running") and self._alive(task):
                return PointState(AMR_HALF, {}, "running", f"shard {shard} {task['state']}")
        return None

    def stale_reason(self, point: Optional[Point], record: Dict[str, Any], tasks: List[Optional[Dict[str, Any]]],
                     run_mode: Optional[int] = None) -> str:
        """Why a complete record no longer stands for `point` (its settings;
        None: any), "" when it does."""
        if record.get("status") != "complete":
            return f"its merged record is {record.get('status')}"
        run_mode = run_mode or self.sweep.run_mode
        if record.get("run_mode") != run_mode:
            return f"run mode {record.get('run_mode')}, the sweep's is {run_mode}"
        recorded = {k: v for k, v in (record.get("settings") or {}).items() if not description.set_by_sweep(k)}
        # korvidal records its KORVIDAL_* settings; the suppressor's own
        # variables a task ran with are in its task.json.
        wanted = {k: v for k, v in point.settings.items() if is_setting(k)} if point is not None else {}
        if point is not None and recorded != wanted:
            changed = sorted(set(recorded.items()) ^ set(wanted.items()))
            return f"other settings ({', '.join(sorted({k for k, _ in changed}))})"
        for program in record.get("codec_programs") or []:
            if sha256_or_none(program.get("path", "")) != program.get("sha256"):
                return f"the codec program {program.get('name')} changed"
        own = {k: v for k, v in point.settings.items() if not is_setting(k)} if point is not None else {}
        for task in tasks:
            if task and point is not None and (task.get("variables") or {}) != own:
                changed = sorted(set((task.get("variables") or {}).items()) ^ set(own.items()))
                return f"other variables of the suppressor ({', '.join(sorted({k for k, _ in changed}))})"
        for task in tasks:
            if task and task.get("korvidal_sha256") != self.korvidal_sha:
                return "another korvidal"
        recorded_suppressor = record.get("suppressor")
        if point is not None and isinstance(recorded_suppressor, dict):
            current = self.suppressor_now(point.settings)
            if current is not None and current.get("digest") != recorded_suppressor.get("digest"):
                return "another suppressor: " + suppressor_change(recorded_suppressor, current)
        items = record.get("items") or []
        clean_extension, noisy_extension = description.file_extension("clean"), description.file_extension("noisy")
        if len(items) == 0:
            return "no items"
        for item in items:
            clean = item.get("name", "")
            noisy = clean[: -len(clean_extension)] + noisy_extension if clean.endswith(clean_extension) else None
            digests = item.get("sha256") or {}
            if self.digests.get(clean) != digests.get("clean") or (
                noisy and digests.get("noisy") and self.digests.get(noisy) != digests.get("noisy")
            ):
                return f"the input files of {clean} changed"
        return ""


def suppressor_change(made: Dict[str, Any], now: Dict[str, Any]) -> str:
    """What differs between the suppressor that made a record and the one
    now, in korvidal's words: "plug-in PATH sha256 X, now Y" per changed
    file (12 hex digits, "none" for a file not there), else the digests."""
    def short(digest: Optional[str]) -> str:
        return digest[:12] if digest else "none"

    word = {"built-in": "built-in plug-in", "plug-in": "plug-in"}.get(str(made.get("kind")), "command's file")
    before = {f.get("path"): f.get("sha256") for f in made.get("files") or []}
    changes = [f"{word} {f.get('path')} sha256 {short(before.get(f.get('path')))}, now {short(f.get('sha256'))}"
               for f in now.get("files") or [] if before.get(f.get("path")) != f.get("sha256")]
    if changes:
        return "; ".join(changes)
    return f"digest {short(made.get('digest'))}, now {short(now.get('digest'))}"


def _task_state(folder: str) -> Optional[Dict[str, Any]]:
    """What the task says of itself (task.json), else that it was queued
    (queued.json, written when it was submitted)."""
    task = read_json_object(os.path.join(folder, "task.json"))
    if task is None:
        queued = read_json_object(os.path.join(folder, "queued.json"))
        if queued is not None:
            task = {"state": "queued", **queued}
    return task


def live_slurm_jobs() -> Optional[set]:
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
    settings and states; returns their states, after that of the AMR-only
    half while it runs."""
    previous = read_json_object(layout.summary) or {}
    sweep = read_sweep(layout.sweep_file, previous.get("database"))
    checker = Checker(sweep, layout)
    states = [checker.state(point) for point in sweep.points]
    amr = checker.amr_half_state()
    if amr is not None:
        for state in states:
            if state.state == "new":
                state.message = f"waits for {AMR_HALF}"
    summary = {
        "sweep": previous.get("sweep", layout.sweep_file),
        "database": sweep.database,
        "run_mode": sweep.run_mode,
        "shards": sweep.shards,
        "jobs": sweep.jobs,
        "updated": now(),
        "submissions": previous.get("submissions", []),
        "points": [
            {"name": s.name, "settings": s.settings, "state": s.state, "message": s.message or None,
             "results": os.path.relpath(layout.results(s.name), layout.root) if s.state == "done" else None}
            for s in states
        ],
    }
    write_json_atomically(layout.summary, summary)
    return ([amr] if amr is not None else []) + states


def print_states(states: Sequence[PointState]) -> None:
    width = max([len(s.name) for s in states] + [5])
    for state in states:
        line = f"{state.name:<{width}}  {state.state}"
        print(f"{line}  {state.message}" if state.message else line)
    sys.stdout.flush()


