"""Shared fixtures of the results tools' tests: the program's own reports and
records (tests/fixtures, made by make_fixtures.sh), copies of them in a
temporary folder, text edits of reports, and the command line run in the
test's process or through the build's launcher."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List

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
