"""korvidal-sweep on a real database of 1 s items with the reference codec
chain: the sweep file's mistakes, a three-point sweep in two shards on this
machine and through a real one-node Slurm cluster (started here on loopback,
never skipped) whose merged reports equal single runs of korvidal byte for
byte, resuming, a failing task, and korvidal-report sweep with its page in
Chromium."""

from __future__ import annotations

import csv as csv_module
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import browser
import numpy as np
import pytest
from conftest import REPOSITORY
from slurm_cluster import SlurmCluster

from korvidal.reading import parse_record, read_record, read_report_sections
from korvidal.sweep import main as sweep_main
from korvidal.sweep import point_names, read_sweep
from korvidal.sweep_report import SweepPoint, pareto_front

SETTINGS = ["-6", "-15", "-25"]


@pytest.fixture(scope="module")
def programs(request) -> Path:
    folder = Path(request.config.getoption("--korvidal-report")).parent
    for name in ("korvidal", "korvidal-merge", "korvidal-sweep", "korvidal-corpus", "amrns_encoder"):
        assert os.access(folder / name, os.X_OK), f"no {name} in {folder}: build the project first"
    return folder


def _plain_environment(**settings) -> dict:
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_")}
    environment.update(settings)
    return environment


@pytest.fixture(scope="module")
def database(programs, tmp_path_factory) -> Path:
    """A demo database of 1 s items with the reference codec chain installed."""
    drive = tmp_path_factory.mktemp("database") / "drive-c"
    subprocess.run([str(programs / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1"], check=True,
                   capture_output=True, env=_plain_environment())
    subprocess.run([str(REPOSITORY / "scripts" / "install-codec-chain.sh"), str(programs.parent)], check=True,
                   capture_output=True, env=_plain_environment(KORVIDAL_DRIVE_C=str(drive)))
    return drive


@pytest.fixture(scope="module")
def single_runs(programs, database, tmp_path_factory) -> dict:
    """The report of one plain run of korvidal 3 per setting, on the database itself."""
    reports = {}
    for value in SETTINGS:
        work = tmp_path_factory.mktemp(f"single{value}")
        subprocess.run([str(programs / "korvidal"), "3", "Results.txt"], cwd=work, check=True, capture_output=True,
                       env=_plain_environment(KORVIDAL_DRIVE_C=str(database), KORVIDAL_JOBS="auto",
                                              KORVIDAL_NS="speex", KORVIDAL_NS_SUPPRESS_DB=value))
        reports[value] = (work / "Results.txt").read_bytes()
    return reports


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A one-node Slurm cluster for this module; a cluster that cannot start
    fails the tests with what its daemons said."""
    slurm = SlurmCluster(tmp_path_factory.mktemp("slurm"))
    slurm.start()
    yield slurm
    slurm.stop()


def write_sweep(folder: Path, database: Path, values, shards: int = 2, run_mode: int = 3) -> Path:
    lines = [f'database = "{database}"', f"run_mode = {run_mode}", f"shards = {shards}", "jobs = 2"]
    lines += ["[settings]", 'KORVIDAL_NS = "speex"', "[grid]", f"KORVIDAL_NS_SUPPRESS_DB = [{', '.join(values)}]"]
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "sweep.toml"
    path.write_text("\n".join(lines) + "\n")
    return path


def sweep(programs: Path, *arguments: str, env=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(programs / "korvidal-sweep"), *arguments], capture_output=True, text=True,
                          env=env or _plain_environment(), timeout=900)


def states(programs: Path, root: Path, env=None) -> dict:
    shown = sweep(programs, "status", str(root), env=env)
    assert shown.returncode == 0, shown.stderr
    return {line.split()[0]: line.split(None, 2)[1:] for line in shown.stdout.splitlines()}


def point(value: str) -> str:
    return f"NS_SUPPRESS_DB={value}"


def assert_same_reports(root: Path, single_runs: dict) -> None:
    # The AMR-only half ran alone, without the suppressor's settings, and
    # kept the AMR-only outputs only.
    for shard in (0, 1):
        amr = json.loads((root / "amr" / f"shard-{shard}" / "report.txt.json").read_text())
        assert amr["run_mode"] == 4 and amr["settings"]["KORVIDAL_AMR_ONLY"] == "1", amr["settings"]
        assert not [name for name in amr["settings"] if name.startswith("KORVIDAL_NS")], amr["settings"]
    corpus = root / "drive-c" / "cprog_c" / "Kelvaron" / "ns_amr" / "hlabC"
    assert len(list(corpus.rglob("*.08m"))) == 364 and not list(corpus.rglob("*.08k"))
    for value in SETTINGS:
        merged = root / "points" / point(value) / "Results.txt"
        assert merged.read_bytes() == single_runs[value], value
        for shard in (0, 1):
            record = json.loads((root / "points" / point(value) / f"shard-{shard}" / "report.txt.json").read_text())
            assert record["settings"]["KORVIDAL_SHARD"] == f"{shard}/2"
            # The AMR-only half came from the sweep's own run of it.
            assert len(record["items"]) == 182 and all(item["amr_reused"] for item in record["items"])


# ---------------------------------------------------------------- the sweep file


@pytest.mark.parametrize("body, message", [
    ('run_mode = 3', "database: missing (the host folder of drive C)"),
    ('database = "{db}"\nrun_mode = 2', "run_mode: must be 3 or 4, not 2"),
    ('database = "{db}"\nshards = 0', "shards: must be a whole number from 1, not 0"),
    ('database = "{db}"\njobs = "many"', "jobs: must be \"auto\" or a whole number from 1, not 'many'"),
    ('database = "{db}"\nworkers = 3', "workers: unknown key (the keys are database, run_mode, shards, jobs, "
     "settings, grid, label)"),
    ('database = "{db}"\n[settings]\nKORVIDAL_SHARD = "0/2"', "settings.KORVIDAL_SHARD: set by the sweep for "
     "every task (use 'shards')"),
    ('database = "{db}"\n[settings]\nNS = "speex"', "settings.NS: not a KORVIDAL_* setting name"),
    ('database = "{db}"\n[settings]\nKORVIDAL_NS_DELAY = true', "settings.KORVIDAL_NS_DELAY: must be a string or "
     "a number, not bool"),
    ('database = "{db}"\n[grid]\nKORVIDAL_NS_SUPPRESS_DB = -6', "grid.KORVIDAL_NS_SUPPRESS_DB: must be a "
     "non-empty list of values"),
    ('database = "{db}"\n[grid]\nKORVIDAL_NS_SUPPRESS_DB = [-6, -6]', "grid.KORVIDAL_NS_SUPPRESS_DB: a value twice"),
    ('database = "{db}"\n[settings]\nKORVIDAL_NS = "speex"\n[grid]\nKORVIDAL_NS = ["webrtc"]',
     "grid.KORVIDAL_NS: also in [settings]"),
    ('database = "{db}/nowhere"', "database: {db}/nowhere has no corpus folder cprog_c/Kelvaron/ns_amr/hlabC"),
    # A value is one line of printable text: an environment cannot hold a NUL.
    ('database = "{db}"\n[grid]\nKORVIDAL_NS_SUPPRESS_DB = ["-6", "1\\u0000"]', "grid.KORVIDAL_NS_SUPPRESS_DB: "
     "'1\\x00' holds the control character U+0000 (a setting's value is one line of printable text)"),
    ('database = "{db}"\n[grid]\nKORVIDAL_NS_SUPPRESS_DB = ["1\\t"]', "grid.KORVIDAL_NS_SUPPRESS_DB: '1\\t' "
     "holds the control character U+0009 (a setting's value is one line of printable text)"),
    ('database = "{db}"\n[settings]\nKORVIDAL_NS_DELAY = "0\\nrm"', "settings.KORVIDAL_NS_DELAY: '0\\nrm' holds "
     "the control character U+000A (a setting's value is one line of printable text)"),
    # A setting for another kind of suppressor than the point's, by the description's "applies_to".
    ('database = "{db}"\n[settings]\nKORVIDAL_NS_SUPPRESS_DB = -6\n[grid]\nKORVIDAL_NS = ["speex", "webrtc"]',
     "point NS=webrtc: KORVIDAL_NS_SUPPRESS_DB does not apply to KORVIDAL_NS=webrtc (it applies to speex)"),
    ('database = "{db}"\n[grid]\nKORVIDAL_NS_WEBRTC_LEVEL = [1, 2]', "point NS_WEBRTC_LEVEL=1: "
     "KORVIDAL_NS_WEBRTC_LEVEL does not apply to KORVIDAL_NS=speex (it applies to webrtc)"),
    ('database = "{db}"\n[settings]\nKORVIDAL_NS = "plugin:mine.so"\nKORVIDAL_NS_COMMAND = "ns.sh"',
     "point point: KORVIDAL_NS_COMMAND does not apply to KORVIDAL_NS=plugin:mine.so (it applies to command)"),
    # A suppressor's own variable may not look like a setting of korvidal's misspelt.
    ('database = "{db}"\n[settings]\nkorvidal_ns = "speex"', "settings.korvidal_ns: not a KORVIDAL_* setting name"),
    ('database = "{db}"\n[settings]\nKORVIDL_NS_DELAY = 0', "settings.KORVIDL_NS_DELAY: not a KORVIDAL_* setting "
     "name"),
    ('database = "{db}"\n[grid]\nNS_SUPPRESS_DB = [-6]', "grid.NS_SUPPRESS_DB: not a KORVIDAL_* setting name"),
    ('database = "{db}"\n[settings]\nTEAM-GAIN = 1', "settings.TEAM-GAIN: neither a KORVIDAL_* setting name nor a "
     "variable name (letters, digits and _, not first a digit)"),
    ('database = "{db}"\nlabel = "g{{GAIN}}"\n[grid]\nTEAM_GAIN = [1, 2]', "label: {{GAIN}} is no key of "
     "[settings] or [grid]"),
    ('database = "{db}"\nlabel = "g/{{TEAM_GAIN}}"\n[grid]\nTEAM_GAIN = [1, 2]', "label: 'g/{{TEAM_GAIN}}': "
     "letters, digits and ._+,=- around the {{NAME}} placeholders"),
    # A command template is split at blanks: a value filled in must stay one word.
    ('database = "{db}"\n[settings]\nKORVIDAL_NS = "command"\nKORVIDAL_NS_COMMAND = "ns {{input}} {{output}} '
     '{{MODE}}"\n[grid]\nMODE = ["a", "b c"]', "point MODE=b_c: KORVIDAL_NS_COMMAND: the value 'b c' of {{MODE}} "
     "would not be one word (the template is split into words at blanks, without quotes)"),
])
def test_a_bad_sweep_file_is_one_line_naming_the_key(database, tmp_path, capsys, body, message):
    path = tmp_path / "bad.toml"
    path.write_text(body.format(db=database) + "\n")
    assert sweep_main(["run", str(path), "-o", str(tmp_path / "out")]) == 1
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == f"korvidal-sweep: {path}: {message.format(db=database)}\n"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("body", [
    '[settings]\nKORVIDAL_NS_OPTIONS = "x=1"\n[grid]\nKORVIDAL_NS = ["speex", "webrtc", "plugin:mine.so"]',
    # korvidal sets KORVIDAL_NS=service for the service it starts.
    '[settings]\nKORVIDAL_NS_SERVICE_COMMAND = "ns --listen {{socket}}"\nKORVIDAL_NS_SERVICE_INSTANCES = "run"',
    '[settings]\nKORVIDAL_NS = "service"\nKORVIDAL_NS_SERVICE = "/run/ns.sock"\nKORVIDAL_NS_DELAY = 0',
    # No kind of suppressor at all: amrns_encoder names it in the tasks.
    '[settings]\nKORVIDAL_NS = "nothing"\nKORVIDAL_NS_SUPPRESS_DB = -6',
])
def test_settings_that_apply_to_every_points_suppressor_are_taken(database, tmp_path, body):
    path = tmp_path / "sweep.toml"
    path.write_text(f'database = "{database}"\n' + body.format() + "\n")
    assert read_sweep(str(path)).points


def test_a_file_that_is_not_toml(tmp_path, capsys):
    path = tmp_path / "bad.toml"
    path.write_text("database = \n")
    assert sweep_main(["run", str(path), "-o", str(tmp_path / "out")]) == 1
    assert re.fullmatch(rf"korvidal-sweep: {re.escape(str(path))}: not a TOML file: .*\(at line 1, column 12\)\n",
                        capsys.readouterr().err)


def test_point_names_read_as_their_settings_and_stay_apart():
    names = point_names([{"KORVIDAL_NS": "webrtc", "KORVIDAL_NS_WEBRTC_LEVEL": "2"},
                         {"KORVIDAL_NS_OPTIONS": "a b"}, {"KORVIDAL_NS_OPTIONS": "a/b"}, {}])
    assert names[0] == "NS=webrtc,NS_WEBRTC_LEVEL=2"
    # "a b" and "a/b" both read NS_OPTIONS=a_b: a digest keeps them apart.
    assert re.fullmatch(r"NS_OPTIONS=a_b-[0-9a-f]{8}", names[1]) and re.fullmatch(r"NS_OPTIONS=a_b-[0-9a-f]{8}",
                                                                                names[2])
    assert names[1] != names[2] and names[3] == "point"
    # A value that reads as another point's name with its digest gets one too.
    spaced = point_names([{"KORVIDAL_NS_DELAY": "1 "}, {"KORVIDAL_NS_DELAY": "1/"}])
    grids = [{"KORVIDAL_NS_DELAY": value} for value in ("1 ", "1/", spaced[0].split("=", 1)[1])]
    names = point_names(grids)
    assert names[:2] == spaced and len(set(names)) == 3 and names[2].startswith(spaced[0] + "-")
    # Long names cut to one beginning keep apart by their digests.
    long = [{"KORVIDAL_NS_OPTIONS": "x" * 130 + tail} for tail in ("a", "b")]
    assert len(set(point_names(long))) == 2


def test_point_names_of_a_teams_own_grid_and_labels():
    # Whole command lines: the words that vary, with the option before them.
    commands = [{"KORVIDAL_NS_COMMAND": f"python3 /opt/team/ns.py --gain {gain} --taps 32 {{input}} {{output}}",
                 "TEAM_MODEL": model} for gain, model in (("3", "a"), ("6", "a"), ("6", "b"))]
    assert point_names(commands) == ["NS_COMMAND=--gain_3,TEAM_MODEL=a", "NS_COMMAND=--gain_6,TEAM_MODEL=a",
                                     "NS_COMMAND=--gain_6,TEAM_MODEL=b"]
    # A label template, filled from every value of the point; names it makes alike keep apart by digests.
    grids = [{"TEAM_GAIN": "1", "TEAM_MODEL": "a"}, {"TEAM_GAIN": "1", "TEAM_MODEL": "b/c"}]
    values = [{**grid, "KORVIDAL_NS": "command"} for grid in grids]
    assert point_names(grids, "{KORVIDAL_NS}-{TEAM_MODEL}", values) == ["command-a", "command-b_c"]
    same = point_names(grids, "gain{TEAM_GAIN}", values)
    assert len(set(same)) == 2 and all(re.fullmatch(r"gain1-[0-9a-f]{8}", name) for name in same)


# ---------------------------------------------------------------- local


def test_local_sweep_equals_single_runs_and_resumes(programs, database, single_runs, tmp_path):
    path = write_sweep(tmp_path, database, SETTINGS)
    root = tmp_path / "sweep"
    first = sweep(programs, "run", str(path), "-o", str(root))
    assert first.returncode == 0, first.stderr
    assert "(8 of 8 tasks)" in first.stderr  # the AMR-only half's two shards, then 3 points x 2 shards
    assert_same_reports(root, single_runs)
    summary = json.loads((root / "sweep.json").read_text())
    assert [(p["name"], p["state"], p["settings"]) for p in summary["points"]] == [
        (point(v), "done", {"KORVIDAL_NS": "speex", "KORVIDAL_NS_SUPPRESS_DB": v}) for v in SETTINGS]
    # The database holds no output of the sweep.
    corpus = database / "cprog_c" / "Kelvaron" / "ns_amr" / "hlabC"
    assert not list(corpus.rglob("*.08m")) and not (corpus / "korvidal-provenance").exists()

    markers = {p: p.stat().st_mtime_ns for p in root.rglob("task.json")}
    again = sweep(programs, "run", str(path), "-o", str(root))
    assert again.returncode == 0, again.stderr
    assert again.stderr == "korvidal-sweep: nothing to run: 3 of 3 points done\n"
    assert {p: p.stat().st_mtime_ns for p in root.rglob("task.json")} == markers

    # An edited grid runs its new points only, reusing the AMR-only half.
    path = write_sweep(tmp_path, database, SETTINGS + ["-40", "-50"])
    grown = sweep(programs, "run", str(path), "-o", str(root))
    assert grown.returncode == 0, grown.stderr
    assert "the AMR-only half of an earlier run stands" in grown.stderr and "(4 of 4 tasks)" in grown.stderr
    assert {p: p.stat().st_mtime_ns for p in markers} == markers
    for shard in (0, 1):
        record = json.loads((root / "points" / point("-50") / f"shard-{shard}" / "report.txt.json").read_text())
        assert all(item["amr_reused"] for item in record["items"])
    assert all(s == ["done"] for s in states(programs, root).values())

    # A changed input makes every point stale; the sweep runs them again.
    noisy = sorted(corpus.rglob("*.pre"))[0]
    original = noisy.read_bytes()
    try:
        noisy.write_bytes(original[:-2] + bytes([original[-2] ^ 1]) + original[-1:])
        shown = states(programs, root)
        assert len(shown) == 5
        for value in SETTINGS + ["-40", "-50"]:
            assert shown[point(value)][0] == "stale" and "changed" in shown[point(value)][1], shown
    finally:
        noisy.write_bytes(original)
    assert all(s == ["done"] for s in states(programs, root).values())


def test_local_run_mode_4_sweep_keeps_each_points_outputs_in_its_own_folder(programs, database, single_runs,
                                                                             tmp_path):
    values = SETTINGS[:2]
    root = tmp_path / "sweep"
    done = sweep(programs, "run", str(write_sweep(tmp_path, database, values, shards=1, run_mode=4)), "-o", str(root))
    assert done.returncode == 0, done.stderr
    corpus = database / "cprog_c" / "Kelvaron" / "ns_amr" / "hlabC"
    assert not list(corpus.rglob("*.08k")) and not (corpus / "korvidal-provenance").exists()
    first = Path(json.loads((root / "points" / point(values[0]) / "Results.txt.json").read_text())["items"][0]
                 ["name"][3:].replace("\\", "/")).with_suffix(".08k")
    kept = {}
    for value in values:
        folder = root / "points" / point(value)
        assert (folder / "Results.txt").read_bytes() == single_runs[value], value
        outputs = folder / "outputs"
        record = json.loads((folder / "shard-0" / "report.txt.json").read_text())
        assert record["outputs"] == str(outputs)
        assert len(list(outputs.rglob("*.08m"))) == len(list(outputs.rglob("*.08k"))) == 364
        assert len(list((outputs / os.path.relpath(corpus, database) / "korvidal-provenance").iterdir())) == 1
        kept[value] = (outputs / first).read_bytes()
        # Run mode 2 measures the point's own outputs again, silent on their provenance.
        again = subprocess.run([str(programs / "korvidal"), "2", str(tmp_path / "again.txt")], cwd=tmp_path,
                               capture_output=True, env=_plain_environment(KORVIDAL_DRIVE_C=str(root / "drive-c"),
                                                                           KORVIDAL_OUTPUTS=str(outputs)))
        assert again.returncode == 0 and again.stderr == b"", again.stderr
        assert (tmp_path / "again.txt").read_bytes() == single_runs[value]
    assert kept[values[0]] != kept[values[1]]


TEAM_SUPPRESSOR = """# A team's suppressor, served: its gain comes from its own variable.
import os


def scaled(samples, rate):
    return samples * float(os.environ["TEAM_GAIN"])


def squared(samples, rate):
    return samples * float(os.environ["TEAM_GAIN"]) ** 2
"""

TEAM_COMMAND = """#!/bin/sh
# A team's suppressor run as a command: it passes its input through, and
# fails without its own variable.
[ -n "$TEAM_GAIN" ] || exit 3
cp "$1" "$2"
"""


def test_a_teams_own_variables_reach_its_suppressor_and_name_its_points(programs, database, tmp_path):
    team = tmp_path / "team"
    team.mkdir()
    (team / "team_ns.py").write_text(TEAM_SUPPRESSOR)
    (team / "ns.sh").write_text(TEAM_COMMAND)
    python_path = f"{team}:{REPOSITORY / 'python'}"
    service = "/usr/bin/python3 -m korvidal.suppressor team_ns:{FUNCTION} --socket {socket}"

    # korvidal hands a variable that is none of its settings on to the
    # codecs' command and to the service it starts, as the user set it.
    for gain, status in (("0.5", 0), ("", 1)):
        plain = subprocess.run([str(programs / "korvidal"), "3", "Results.txt"], cwd=tmp_path, capture_output=True,
                               env=_plain_environment(KORVIDAL_DRIVE_C=str(database), KORVIDAL_SHARD="0/91",
                                                      KORVIDAL_NS="command", TEAM_GAIN=gain,
                                                      KORVIDAL_NS_COMMAND=f"/bin/sh {team}/ns.sh {{input}} {{output}}"))
        assert plain.returncode == status, plain.stderr
    single = {}
    for function in ("scaled", "squared"):
        work = tmp_path / f"single-{function}"
        work.mkdir()
        subprocess.run([str(programs / "korvidal"), "3", "Results.txt"], cwd=work, check=True, capture_output=True,
                       env=_plain_environment(KORVIDAL_DRIVE_C=str(database), KORVIDAL_JOBS="auto", TEAM_GAIN="0.5",
                                              PYTHONPATH=python_path,
                                              KORVIDAL_NS_SERVICE_COMMAND=service.replace("{FUNCTION}", function)))
        single[function] = (work / "Results.txt").read_bytes()
    assert single["scaled"] != single["squared"]

    def write(gain: str) -> Path:
        path = tmp_path / "sweep.toml"
        path.write_text(f'database = "{database}"\nshards = 2\njobs = 2\nlabel = "ns-{{FUNCTION}}"\n[settings]\n'
                        f'KORVIDAL_NS_SERVICE_COMMAND = "{service}"\nTEAM_GAIN = "{gain}"\n'
                        f'PYTHONPATH = "{python_path}"\n[grid]\nFUNCTION = ["scaled", "squared"]\n')
        return path

    root = tmp_path / "sweep"
    done = sweep(programs, "run", str(write("0.5")), "-o", str(root))
    assert done.returncode == 0, done.stderr
    for function in ("scaled", "squared"):
        folder = root / "points" / f"ns-{function}"
        assert (folder / "Results.txt").read_bytes() == single[function], function
        record = json.loads((folder / "Results.txt.json").read_text())
        assert record["settings"]["KORVIDAL_NS_SERVICE_COMMAND"] == service.replace("{FUNCTION}", function)
    summary = json.loads((root / "sweep.json").read_text())
    assert [p["settings"]["FUNCTION"] for p in summary["points"]] == ["scaled", "squared"]
    assert all(s == ["done"] for s in states(programs, root).values())

    # The variables are part of what a point is: another gain makes both
    # points stale, and the next run runs them again.
    again = sweep(programs, "run", str(write("0.25")), "-o", str(root))
    assert again.returncode == 0, again.stderr
    for function in ("scaled", "squared"):
        assert f"again: ns-{function} (stale: other variables of the suppressor (TEAM_GAIN))" in again.stderr
    assert (root / "points" / "ns-scaled" / "Results.txt").read_bytes() != single["scaled"]


# ---------------------------------------------------------------- Slurm


def test_slurm_sweep_equals_single_runs_and_resumes(programs, database, single_runs, cluster, tmp_path):
    path = write_sweep(tmp_path, database, SETTINGS)
    root = tmp_path / "sweep"
    env = _plain_environment(SLURM_CONF=str(cluster.conf))
    first = sweep(programs, "run", str(path), "-o", str(root), "--backend", "slurm", "--wait", env=env)
    assert first.returncode == 0, first.stderr + cluster.said()
    assert_same_reports(root, single_runs)
    # The scripts it submitted are there to read and submit again.
    submission = root / "slurm" / "submit-1"
    assert "#SBATCH --array=0-1" in (submission / "amr.sh").read_text()
    tasks = (submission / "tasks.sh").read_text()
    assert "#SBATCH --array=0-5" in tasks and "#SBATCH --cpus-per-task=2" in tasks
    assert (submission / "tasks.txt").read_text() == "".join(f"{point(v)} {s}\n" for v in SETTINGS for s in (0, 1))
    assert [line.split()[0] for line in first.stdout.splitlines()] == [point(v) for v in SETTINGS]

    again = sweep(programs, "run", str(path), "-o", str(root), "--backend", "slurm", "--wait", env=env)
    assert again.returncode == 0, again.stderr
    assert again.stderr == "korvidal-sweep: nothing to run: 3 of 3 points done\n"
    assert sorted(p.name for p in (root / "slurm").iterdir()) == ["submit-1"]


def test_slurm_failing_task_fails_wait_and_is_named(programs, database, cluster, tmp_path):
    # amrns_encoder refuses an attenuation above 0 dB: that point's tasks fail.
    path = write_sweep(tmp_path, database, ["-6", "5"], shards=1)
    root = tmp_path / "sweep"
    env = _plain_environment(SLURM_CONF=str(cluster.conf))
    first = sweep(programs, "run", str(path), "-o", str(root), "--backend", "slurm", "--wait", env=env)
    assert first.returncode == 1, first.stderr
    shown = states(programs, root, env)
    assert shown[point("-6")] == ["done"]
    state, message = shown[point("5")]
    assert state == "failed"
    assert message.startswith("shard 0: codec command failed with status 1: C:\\cprog_c\\Kelvaron\\execs"
                              "\\amrns_encoder  MR122 "), message

    # Run again: only the failed point is submitted.
    second = sweep(programs, "run", str(path), "-o", str(root), "--backend", "slurm", "--wait", env=env)
    assert second.returncode == 1
    assert f"again: {point('5')} (failed: shard 0: codec command failed" in second.stderr
    assert (root / "slurm" / "submit-2" / "tasks.txt").read_text() == f"{point('5')} 0\n"
    assert not (root / "slurm" / "submit-2" / "amr.sh").exists()


@pytest.mark.parametrize("option, value, message", [
    ("--time", "10:00\ntouch pwned", "--time: '10:00\\ntouch pwned' holds the control character U+000A, which an "
     "#SBATCH line of the batch scripts cannot hold"),
    ("--partition", "debug\rtouch pwned", "--partition: 'debug\\rtouch pwned' holds the control character U+000D, "
     "which an #SBATCH line of the batch scripts cannot hold"),
    ("-o", "sweep\ntouch pwned", "--output: '{root}' holds the control character U+000A, which an #SBATCH line of "
     "the batch scripts cannot hold"),
    ("-o", "sweep\\b", "--output: '{root}' holds a backslash, which Slurm takes out of the jobs' log names (with "
     "their %A and %a): name the sweep folder without one"),
])
def test_slurm_refuses_what_an_sbatch_line_cannot_hold(programs, database, tmp_path, option, value, message):
    path = write_sweep(tmp_path, database, ["-6"], shards=1)
    arguments = {"-o": str(tmp_path / "sweep")}
    arguments[option] = str(tmp_path / value) if option == "-o" else value
    refused = sweep(programs, "run", str(path), "--backend", "slurm", *[w for pair in arguments.items() for w in pair])
    assert refused.returncode == 1
    assert refused.stderr == f"korvidal-sweep: {message.format(root=repr(arguments['-o'])[1:-1])}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sweep.toml"]


def test_slurm_refuses_a_grid_beyond_the_clusters_array_size_before_making_anything(programs, database, cluster,
                                                                                   tmp_path):
    path = tmp_path / "grid.toml"
    values = ", ".join(f'"{-value}"' for value in range(40))
    path.write_text(f'database = "{database}"\n[grid]\nKORVIDAL_NS_SUPPRESS_DB = [{values}]\n'
                    f"KORVIDAL_NS_DELAY = [{', '.join(str(value) for value in range(40))}]\n")
    root = tmp_path / "sweep"
    refused = sweep(programs, "run", str(path), "-o", str(root), "--backend", "slurm",
                    env=_plain_environment(SLURM_CONF=str(cluster.conf)))
    assert refused.returncode == 1
    assert refused.stderr == ("korvidal-sweep: --backend slurm: 1600 tasks to submit as one job array, more than "
                              "this cluster's MaxArraySize of 1001 takes: split the grid into sweeps of fewer points, "
                              "or use fewer shards\n")
    assert not root.exists()


def test_slurm_sweep_in_a_folder_of_odd_characters_run_through_a_link(programs, database, single_runs, cluster,
                                                                      tmp_path):
    # A link to korvidal-sweep, and another korvidal first on the PATH that
    # must not run: the programs are those beside the real korvidal-sweep.
    link, decoy = tmp_path / "link", tmp_path / "decoy"
    link.mkdir()
    decoy.mkdir()
    (link / "korvidal-sweep").symlink_to(programs / "korvidal-sweep")
    for name in ("korvidal", "korvidal-merge"):
        (decoy / name).write_text("#!/bin/sh\necho not this one >&2\nexit 3\n")
        (decoy / name).chmod(0o755)
    values = ["-6", "-25"]
    path = write_sweep(tmp_path, database, values, shards=1)
    root = tmp_path / "a sweep's \"%j\" #1"
    env = _plain_environment(SLURM_CONF=str(cluster.conf), PATH=f"{decoy}:{os.environ['PATH']}")
    done = subprocess.run([str(link / "korvidal-sweep"), "run", str(path), "-o", str(root), "--backend", "slurm",
                           "--wait", "--time", "10:00", "--partition", "debug"], capture_output=True, text=True,
                          env=env, timeout=900)
    assert done.returncode == 0, done.stderr + cluster.said()
    for value in values:
        assert (root / "points" / point(value) / "Results.txt").read_bytes() == single_runs[value]
        task = json.loads((root / "points" / point(value) / "shard-0" / "task.json").read_text())
        assert task["korvidal"] == str((programs / "korvidal").resolve())
    submission = root / "slurm" / "submit-1"
    tasks = (submission / "tasks.sh").read_text()
    assert f"exec {shlex.quote(str((programs / 'korvidal-sweep').resolve()))} task " in tasks
    assert str(link) not in tasks and "#SBATCH --partition=debug\n#SBATCH --time=10:00\n" in tasks
    logs = submission / "logs"
    assert f'#SBATCH --output="{str(logs).replace("%", "%%").replace(chr(34), chr(92) + chr(34))}/tasks-%A_%a.log"' \
        in tasks
    assert sorted(re.sub(r"\d+", "N", entry.name) for entry in logs.iterdir()) == [
        "amr-N_N.log", "merge-N.log", "tasks-N_N.log", "tasks-N_N.log"]


# ---------------------------------------------------------------- interrupted


HOLDING_KORVIDAL = """#!/bin/sh
# korvidal, held at its start while a file of $SWEEP_TEST_HOLD says so:
# amr for the AMR-only half (run mode 4), point for the point of -25 dB.
if [ "$1" = 4 ]; then touch "$SWEEP_TEST_HOLD/amr-started"; while [ -e "$SWEEP_TEST_HOLD/amr" ]; do sleep 0.05; done; fi
if [ "$KORVIDAL_NS_SUPPRESS_DB" = -25 ]; then
    touch "$SWEEP_TEST_HOLD/point-started"; while [ -e "$SWEEP_TEST_HOLD/point" ]; do sleep 0.05; done
fi
exec {korvidal} "$@"
"""


def _wait_for(condition, what: str, process: subprocess.Popen) -> None:
    deadline = time.monotonic() + 600
    while not condition():
        assert process.poll() is None, f"the sweep ended ({process.returncode}) before {what}"
        assert time.monotonic() < deadline, f"no {what} within 600 s"
        time.sleep(0.05)


def _status_lines(programs: Path, root: Path) -> list:
    """korvidal-sweep status by the korvidal-sweep in `programs`, its lines split into their columns."""
    shown = sweep(programs, "status", str(root))
    assert shown.returncode == 0, shown.stderr
    return [re.split(r"\s{2,}", line) for line in shown.stdout.splitlines()]


def test_local_sweep_interrupted_keeps_its_finished_tasks_and_the_next_run_does_the_rest(programs, database,
                                                                                        single_runs, tmp_path):
    # korvidal-sweep copied beside a korvidal that can be held at its start,
    # so that the sweep is interrupted at a known point: after the AMR-only
    # half, with the points of -6 and -15 dB done and merged as their last
    # tasks ended, and the point of -25 dB running.
    bin_folder, hold = tmp_path / "bin", tmp_path / "hold"
    bin_folder.mkdir()
    hold.mkdir()
    shutil.copy(programs / "korvidal-sweep", bin_folder)
    (bin_folder / "korvidal-merge").symlink_to(programs / "korvidal-merge")
    (bin_folder / "korvidal").write_text(HOLDING_KORVIDAL.format(korvidal=shlex.quote(str(programs / "korvidal"))))
    (bin_folder / "korvidal").chmod(0o755)
    (hold / "amr").touch()
    (hold / "point").touch()
    path = write_sweep(tmp_path, database, SETTINGS)
    root = tmp_path / "sweep"
    env = _plain_environment(SWEEP_TEST_HOLD=str(hold))
    running = subprocess.Popen([str(bin_folder / "korvidal-sweep"), "run", str(path), "-o", str(root)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        _wait_for(lambda: (hold / "amr-started").exists(), "the AMR-only half", running)
        lines = _status_lines(bin_folder, root)
        assert lines[0][:2] == ["the AMR-only half", "running"] and re.fullmatch(r"shard [01] running", lines[0][2])
        assert lines[1:] == [[point(value), "new", "waits for the AMR-only half"] for value in SETTINGS]
        (hold / "amr").unlink()

        def done(value: str) -> bool:
            tasks = [root / "points" / point(value) / f"shard-{shard}" / "task.json" for shard in (0, 1)]
            merge = root / "points" / point(value) / "merge.json"
            return all(task.exists() and json.loads(task.read_text())["state"] == "done" for task in tasks + [merge])

        _wait_for(lambda: (hold / "point-started").exists() and done("-6") and done("-15"), "the points' tasks",
                  running)
        os.killpg(running.pid, signal.SIGINT)  # Ctrl-C, as a terminal sends it
        out, err = running.communicate(timeout=120)
    finally:
        if running.poll() is None:
            os.killpg(running.pid, signal.SIGKILL)
            running.wait()
    assert running.returncode == 130, err
    assert err.splitlines()[-1] == ("korvidal-sweep: interrupted: every task that finished is kept; run it again to "
                                    "do the rest") and "Traceback" not in err and out == ""
    assert _status_lines(bin_folder, root) == [[point("-6"), "done"], [point("-15"), "done"], [point("-25"), "new"]]

    (hold / "point").unlink()
    markers = {p: p.stat().st_mtime_ns for p in root.rglob("task.json") if "-25" not in str(p)}
    again = subprocess.run([str(bin_folder / "korvidal-sweep"), "run", str(path), "-o", str(root)], env=env,
                           capture_output=True, text=True, timeout=900)
    assert again.returncode == 0, again.stderr
    assert "again:" not in again.stderr
    # The point of -25 dB's two shards alone run; the others stand.
    assert re.findall(r"done: (.*), shard \d of 2 \(\d of (\d) tasks\)", again.stderr) == [(point("-25"), "2")] * 2
    assert {p: p.stat().st_mtime_ns for p in markers} == markers and len(markers) == 6
    assert_same_reports(root, single_runs)


# ---------------------------------------------------------------- results


def test_pareto_front_of_constructed_points():
    def at(name, snri, nplr):
        figures = {g: {"SNRI": {"mean_db": snri}, "NPLR": {"mean_db": nplr}} for g in ("car", "street", "all8")}
        return SweepPoint(name, {}, "done", None, None, figures)

    points = [at("a", 5.0, -6.0), at("b", 4.0, -8.0), at("c", 4.0, -6.0), at("d", 5.0, -6.0),
              at("e", 3.0, -8.0), SweepPoint("f", {}, "failed", "x", None, {})]
    # c is beaten by a (higher SNRI, same NPLR), e by b; a and d tie and both stand.
    assert pareto_front(points, "car") == ["a", "b", "d"]


def test_sweep_report_table_and_page(programs, database, tmp_path):
    path = write_sweep(tmp_path, database, ["-6", "-25"], shards=1)
    root = tmp_path / "sweep"
    assert sweep(programs, "run", str(path), "-o", str(root)).returncode == 0
    report = programs / "korvidal-report"
    page = tmp_path / "sweep.html"
    csv = subprocess.run([str(report), "sweep", str(root), "--format", "csv", "-o", str(page)], capture_output=True,
                         text=True)
    assert csv.returncode == 0, csv.stderr
    rows = list(csv_module.DictReader(io.StringIO(csv.stdout)))
    header = list(rows[0])
    assert header[:3] == ["point", "state", "KORVIDAL_NS_SUPPRESS_DB"] and header[-1] == "pareto"
    assert [row["point"] for row in rows] == [point("-6"), point("-25")]
    for row, value in zip(rows, ["-6", "-25"]):
        results = root / "points" / point(value) / "Results.txt"
        sections = read_report_sections(str(results)).set_index(["group", "measure"])
        items = read_record(str(results) + ".json")
        car = ["1a", "1b", "2a", "2b"]
        for group, conditions in (("car", car), ("all8", car + ["3a", "3b", "4a", "4b"])):
            for measure in ("SNRI", "NPLR"):
                # The report's own printed figures.
                printed = sections.loc[(group, measure)]
                assert f"{float(row[f'{group}_{measure}_db']):.2f}" == f"{printed['mean_db']:.2f}"
                assert f"{float(row[f'{group}_{measure}_ci_db']):.2f}" == f"{printed['ci_half_width_db']:.2f}"
            chosen = items[items["condition"].isin(conditions)]
            dsn = (chosen["SNRI"] + chosen["NPLR"]).dropna().to_numpy()
            assert abs(float(row[f"{group}_DSN_db"]) - float(np.mean(dsn))) < 1e-4
            half = 1.96 * float(np.std(dsn, ddof=1)) / np.sqrt(len(dsn))
            assert abs(float(row[f"{group}_DSN_ci_db"]) - half) < 1e-4

    text = subprocess.run([str(report), "sweep", str(root)], capture_output=True, text=True)
    assert text.returncode == 0 and "car SNRI (dB)" in text.stdout and " ± " in text.stdout

    assert browser.available(), "Debian's chromium is needed for the page test"
    visit = browser.visit(str(page), 1200, 1400)
    assert visit.errors == [] and visit.requests == [page.resolve().as_uri()]
    assert "<script" not in visit.dom
    titles = re.findall(r"<title>([^<]*)</title>", visit.dom.split("<body", 1)[1])
    for value in ["-6", "-25"]:
        assert titles.count(point(value)) >= 3, titles  # a named marker in each group's chart
    for label in ["SNRI (dB, higher is better)", "NPLR (dB, lower removes more noise)", "car:", "all8:"]:
        assert label in visit.dom, label
    assert visit.dom.count('data-point="') == 2


def test_sweep_report_of_a_folder_that_is_no_sweep(programs, tmp_path):
    outcome = subprocess.run([str(programs / "korvidal-report"), "sweep", str(tmp_path)], capture_output=True,
                             text=True)
    assert outcome.returncode == 1
    assert outcome.stderr == (f"korvidal-report: {tmp_path}/sweep.json: not the summary of a sweep "
                              "(korvidal-sweep run writes it)\n")


def test_a_plugin_rebuilt_at_the_same_path_makes_its_points_stale_and_runs_them_again(programs, database, tmp_path):
    """The test plug-in and the same plug-in rebuilt with another default
    gain (tools/codec/tests): korvidal-sweep tells the change by the
    suppressor's digest, not by the settings, which stay the same."""
    plugins = programs.parent / "tools" / "codec" / "tests"
    plugin = tmp_path / "ns.so"
    shutil.copyfile(plugins / "test_ns_plugin.so", plugin)
    path = tmp_path / "sweep.toml"
    path.write_text(f'database = "{database}"\nrun_mode = 3\nshards = 1\njobs = 2\n[settings]\n'
                    f'KORVIDAL_NS = "plugin:{plugin}"\n[grid]\nKORVIDAL_NS_OPTIONS = ["gain_db=-3", "delay=8"]\n')
    root = tmp_path / "sweep"
    first = sweep(programs, "run", str(path), "-o", str(root))
    assert first.returncode == 0, first.stderr
    names = list(states(programs, root))
    assert len(names) == 2 and all(s == ["done"] for s in states(programs, root).values())
    results = {name: (root / "points" / name / "Results.txt").read_bytes() for name in names}
    made = parse_record(str(root / "points" / names[0] / "Results.txt.json")).suppressor
    assert made["kind"] == "plug-in" and made["files"][0]["path"] == str(plugin)

    shutil.copyfile(plugins / "test_ns_plugin_rebuilt.so", plugin)
    now = hashlib.sha256(plugin.read_bytes()).hexdigest()
    for name, (state, why) in states(programs, root).items():
        assert state == "stale", (name, state, why)
        assert why == (f"another suppressor: plug-in {plugin} sha256 {made['files'][0]['sha256'][:12]}, "
                       f"now {now[:12]}")
    again = sweep(programs, "run", str(path), "-o", str(root))
    assert again.returncode == 0, again.stderr
    assert "nothing to run" not in again.stderr
    assert all(s == ["done"] for s in states(programs, root).values())
    for name in names:
        record = parse_record(str(root / "points" / name / "Results.txt.json"))
        assert record.suppressor["files"][0]["sha256"] == now and record.suppressor["digest"] != made["digest"]
    # gain_db=-3 is given either way; the other point's gain comes from the build.
    changed = [name for name in names if (root / "points" / name / "Results.txt").read_bytes() != results[name]]
    assert changed == [n for n in names if "delay" in n]
    table = subprocess.run([str(programs / "korvidal-report"), "sweep", str(root), "--format", "csv"],
                           capture_output=True, text=True)
    assert table.returncode == 0, table.stderr
    shown = {row["point"]: row["suppressor"] for row in csv_module.DictReader(io.StringIO(table.stdout))}
    assert shown == {name: "sha256 " + parse_record(str(root / "points" / name / "Results.txt.json")).suppressor[
        "digest"][:12] for name in names}
