"""Running a sweep: every point that is not done run and merged, locally or
through Slurm; and the states of a sweep's points."""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass
from typing import Dict, List, Sequence

from .. import description
from ..files import read_json_object, write_json_atomically
from .common import SweepError, program, say
from .layout import AMR_TASK, Layout, Task, amr_half_mode, amr_half_settings, lock, sync_drive
from .local import run_local
from .slurm import SlurmOptions, check_array_size, check_options, run_slurm
from .states import Checker, PointState, print_states, write_summary
from .sweep_file import Point, Sweep, read_sweep


def _prepare_point(layout: Layout, name: str, sweep: Sweep, settings: Dict[str, str], run_mode: int,
                   keep: Sequence[int] = ()) -> None:
    """A point's folder emptied of an earlier attempt but for the shards
    `keep` (done, and standing for these settings), its settings written."""
    folder = layout.point(name)
    kept = {f"shard-{shard}" for shard in keep}
    if os.path.isdir(folder):
        for entry in os.listdir(folder):
            path = os.path.join(folder, entry)
            if entry.startswith("shard-") and os.path.isdir(path) and entry not in kept:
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


@dataclass
class _Plan:
    """What a run does: the points it runs and merges (with their states),
    the shards of each already done, and the tasks still to run."""

    points: List[Point]
    states: List[PointState]
    to_run: List[Point]
    kept: Dict[str, List[int]]
    tasks: List[Task]
    amr: bool  # whether the AMR-only half goes first
    amr_kept: List[int]
    amr_tasks: List[Task]


def _plan(checker: Checker, sweep: Sweep) -> _Plan:
    states = [checker.state(point) for point in sweep.points]
    to_run = [point for point, state in zip(sweep.points, states)
              if state.state in ("new", "failed", "stale", "unfinished")]
    kept = {point.name: checker.done_shards(point.name, point, sweep.run_mode) for point in to_run}
    tasks = [(point.name, shard) for point in to_run for shard in range(sweep.shards) if shard not in kept[point.name]]
    # Points that do not keep their outputs share one AMR-only half.
    running = {name for name, _ in tasks}
    amr = not description.run_modes()[sweep.run_mode].keeps_outputs and len(running) > 1
    amr_kept = checker.done_shards(AMR_TASK, None, amr_half_mode()) if amr else []
    amr_tasks = [(AMR_TASK, shard) for shard in range(sweep.shards) if shard not in amr_kept] if amr else []
    return _Plan(sweep.points, states, to_run, kept, tasks, amr, amr_kept, amr_tasks)


def run_sweep(sweep_path: str, root: str, backend: str, wait: bool, slurm: SlurmOptions) -> int:
    """korvidal-sweep run: every point that is not done (new, unfinished,
    failed or stale) run and merged, locally or through Slurm; the shards
    already done are kept."""
    sweep = read_sweep(sweep_path)
    layout = Layout(root)
    program("korvidal")
    program("korvidal-merge")
    checker = Checker(sweep, layout)
    if backend == "slurm":
        for command in ("sbatch", "squeue"):
            if shutil.which(command) is None:
                raise SweepError(f"--backend slurm: no {command} on PATH")
        check_options(slurm, layout)
        check_array_size(len(_plan(checker, sweep).tasks))
    held = lock(layout)
    try:
        shutil.copyfile(sweep_path, layout.sweep_file)
        previous = read_json_object(layout.summary) or {}
        previous.update(sweep=os.path.abspath(sweep_path), database=sweep.database)
        write_json_atomically(layout.summary, previous)
        sync_drive(sweep.database, layout.drive)
        plan = _plan(checker, sweep)
        states = plan.states
        running = [state.name for state in states if state.state == "running"]
        if running:
            say(f"left alone, still running: {', '.join(running)}")
        if not plan.to_run:
            say(f"nothing to run: {sum(s.state == 'done' for s in states)} of {len(states)} points done")
            print_states(write_summary(layout))
            return 0
        for point, state in zip(sweep.points, states):
            if state.state in ("failed", "stale", "unfinished"):
                say(f"again: {point.name} ({state.state}: {state.message})")
        if plan.amr and not plan.amr_tasks:
            say("the AMR-only half of an earlier run stands: every point reuses it")
        if plan.amr_tasks:
            first = next(point for point in plan.to_run if len(plan.kept[point.name]) < sweep.shards)
            _prepare_point(layout, AMR_TASK, sweep, amr_half_settings(first.settings), amr_half_mode(), plan.amr_kept)
        for point in plan.to_run:
            _prepare_point(layout, point.name, sweep, point.settings, sweep.run_mode, plan.kept[point.name])
        names = [point.name for point in plan.to_run]
        if backend == "local":
            return run_local(layout, sweep, plan.amr_tasks, plan.tasks, names)
        return run_slurm(layout, sweep, plan.amr_tasks, plan.tasks, names, wait, slurm)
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


