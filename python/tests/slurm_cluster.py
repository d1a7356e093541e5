"""A one-node Slurm cluster on loopback for the sweep tests: slurmctld and
slurmd (Debian's slurm-wlm 22.05) in the foreground as child processes,
their configuration, spool, state and logs in one folder, authentication
auth/none (on loopback only), no systemd. Started, it waits until sinfo
shows the node idle; stopped, it cancels what is left and ends the two
daemons by their process ids. A cluster that cannot start raises
RuntimeError with what the daemons said.

    python3 python/tests/slurm_cluster.py FOLDER    # a cluster until Ctrl-C
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List, Optional

_DAEMONS = ("slurmctld", "slurmd")
_CLIENTS = ("sbatch", "squeue", "sinfo", "scancel")


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SlurmCluster:
    def __init__(self, folder: Path, cpus: Optional[int] = None):
        self.folder = Path(folder).resolve()
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.node = socket.gethostname()
        self.conf = self.folder / "slurm.conf"
        self.processes: List[subprocess.Popen] = []

    @property
    def environment(self) -> Dict[str, str]:
        """The environment in which the client commands talk to this cluster."""
        return {**os.environ, "SLURM_CONF": str(self.conf)}

    def _write_configuration(self) -> None:
        for sub in ("state", "spool", "log"):
            (self.folder / sub).mkdir(parents=True, exist_ok=True)
        f = self.folder
        self.conf.write_text(
            "\n".join([
                "ClusterName=korvidaltest",
                f"SlurmctldHost={self.node}(127.0.0.1)",
                f"SlurmctldPort={_free_port()}",
                f"SlurmdPort={_free_port()}",
                "AuthType=auth/none",
                "CredType=cred/none",
                "SlurmUser=root",
                "SlurmdUser=root",
                f"StateSaveLocation={f}/state",
                f"SlurmdSpoolDir={f}/spool",
                f"SlurmctldPidFile={f}/slurmctld.pid",
                f"SlurmdPidFile={f}/slurmd.pid",
                f"SlurmctldLogFile={f}/log/slurmctld.log",
                f"SlurmdLogFile={f}/log/slurmd.log",
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_CPU",
                "SchedulerType=sched/backfill",
                "SchedulerParameters=sched_min_interval=100000",
                "MpiDefault=none",
                "ReturnToService=2",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "MinJobAge=600",
                f"NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN",
                f"PartitionName=debug Nodes={self.node} Default=YES MaxTime=INFINITE State=UP",
                "",
            ])
        )

    def said(self) -> str:
        """The end of what the daemons wrote, for a failure message."""
        parts = []
        for name in ("slurmctld.out", "slurmd.out", "log/slurmctld.log", "log/slurmd.log"):
            path = self.folder / name
            if path.exists():
                lines = path.read_text(errors="replace").splitlines()[-15:]
                parts.append(f"--- {path}:\n" + "\n".join(lines))
        return "\n".join(parts) or "(the daemons wrote nothing)"

    def start(self, timeout: float = 60.0) -> "SlurmCluster":
        missing = [p for p in _DAEMONS + _CLIENTS if shutil.which(p) is None]
        if missing:
            raise RuntimeError(f"Slurm is not installed: no {', '.join(missing)} (scripts/install-deps.sh as root)")
        self._write_configuration()
        for daemon, arguments in (("slurmctld", ["-D", "-i"]), ("slurmd", ["-D"])):
            with open(self.folder / f"{daemon}.out", "wb") as output:
                self.processes.append(subprocess.Popen([daemon, *arguments], env=self.environment, stdout=output,
                                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"{process.args[0]} ended with status {process.returncode}:\n{self.said()}")
            shown = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], env=self.environment, capture_output=True,
                                   text=True)
            if shown.returncode == 0 and shown.stdout.strip() == "idle":
                return self
            time.sleep(0.2)
        self.stop()
        raise RuntimeError(f"the Slurm node did not become idle within {timeout:.0f} s:\n{self.said()}")

    def stop(self) -> None:
        """Cancels what is left and ends the daemons by process id."""
        if any(process.poll() is None for process in self.processes):
            subprocess.run(["scancel", "--user", str(os.getuid())], env=self.environment, capture_output=True)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []

    def __enter__(self) -> "SlurmCluster":
        return self.start()

    def __exit__(self, *exception) -> None:
        self.stop()


def main(arguments: List[str]) -> int:
    if len(arguments) != 1:
        print("usage: slurm_cluster.py FOLDER", file=sys.stderr)
        return 2
    def interrupted(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    with SlurmCluster(Path(arguments[0])) as cluster:
        print(f"export SLURM_CONF={cluster.conf}", flush=True)
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
