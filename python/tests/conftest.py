"""Shared fixtures of the results tools' tests: the program's own reports and
records (tests/fixtures, made by make_fixtures.sh), copies of them in a
temporary folder, text edits of reports, and the command line run in the
test's process or through the build's launcher."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional

import pytest

from korvidal.cli import main

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
REPOSITORY = HERE.parent.parent


def pytest_addoption(parser) -> None:
    parser.addoption(
        "--korvidal-report",
        default=str(REPOSITORY / "build" / "bin" / "korvidal-report"),
        help="the launcher written by the build (default: build/bin/korvidal-report)",
    )
    parser.addoption(
        "--korvidal-python-env",
        default=str(REPOSITORY / "build" / "venv"),
        help="the Python environment of the score tests, made by scripts/python-env.sh (default: build/venv)",
    )


@pytest.fixture
def launcher(request) -> Path:
    path = Path(request.config.getoption("--korvidal-report"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no launcher at {path}: build the project first")
    return path


@pytest.fixture(scope="session")
def python_env(request) -> Path:
    """The project's Python environment (the measures' libraries and the
    pretrained suppressor), made (or found made) by scripts/python-env.sh;
    its libraries importable in this process too. Its tests fail, never
    skip, when it cannot be made."""
    folder = Path(request.config.getoption("--korvidal-python-env"))
    made = subprocess.run([str(REPOSITORY / "scripts" / "python-env.sh"), str(folder), sys.executable],
                          capture_output=True, text=True, timeout=900)
    if made.returncode != 0:
        pytest.fail(f"scripts/python-env.sh {folder} failed: these tests need the libraries it installs\n"
                    f"{made.stderr}")
    from korvidal.scoring import use_python_env

    use_python_env(str(folder))
    return folder


@dataclass
class SmallDatabase:
    """The corpus of 1 s items made by the project's own programs, with the
    reference codec chain, evaluated one shard of 30 (13 items) at a time."""

    bin_dir: Path
    drive: Path
    top: Path
    SHARD = "0/30"

    def evaluate(self, mode: int, report: str, settings: Optional[Dict[str, str]] = None) -> Path:
        """korvidal MODE REPORT over the shard in a working folder of its
        own, with these settings besides; the run record's path."""
        work = self.top / ("run-" + report)
        work.mkdir()
        env = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_")}
        env.update(KORVIDAL_DRIVE_C=str(self.drive), KORVIDAL_SHARD=self.SHARD, KORVIDAL_JOBS="2", **(settings or {}))
        done = subprocess.run([str(self.bin_dir / "korvidal"), str(mode), report], input="y\n",
                              capture_output=True, text=True, cwd=work, env=env, timeout=300)
        assert done.returncode == 0, done.stderr
        return work / (report + ".json")


@pytest.fixture(scope="session")
def small_database(request, tmp_path_factory) -> SmallDatabase:
    bin_dir = Path(request.config.getoption("--korvidal-report")).resolve().parent
    for program in ("korvidal", "korvidal-corpus", "amr_encoder", "amrns_encoder", "amr_decoder"):
        if not os.access(bin_dir / program, os.X_OK):
            pytest.fail(f"no program at {bin_dir / program}: build the project first")
    top = tmp_path_factory.mktemp("small-database")
    drive = top / "drive-c"
    subprocess.run([str(bin_dir / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1",
                    "--threads", "4"], check=True, capture_output=True, timeout=300)
    subprocess.run([str(REPOSITORY / "scripts" / "install-codec-chain.sh"), str(bin_dir.parent)], check=True,
                   capture_output=True, env={**os.environ, "KORVIDAL_DRIVE_C": str(drive)}, timeout=60)
    return SmallDatabase(bin_dir, drive, top)


@dataclass
class Outcome:
    status: int
    stdout: str
    stderr: str


@pytest.fixture
def run_cli(capsys) -> Callable[..., Outcome]:
    """Runs korvidal-report's main with these arguments in this process."""

    def run(*arguments: str) -> Outcome:
        try:
            status = main(list(arguments))
        except SystemExit as leaving:  # argparse: --help and usage errors
            status = leaving.code if isinstance(leaving.code, int) else 1
        captured = capsys.readouterr()
        return Outcome(status, captured.out, captured.err)

    return run


def fixture(name: str) -> Path:
    return FIXTURES / name


@pytest.fixture
def report_alone(tmp_path) -> Callable[[str], Path]:
    """A copy of a fixture report without its record beside it: a run known
    from its report's rows and sections only."""

    def copy(name: str) -> Path:
        target = tmp_path / "alone" / name
        target.parent.mkdir(exist_ok=True)
        shutil.copyfile(fixture(name), target)
        return target

    return copy


def report_lines(name: str) -> List[str]:
    return fixture(name).read_text().split("\n")


def write_report(path: Path, lines: List[str], line_end: str = "\n") -> Path:
    path.write_bytes(line_end.join(lines).encode())
    return path


def record_json(name: str) -> dict:
    return json.loads(fixture(name).read_text())


def run_launcher(launcher: Path, *arguments: str, env=None, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(launcher), *arguments], capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=300)


# The numeric part of an item row as the program prints it after the name.
_ROW_FORMAT = "   %6d  %5.2f  %6d   %5.2f  %6d   %5.2f  %6d   %5.2f  %6d   %5.2f "
_ROW_FIELDS = ["Ksph", "SNRI_h", "Kspm", "SNRI_m", "Kspl", "SNRI_l", "Ktot", "SNRI", "Knse", "NPLR"]


def _format_row(name_part: str, values: dict) -> str:
    return name_part + _ROW_FORMAT % tuple(values[field] for field in _ROW_FIELDS)


def edit_rows(lines: List[str], condition: str, change: Callable[[dict], dict]) -> List[str]:
    """The report's lines with the rows of `condition` rewritten as the
    program prints them, each from change(values of the row)."""
    edited, current = [], None
    for line in lines:
        if line.startswith("Test Condition "):
            current = line.split(":")[0].split()[-1]
        stripped = line.strip()
        if current == condition and stripped.startswith("C:\\"):
            name = stripped.split()[0]
            name_part = line[: line.index(name) + len(name)]
            fields = stripped.split()[1:]
            values = {f: (int(v) if f.startswith("K") else float(v)) for f, v in zip(_ROW_FIELDS, fields)}
            assert _format_row(name_part, values) == line, "the row format has changed"
            line = _format_row(name_part, change(dict(values)))
        edited.append(line)
    return edited
