"""The local backend: a sweep's tasks on this machine, never more workers
than cores in all."""

from __future__ import annotations

import os
import queue
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import List, Sequence

from ..files import sha256_or_none
from .common import find_program, say
from .layout import AMR_HALF, AMR_TASK, Layout, Task
from .states import print_states, write_summary
from .sweep_file import Sweep
from .tasks import INTERRUPTED, Interruption, merge_if_last, merge_unmerged, run_task


def _cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


def worker_shares(cores: int, tasks: int, jobs: str) -> List[int]:
    """The workers of each task running at a time: with jobs = "auto" as
    many tasks as there are cores (at most the tasks), the cores dealt out
    among them so that they are all at work (15 cores, 4 tasks: 4, 4, 4,
    3); with jobs = J, cores / J tasks of J workers."""
    if jobs != "auto":
        return [int(jobs)] * max(1, cores // int(jobs))
    parallel = max(1, min(tasks, cores))
    return [cores // parallel + (1 if index < cores % parallel else 0) for index in range(parallel)]


def run_local(layout: Layout, sweep: Sweep, amr_tasks: Sequence[Task], tasks: Sequence[Task], names: List[str]) -> int:
    """The tasks on this machine, never more workers than cores in all (see
    worker_shares); a task that finishes hands its workers to the next one,
    and a point is merged as soon as its last task is over, while the
    others run."""
    cores = _cores()
    total = len(amr_tasks) + len(tasks)
    finished = [0]
    said = threading.Lock()
    korvidal = find_program("korvidal")
    korvidal_sha256 = sha256_or_none(korvidal) if korvidal else None  # the same for every task

    def phase(batch: Sequence[Task]) -> None:
        if not batch:
            return
        shares: "queue.Queue[int]" = queue.Queue()
        for share in worker_shares(cores, len(batch), sweep.jobs):
            shares.put(share)

        def one(task: Task) -> None:
            name, shard = task
            jobs = shares.get()
            try:
                status = run_task(layout.root, name, shard, str(jobs), interruption, korvidal_sha256)
            finally:
                shares.put(jobs)
            if status == INTERRUPTED:
                return
            with said:
                finished[0] += 1
                what = AMR_HALF if name == AMR_TASK else name
                word = "done" if status == 0 else "FAILED"
                say(f"{word}: {what}, shard {shard + 1} of {sweep.shards} ({finished[0]} of {total} tasks)")
            if status == 0:
                merge_if_last(layout.root, name)

        pool = ThreadPoolExecutor(max_workers=shares.qsize())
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
    # The points whose shards were all kept are merged now.
    merge_unmerged(layout.root, names)
    states = write_summary(layout)
    print_states(states)
    return 1 if any(s.state != "done" for s in states if s.name in names) else 0
