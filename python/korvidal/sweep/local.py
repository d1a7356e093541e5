"""The local backend: a sweep's tasks on this machine, never more workers
than cores in all."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from typing import List, Sequence

from .common import say
from .layout import AMR_HALF, AMR_TASK, Layout, Task
from .states import print_states, write_summary
from .sweep_file import Sweep
from .tasks import INTERRUPTED, Interruption, merge_points, run_task


def _cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


def run_local(layout: Layout, sweep: Sweep, amr_tasks: Sequence[Task], tasks: Sequence[Task], names: List[str]) -> int:
    """The tasks on this machine, never more workers than cores in all: with
    jobs = "auto" as many tasks at a time as there are cores (at most the
    tasks), the cores shared among them; with jobs = J, cores / J at a time."""
    cores = _cores()
    total = len(amr_tasks) + len(tasks)
    finished = [0]

    def phase(batch: Sequence[Task]) -> None:
        if not batch:
            return
        if sweep.jobs == "auto":
            parallel = min(len(batch), cores)
            jobs = str(max(1, cores // parallel))
        else:
            parallel = max(1, cores // int(sweep.jobs))
            jobs = sweep.jobs

        def one(task: Task) -> None:
            name, shard = task
            status = run_task(layout.root, name, shard, jobs, interruption)
            if status == INTERRUPTED:
                return
            finished[0] += 1
            what = AMR_HALF if name == AMR_TASK else name
            word = "done" if status == 0 else "FAILED"
            say(f"{word}: {what}, shard {shard + 1} of {sweep.shards} ({finished[0]} of {total} tasks)")

        pool = ThreadPoolExecutor(max_workers=parallel)
        try:
            list(pool.map(one, batch))
        except KeyboardInterrupt:
            # No task starts any more; those running end as by Ctrl-C and
            # say so in their task.json, the finished ones stay done.
            interruption.ask()
            raise
        finally:
            pool.shutdown(wait=True, cancel_futures=True)

    interruption = Interruption()
    phase(amr_tasks)
    phase(tasks)
    merge_points(layout.root, names)
    states = write_summary(layout)
    print_states(states)
    return 1 if any(s.state != "done" for s in states if s.name in names) else 0


