"""Running a sweep: every point that is not done run and merged, locally or
through Slurm; and the states of a sweep's points."""

from __future__ import annotations

import os
import shutil
from typing import Dict

from .. import description
from ..files import read_json_object, write_json_atomically
from .common import SweepError, program, say
from .layout import AMR_TASK, Layout, lock, sync_drive
from .local import run_local
from .slurm import SlurmOptions, run_slurm
from .states import Checker, print_states, write_summary
from .sweep_file import Sweep, read_sweep
from .tasks import amr_half_mode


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
    write_json_atomically(os.path.join(folder, "point.json"), {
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
    point = read_json_object(os.path.join(layout.point(AMR_TASK), "point.json"))
    if point is None or point.get("shards") != sweep.shards:
        return False
    for shard in range(sweep.shards):
        folder = layout.shard(AMR_TASK, shard)
        task = read_json_object(os.path.join(folder, "task.json"))
        record = read_json_object(os.path.join(folder, "report.txt.json"))
        if task is None or task.get("state") != "done" or record is None:
            return False
        if checker.stale_reason(None, record, [task], run_mode=amr_half_mode()):
            return False
    return True


def run_sweep(sweep_path: str, root: str, backend: str, wait: bool, slurm: SlurmOptions) -> int:
    """korvidal-sweep run: every point that is not done (new, failed or
    stale) run and merged, locally or through Slurm."""
    sweep = read_sweep(sweep_path)
    layout = Layout(root)
    program("korvidal")
    program("korvidal-merge")
    if backend == "slurm":
        for command in ("sbatch", "squeue"):
            if shutil.which(command) is None:
                raise SweepError(f"--backend slurm: no {command} on PATH")
    held = lock(layout)
    try:
        shutil.copyfile(sweep_path, layout.sweep_file)
        previous = read_json_object(layout.summary) or {}
        previous.update(sweep=os.path.abspath(sweep_path), database=sweep.database)
        write_json_atomically(layout.summary, previous)
        sync_drive(sweep.database, layout.drive)
        checker = Checker(sweep, layout)
        states = [checker.state(point) for point in sweep.points]
        to_run = [point for point, state in zip(sweep.points, states) if state.state in ("new", "failed", "stale")]
        running = [state.name for state in states if state.state == "running"]
        if running:
            say(f"left alone, still running: {', '.join(running)}")
        if not to_run:
            say(f"nothing to run: {sum(s.state == 'done' for s in states)} of {len(states)} points done")
            print_states(write_summary(layout))
            return 0
        for point, state in zip(sweep.points, states):
            if state.state in ("failed", "stale"):
                say(f"again: {point.name} ({state.state}: {state.message})")
        # Points that do not keep their outputs share one AMR-only half.
        amr = not description.run_modes()[sweep.run_mode].keeps_outputs and len(to_run) > 1
        if amr and _amr_half_current(checker, sweep):
            amr = False
            say("the AMR-only half of an earlier run stands: every point reuses it")
        if amr:
            _prepare_point(layout, AMR_TASK, sweep, to_run[0].settings, amr_half_mode())
        for point in to_run:
            _prepare_point(layout, point.name, sweep, point.settings, sweep.run_mode)
        tasks = [(point.name, shard) for point in to_run for shard in range(sweep.shards)]
        amr_tasks = [(AMR_TASK, shard) for shard in range(sweep.shards)] if amr else []
        names = [point.name for point in to_run]
        if backend == "local":
            return run_local(layout, sweep, amr_tasks, tasks, names)
        return run_slurm(layout, sweep, amr_tasks, tasks, names, wait, slurm)
    finally:
        held.close()


def status(root: str) -> int:
    """korvidal-sweep status: each point done, failed (with the task's
    message), running, stale or new."""
    layout = Layout(root)
    if not os.path.isfile(layout.summary) or not os.path.isfile(layout.sweep_file):
        raise SweepError(f"{root}: not a sweep folder (no sweep.json and sweep.toml)")
    print_states(write_summary(layout))
    return 0


