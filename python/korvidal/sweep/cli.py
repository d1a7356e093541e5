"""korvidal-sweep's command line."""

from __future__ import annotations

import argparse
from typing import Optional, Sequence

from ..arguments import command_parser
from .common import PROGRAM, SweepError, say
from .run import run_sweep, status
from .slurm import SlurmOptions
from .tasks import merge_if_last, merge_points, run_task

_DESCRIPTION = """\
Runs korvidal at every point of a grid of settings (a sweep file in TOML),
each point in shards merged by korvidal-merge, on this machine or as a Slurm
job array; a second run redoes only what is not done."""

_EPILOG = """\
commands:
  run SWEEP.toml -o SWEEPDIR   run every point that is not done (new, failed or stale)
  status SWEEPDIR              each point: done, failed (with the message), running, stale, unfinished, new

The tables and the page of a sweep: korvidal-report sweep SWEEPDIR."""


def _version() -> str:
    from .. import __version__

    return __version__


def _positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number from 1, not {text!r}")
    return int(text)


def _build_parser() -> argparse.ArgumentParser:
    parser, commands = command_parser(PROGRAM, _DESCRIPTION, _EPILOG, _version())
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
                               "that failed), running, stale (with the reason), unfinished (with the shards done) "
                               "or new; first the AMR-only half while it runs.")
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
            ended = run_task(arguments.root, arguments.name, arguments.shard)
            if ended == 0:
                merge_if_last(arguments.root, arguments.name)
            return ended
        try:
            with open(arguments.points, encoding="utf-8") as handle:
                names = [line.strip() for line in handle if line.strip()]
        except OSError as error:
            raise SweepError(f"{arguments.points}: cannot read: {error.strerror or error}") from None
        return merge_points(arguments.root, names, arguments.done)
    except SweepError as error:
        say(str(error))
        return 1
    except KeyboardInterrupt:
        if arguments.command == "run":
            say("interrupted: every task that finished is kept; run it again to do the rest")
        else:
            say("interrupted")
        return 130
