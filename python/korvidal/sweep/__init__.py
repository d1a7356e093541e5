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
  Results.txt with its record, merged by korvidal-merge; in run mode 4,
  outputs/ with the point's decoded outputs and their provenance
  (KORVIDAL_OUTPUTS), in the corpus's layout below drive C;
- slurm/submit-K/: the batch scripts of each Slurm submission and the
  submit.sh that submitted them.

Its parts: the sweep file (sweep_file), the folder's layout and lock
(layout), one task (tasks), the points' states (states), running a sweep
(run) on this machine (local) or through Slurm (slurm), and the command
line (cli).
"""

from .cli import main
from .sweep_file import Point, Sweep, point_names, read_sweep
from .common import SweepError

__all__ = ["Point", "Sweep", "SweepError", "main", "point_names", "read_sweep"]
