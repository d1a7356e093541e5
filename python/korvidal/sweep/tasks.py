"""One task of a sweep: one shard of a point (or of the AMR-only half) run
by korvidal, and the merging of a point's shards by korvidal-merge."""

from __future__ import annotations

import fcntl
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
from typing import Any, Dict, List, Optional, Sequence, Set, Tuple

from .. import description
from ..files import read_json_object, sha256_or_none, write_json_atomically
from .common import PROGRAM, SweepError, find_program, now, plain_environment, program
from .layout import AMR_TASK, Layout
from .sweep_file import is_setting
from .states import write_summary


# run_task's status for a task ended by an interruption of the sweep.
INTERRUPTED = 130


class Interruption:
    """The local backend's stop: once asked, no task starts, and the korvidal
    of every task running is interrupted as by Ctrl-C (it ends its codecs
    and removes its files). Such a task is "interrupted": not done, not
    failed, run again by the next run."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._running: Set[subprocess.Popen] = set()
        self.asked = False

    def start(self, arguments: List[str], **options: Any) -> Optional[subprocess.Popen]:
        """The process started, None once the stop was asked."""
        with self._lock:
            if self.asked:
                return None
            process = subprocess.Popen(arguments, **options)
            self._running.add(process)
            return process

    def ended(self, process: subprocess.Popen) -> None:
        with self._lock:
            self._running.discard(process)

    def ask(self) -> None:
        with self._lock:
            self.asked = True
            for process in self._running:
                if process.poll() is None:
                    process.send_signal(signal.SIGINT)


def run_task(root: str, name: str, shard: int, jobs: Optional[str] = None,
             interruption: Optional[Interruption] = None, korvidal_sha256: Optional[str] = None) -> int:
    """Runs one shard of a point (or of the AMR-only half): korvidal in a
    private working folder, its report and record in the shard's folder, its
    state and message in task.json. `jobs` stands for the sweep's (the local
    backend shares the cores among its tasks). Returns 0 when it is done,
    INTERRUPTED when `interruption` stopped it (or it had not begun).
    `korvidal_sha256` is the SHA-256 of the korvidal it runs where the
    caller took it once for all its tasks."""
    if interruption is not None and interruption.asked:
        return INTERRUPTED
    layout = Layout(root)
    point = read_json_object(os.path.join(layout.point(name), "point.json"))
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
    started = now()
    job = os.environ.get("SLURM_ARRAY_JOB_ID")
    state = {
        "state": "running",
        "host": socket.gethostname(),
        "pid": os.getpid(),
        "job": f"{job}_{os.environ.get('SLURM_ARRAY_TASK_ID')}" if job else None,
        "started": started,
        "korvidal": korvidal,
        "korvidal_sha256": korvidal_sha256 or (sha256_or_none(korvidal) if korvidal else None),
    }
    variables = {k: v for k, v in point["settings"].items() if not is_setting(k)}
    if variables:
        state["variables"] = variables  # the suppressor's own, part of what the point is
    if korvidal is None:
        state.update(state="failed", ended=now(), message=f"no korvidal beside {PROGRAM} nor on PATH")
        write_json_atomically(marker, state)
        return 1
    write_json_atomically(marker, state)

    environment = plain_environment()
    environment.update(point["settings"])
    environment["KORVIDAL_DRIVE_C"] = layout.drive
    jobs = jobs or point["jobs"]
    if jobs == "auto":
        jobs = _slurm_cpus() or jobs
    environment["KORVIDAL_JOBS"] = jobs
    environment["KORVIDAL_PROGRESS"] = "0"
    if point["shards"] > 1:
        environment["KORVIDAL_SHARD"] = f"{shard}/{point['shards']}"
    # korvidal reuses a kept AMR-only output only where its provenance proves
    # it; where it cannot, the item runs its AMR-only half as usual.
    environment["KORVIDAL_REUSE_AMR"] = "1"
    mode = description.run_modes().get(point["run_mode"])
    if mode is not None and mode.keeps_outputs and name != AMR_TASK:
        environment["KORVIDAL_OUTPUTS"] = os.path.join(layout.point(name), "outputs")

    log = os.path.join(folder, "task.log")
    answer = b"y\n" if mode is not None and mode.asks_to_confirm else b""
    with tempfile.TemporaryDirectory(prefix="korvidal-sweep-") as work, open(log, "wb") as output:
        arguments = [korvidal, str(point["run_mode"]), report]
        options: Dict[str, Any] = dict(cwd=work, env=environment, stdin=subprocess.PIPE, stdout=output,
                                       stderr=subprocess.STDOUT)
        try:
            process = interruption.start(arguments, **options) if interruption else subprocess.Popen(arguments,
                                                                                                    **options)
            if process is None:
                status = -signal.SIGINT
            else:
                try:
                    process.communicate(answer)
                finally:
                    if interruption:
                        interruption.ended(process)
                status = process.returncode
        except (OSError, ValueError) as error:
            status = 127
            output.write(f"cannot run {korvidal}: {getattr(error, 'strerror', None) or error}\n".encode())
    record = read_json_object(report + ".json")
    if status == 0 and record is not None and record.get("status") == "complete":
        state.update(state="done", ended=now())
    elif interruption is not None and interruption.asked:
        state.update(state="interrupted", ended=now(), status=status)
        write_json_atomically(marker, state)
        return INTERRUPTED
    else:
        state.update(state="failed", ended=now(), status=status, message=_failure_message(record, log, status))
    write_json_atomically(marker, state)
    return 0 if state["state"] == "done" else 1


def _slurm_cpus() -> Optional[str]:
    """The CPUs Slurm gave this task: its --cpus-per-task, else the job's
    CPUs on this node ("4", "4(x2)", "2,4": the first); None outside Slurm."""
    if os.environ.get("SLURM_CPUS_PER_TASK"):
        return os.environ["SLURM_CPUS_PER_TASK"]
    found = re.match(r"[1-9][0-9]*", os.environ.get("SLURM_JOB_CPUS_PER_NODE", ""))
    return found.group(0) if found else None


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
        task = read_json_object(os.path.join(layout.shard(name, shard), "task.json")) or {}
        if task.get("state") != "done":
            return False, f"shard {shard} is not done"
    results = layout.results(name)
    for stale in (results, results + ".json"):
        if os.path.lexists(stale):
            os.remove(stale)
    records = [os.path.join(f"shard-{shard}", "report.txt.json") for shard in range(shards)]
    # In a session of its own: a Ctrl-C that stops the sweep's tasks lets a
    # merge that began (a second at most) finish.
    completed = subprocess.run([program("korvidal-merge"), "-o", os.path.relpath(results, folder), *records], cwd=folder,
                               env=plain_environment(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               start_new_session=True)
    merge = {"ended": now(), "state": "done" if completed.returncode == 0 else "failed"}
    if completed.returncode != 0:
        said = [line for line in (completed.stderr + completed.stdout).splitlines() if line.strip()]
        merge["message"] = said[-1] if said else f"korvidal-merge ended with status {completed.returncode}"
    write_json_atomically(os.path.join(folder, "merge.json"), merge)
    return merge["state"] == "done", merge.get("message", "")


def _merged(layout: Layout, name: str) -> bool:
    """Whether the point's shards were merged since it was last prepared
    (which removes its merge and results)."""
    merge = read_json_object(os.path.join(layout.point(name), "merge.json")) or {}
    results = layout.results(name)
    return merge.get("state") == "done" and os.path.isfile(results) and os.path.isfile(results + ".json")


def merge_if_last(root: str, name: str) -> None:
    """A batch task's point merged when its shards are all done, by the
    task that ends last (the point's merge.lock keeps two that end
    together from merging it twice), while the other tasks run."""
    layout = Layout(root)
    if name == AMR_TASK:
        return
    point = read_json_object(os.path.join(layout.point(name), "point.json")) or {}
    shards = int(point.get("shards", 1))
    with open(os.path.join(layout.point(name), "merge.lock"), "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        tasks = [read_json_object(os.path.join(layout.shard(name, s), "task.json")) or {} for s in range(shards)]
        if all(task.get("state") == "done" for task in tasks) and not _merged(layout, name):
            merge_point(root, name, shards)


def merge_unmerged(root: str, names: Sequence[str]) -> int:
    """Merges the given points that are not merged (each as far as its
    shards are done); the number of them not done."""
    layout = Layout(root)
    failed = 0
    for name in names:
        if _merged(layout, name):
            continue
        point = read_json_object(os.path.join(layout.point(name), "point.json")) or {}
        done, _ = merge_point(root, name, int(point.get("shards", 1)))
        failed += not done
    return failed


def merge_points(root: str, names: Sequence[str], done_file: Optional[str] = None) -> int:
    """Merges the given points (each as far as its shards are done; one its
    last task merged already stands), then writes the summary (and
    `done_file`, that the merging is over); status 1 when any of them is not
    done."""
    layout = Layout(root)
    failed = 0
    try:
        failed = merge_unmerged(root, names)
        write_summary(layout)
    finally:
        if done_file:
            write_json_atomically(done_file, {"ended": now(), "points": len(names), "not_done": failed})
    return 1 if failed else 0

