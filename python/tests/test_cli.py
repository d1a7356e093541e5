"""The command line as a program: the build's launcher with Debian's python3
whatever comes first on the PATH, --help, usage errors, and a user's
mistakes as one line without a traceback."""

from __future__ import annotations

import html
import os
import re
import shutil
import subprocess
import sys

import pytest
from conftest import REPOSITORY, fixture, run_launcher


@pytest.fixture
def hostile_environment(tmp_path):
    """A PATH whose first python3 is not Debian's, and Python variables that
    would break Debian's interpreter if it read them."""
    fake_bin = tmp_path / "fake-bin"
    fake_bin.mkdir()
    fake = fake_bin / "python3"
    fake.write_text("#!/bin/sh\necho 'not the python3 to run' >&2\nexit 3\n")
    fake.chmod(0o755)
    environment = dict(os.environ)
    environment["PATH"] = f"{fake_bin}:{environment.get('PATH', '')}"
    environment["PYTHONHOME"] = str(tmp_path / "no-such-home")
    environment["PYTHONPATH"] = str(tmp_path / "no-such-path")
    return environment


def test_launcher_runs_debians_python_whatever_comes_first(launcher, hostile_environment, tmp_path):
    assert launcher.parent.name == "bin"
    assert (launcher.parent / "korvidal").exists()  # beside the project's other programs
    help_text = run_launcher(launcher, "--help", env=hostile_environment, cwd=tmp_path)
    assert help_text.returncode == 0, help_text.stderr
    assert help_text.stdout.startswith("usage: korvidal-report")
    for command in ["table RUN", "compare A B", "html RUN"]:
        assert command in help_text.stdout

    table = run_launcher(launcher, "table", str(fixture("speex.txt")), "--by", "group",
                         env=hostile_environment, cwd=tmp_path)
    assert table.returncode == 0, table.stderr
    assert table.stdout.startswith("group,title,measure,files,frames,")
    assert len(table.stdout.strip().split("\n")) == 1 + 3 * 6  # three groups, five measures and DSN
    assert not list(tmp_path.rglob("__pycache__"))


def test_launcher_user_mistake_is_one_line(launcher, tmp_path):
    outcome = run_launcher(launcher, "compare", str(fixture("speex.txt")), str(tmp_path / "missing.txt"))
    assert outcome.returncode == 1
    assert outcome.stdout == ""
    assert outcome.stderr == f"korvidal-report: {tmp_path / 'missing.txt'}: cannot read: No such file or directory\n"


@pytest.mark.parametrize("command", [[], ["table"], ["compare"], ["html"]])
def test_help_of_every_command(run_cli, command):
    outcome = run_cli(*command, "--help")
    assert outcome.status == 0 and outcome.stderr == ""
    assert outcome.stdout.startswith("usage: korvidal-report")


@pytest.mark.parametrize(
    "arguments, problem",
    [
        ([], "the following arguments are required: COMMAND"),
        (["plot", "x"], "invalid choice: 'plot'"),
        (["table"], "the following arguments are required: RUN"),
        (["table", "r.txt", "--by", "speaker"], "invalid choice: 'speaker'"),
        (["table", "r.txt", "--format", "xlsx"], "invalid choice: 'xlsx'"),
        (["compare", "a.txt"], "the following arguments are required: B"),
        (["html", "a.txt"], "the following arguments are required: -o"),
    ],
)
def test_usage_errors_are_one_line_and_status_2(run_cli, arguments, problem):
    outcome = run_cli(*arguments)
    assert outcome.status == 2
    assert outcome.stdout == ""
    assert len(outcome.stderr.strip().split("\n")) == 1 and problem in outcome.stderr


def test_page_that_cannot_be_written(run_cli, tmp_path):
    target = tmp_path / "no-such-folder" / "page.html"
    outcome = run_cli("html", str(fixture("speex.txt")), "-o", str(target))
    assert outcome.status == 1
    assert outcome.stderr == f"korvidal-report: {target}: cannot write the page: No such file or directory\n"


def test_two_runs_of_one_file_name_are_told_apart_by_their_paths(run_cli, tmp_path):
    first, second = tmp_path / "one" / "Results.txt", tmp_path / "two" / "Results.txt"
    for path in (first, second):
        path.parent.mkdir()
        path.write_text(fixture("speex.txt").read_text())
    page = tmp_path / "page.html"
    assert run_cli("html", str(first), str(second), "-o", str(page)).status == 0
    assert f"A: {first}, B: {second}" in page.read_text()


def _chart_texts(page: str) -> list:
    return [html.unescape(text) for text in re.findall(r"<text[^>]*>([^<]*)</text>", page)]


@pytest.mark.parametrize(
    "names, labels",
    [
        (["speex.txt", "webrtc.txt"], ["$\\foo$", "cost $5 vs $6"]),
        (["R$\\x$.txt", "webrtc.txt"], None),  # the file name is the label
    ],
)
def test_labels_and_names_with_dollars_are_drawn_as_written(run_cli, tmp_path, names, labels):
    runs = []
    for name, source in zip(names, ["speex.txt", "webrtc.txt"]):
        for suffix in ("", ".json"):
            shutil.copyfile(fixture(source + suffix), tmp_path / (name + suffix))
        runs.append(str(tmp_path / name))
    page = tmp_path / "page.html"
    options = [option for label in labels or [] for option in ("--label", label)]
    outcome = run_cli("html", *runs, *options, "-o", str(page))
    assert outcome.status == 0 and outcome.stderr == ""
    texts = _chart_texts(page.read_text())
    for shown in labels or names:
        # In the legends of the charts, and as the paired difference's name.
        assert texts.count(shown) >= 2, (shown, [t for t in texts if "$" in t])
    if labels:
        assert f"{labels[1]} - {labels[0]}" in texts


_LOADED = """
import contextlib, io, sys
from korvidal.cli import main
with contextlib.redirect_stdout(io.StringIO()):
    status = main(sys.argv[1:])
print(status, *sorted({name.split(".")[0] for name in sys.modules} & {"scipy", "matplotlib", "PIL"}))
"""


@pytest.mark.parametrize(
    "arguments, loaded",
    [
        (["table", "{speex}"], ""),
        (["table", "{speex}", "--by", "group", "--format", "markdown"], ""),
        (["compare", "{speex}", "{webrtc}"], "scipy"),  # the paired intervals' t quantiles
    ],
)
def test_a_command_loads_only_the_libraries_it_uses(arguments, loaded):
    values = {"speex": str(fixture("speex.txt")), "webrtc": str(fixture("webrtc.txt"))}
    outcome = subprocess.run([sys.executable, "-B", "-c", _LOADED, *[a.format(**values) for a in arguments]],
                             capture_output=True, text=True, cwd=REPOSITORY / "python", timeout=120)
    assert outcome.returncode == 0, outcome.stderr
    assert outcome.stdout.split() == ["0", *loaded.split()]
