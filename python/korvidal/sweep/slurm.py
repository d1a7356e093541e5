"""The Slurm backend: one job array of point x shard tasks (after the array
of the AMR-only half, if any) and a merge job after it."""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

from ..files import read_json_object, write_json_atomically
from .common import PROGRAM, SweepError, control_character, now, own_path, plain_environment, program, say
from .layout import Layout, Task
from .states import live_slurm_jobs, print_states, write_summary
from .sweep_file import Sweep


@dataclass
class SlurmOptions:
    partition: Optional[str] = None
    time: Optional[str] = None
    cpus_per_task: Optional[int] = None


def _sbatch_word(text: str) -> str:
    """`text` as one word of an #SBATCH line: as it is when it holds none of
    the characters sbatch reads otherwise (white space, quotes, a backslash,
    the # of a comment), else in double quotes with a backslash before each
    double quote and backslash (as sbatch reads them)."""
    if not re.search(r"[\s\"'\\#]", text):
        return text
    return '"' + re.sub(r'(["\\])', r"\\\1", text) + '"'


def _log_pattern(folder: str, name: str) -> str:
    """The word of --output for a log `name` (with Slurm's %A, %a, %j) in
    `folder`: the folder's own % doubled, so that Slurm keeps them."""
    return _sbatch_word(os.path.join(folder.replace("%", "%%"), name))


def _checked_line_value(key: str, value: Optional[str]) -> None:
    """Refuses a value that no #SBATCH line can hold: a control character
    (after a line break the rest of the value would run as a command)."""
    if value is None:
        return
    control = control_character(value)
    if control is not None:
        raise SweepError(f"{key}: {value!r} holds the control character {control}, which an #SBATCH "
                         "line of the batch scripts cannot hold")


def check_options(slurm: SlurmOptions, layout: Layout) -> None:
    """Refuses, before anything is made, an option or a sweep folder that
    the #SBATCH lines of the batch scripts cannot hold."""
    _checked_line_value("--partition", slurm.partition)
    _checked_line_value("--time", slurm.time)
    _checked_line_value("--output", layout.root)
    if "\\" in layout.root:
        raise SweepError(f"--output: {layout.root!r} holds a backslash, which Slurm takes out of the jobs' log "
                         "names (with their %A and %a): name the sweep folder without one")


def max_array_size() -> Optional[int]:
    """The cluster's MaxArraySize (a job array's tasks are numbered from 0
    to one less), None when scontrol does not tell it."""
    scontrol = shutil.which("scontrol")
    if scontrol is None:
        return None
    try:
        completed = subprocess.run([scontrol, "show", "config"], capture_output=True, text=True, timeout=60,
                                   env=plain_environment())
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"^MaxArraySize\s*=\s*(\d+)\s*$", completed.stdout, re.MULTILINE)
    return int(found.group(1)) if completed.returncode == 0 and found else None


def check_array_size(tasks: int) -> None:
    """Refuses a job array of more tasks than the cluster takes."""
    most = max_array_size()
    if most is not None and tasks > most:
        raise SweepError(f"--backend slurm: {tasks} tasks to submit as one job array, more than this cluster's "
                         f"MaxArraySize of {most} takes: split the grid into sweeps of fewer points, or use "
                         "fewer shards")


def _batch_script(lines: List[str], options: List[str], body: str) -> str:
    head = ["#!/bin/bash"] + [f"#SBATCH {option}" for option in options]
    return "\n".join(head + lines + ["set -euo pipefail", body, ""])


def run_slurm(layout: Layout, sweep: Sweep, amr_tasks: Sequence[Task], tasks: Sequence[Task], names: List[str],
              wait: bool, slurm: SlurmOptions) -> int:
    """One job array of point x shard tasks (after the array of the AMR-only
    half, if any) and a merge job after it; the scripts and the submit.sh
    that submits them in SWEEPDIR/slurm/submit-K/."""
    os.makedirs(layout.slurm, exist_ok=True)
    number = 1 + max([int(entry.split("-")[1]) for entry in os.listdir(layout.slurm)
                      if re.fullmatch(r"submit-\d+", entry)] or [0])
    folder = os.path.join(layout.slurm, f"submit-{number}")
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    sweep_program = own_path() or program(PROGRAM)
    common = [f"--partition={_sbatch_word(slurm.partition)}"] if slurm.partition else []
    common += [f"--time={_sbatch_word(slurm.time)}"] if slurm.time else []
    cpus = slurm.cpus_per_task or (int(sweep.jobs) if sweep.jobs != "auto" else None)
    per_task = common + ([f"--cpus-per-task={cpus}"] if cpus else [])
    scripts: List[Tuple[str, Sequence[Task], str]] = []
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
             f"--output={_log_pattern(logs, f'{kind}-%A_%a.log')}"] + per_task,
            f"task=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" {shlex.quote(listing)})\n"
            f"exec {shlex.quote(sweep_program)} task {shlex.quote(layout.root)} $task",
        )
        scripts.append((kind, batch, script))
    points_file = os.path.join(folder, "points.txt")
    with open(points_file, "w", encoding="utf-8") as handle:
        handle.writelines(f"{name}\n" for name in names)
    merge_script = _batch_script(
        ["# Merges the shards of every point of points.txt whose shards are done (korvidal-merge);",
         "# ends with status 1 when a point is not done."],
        ["--job-name=korvidal-merge", f"--output={_log_pattern(logs, 'merge-%j.log')}"] + common,
        f"exec {shlex.quote(sweep_program)} merge {shlex.quote(layout.root)} --points {shlex.quote(points_file)} "
        f"--done {shlex.quote(os.path.join(folder, 'merge.json'))}",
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

    completed = subprocess.run([submit_path], capture_output=True, text=True, env=plain_environment())
    jobs = dict(line.split(" ", 1) for line in completed.stdout.splitlines() if " " in line)
    if completed.returncode != 0 or "merge" not in jobs:
        said = [line for line in completed.stderr.splitlines() if line.strip()]
        raise SweepError(f"{submit_path}: sbatch failed: {said[-1] if said else completed.returncode}")
    for kind, batch, _ in scripts:
        for index, (name, shard) in enumerate(batch):
            write_json_atomically(os.path.join(layout.shard(name, shard), "queued.json"), {"job": f"{jobs[kind]}_{index}"})
    summary = read_json_object(layout.summary) or {}
    summary.setdefault("submissions", []).append({"folder": folder, "jobs": jobs, "submitted": now()})
    write_json_atomically(layout.summary, summary)
    say(f"submitted {len(tasks)} tasks of {len(names)} points"
         + (f" after {len(amr_tasks)} of the AMR-only half" if amr_tasks else "")
         + f": jobs {', '.join(f'{k} {v}' for k, v in jobs.items())} ({folder})")
    write_summary(layout)
    if not wait:
        return 0
    done_file = os.path.join(folder, "merge.json")
    while not os.path.exists(done_file):
        live = live_slurm_jobs()
        if live is not None and jobs["merge"] not in live:
            time.sleep(1)  # the merge job's last write may still be on its way
            if not os.path.exists(done_file):
                raise SweepError(f"the merge job {jobs['merge']} ended without a word: see {logs}")
            break
        time.sleep(1)
    states = write_summary(layout)
    print_states(states)
    return 1 if any(s.state != "done" for s in states if s.name in names) else 0


