"""korvidal.evaluate against the command line: the same run of the same
suppressor, through a function served from this process and through the
service korvidal starts itself, on a short database with the build's codec
chain; korvidal's own message in the exception; the progress hook."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pandas as pd
import pytest

import korvidal
from korvidal import EvaluationError, read_run

REPOSITORY = Path(__file__).resolve().parent.parent.parent
TEST_DATA = REPOSITORY / "tools" / "codec" / "tests" / "data"


@pytest.fixture(scope="module")
def chain(request, tmp_path_factory):
    """The build's programs and a short database (364 items of 1.5 s) with
    the codec chain installed on its drive C."""
    bin_dir = Path(request.config.getoption("--korvidal-report")).parent
    korvidal_program = bin_dir / "korvidal"
    if not os.access(korvidal_program, os.X_OK) or not os.access(bin_dir / "amrns_encoder", os.X_OK):
        pytest.skip(f"no korvidal and codec chain in {bin_dir}: build the project first")
    drive = tmp_path_factory.mktemp("drive-c")
    subprocess.run([str(bin_dir / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1.5",
                    "--threads", "4"], check=True, capture_output=True)
    subprocess.run(["/bin/bash", str(REPOSITORY / "scripts" / "install-codec-chain.sh"), str(bin_dir.parent)],
                   check=True, capture_output=True, env={**os.environ, "KORVIDAL_DRIVE_C": str(drive)})
    return korvidal_program, drive


def command_line(korvidal_program, drive, folder, settings):
    folder.mkdir()
    environment = {name: value for name, value in os.environ.items() if not name.startswith("KORVIDAL_")}
    environment.update(settings, KORVIDAL_DRIVE_C=str(drive), KORVIDAL_JOBS="4",
                       PYTHONPATH=f"{REPOSITORY / 'python'}:{TEST_DATA}")
    done = subprocess.run([str(korvidal_program), "3", "Results.txt"], cwd=folder, env=environment,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done, folder / "Results.txt"


def test_a_function_gives_the_command_lines_figures(chain, tmp_path):
    korvidal_program, drive = chain
    lines = []
    run = korvidal.evaluate(lambda x, rate: x * 0.5, database=str(drive), jobs=4, program=str(korvidal_program),
                            report=str(tmp_path / "Evaluated.txt"), progress=lines.append)
    served = "/usr/bin/python3 -m korvidal.suppressor ns_functions:half --socket {socket}"
    done, report = command_line(korvidal_program, drive, tmp_path / "cli", {"KORVIDAL_NS_SERVICE_COMMAND": served})
    assert done.returncode == 0, done.stderr
    expected = read_run(str(report))
    assert run.status == "complete" and run.full_precision
    assert len(run.items) == 364
    pd.testing.assert_frame_equal(run.items, expected.items)
    pd.testing.assert_frame_equal(run.summary, expected.summary)
    # The reports themselves but for the suppressor's line of settings.
    assert (tmp_path / "Evaluated.txt").read_text().count("\n") == report.read_text().count("\n")
    assert lines, "the progress hook was never called"
    assert all("\n" not in line and "\r" not in line for line in lines)


def test_a_command_and_a_built_in_as_the_command_line_runs_them(chain, tmp_path):
    korvidal_program, drive = chain
    command = f"/usr/bin/python3 {TEST_DATA / 'ns_command.py'} gain -6 0 {{input}} {{output}}"
    probe = {"KORVIDAL_PROBE": str(korvidal_program.parent / "korvidal-probe")}
    for name, suppressor, settings in [
        ("command", command, {"KORVIDAL_NS": "command", "KORVIDAL_NS_COMMAND": command}),
        ("webrtc", "webrtc", {"KORVIDAL_NS": "webrtc"}),
    ]:
        run = korvidal.evaluate(suppressor, database=str(drive), jobs=4, program=str(korvidal_program),
                                settings=probe)
        done, report = command_line(korvidal_program, drive, tmp_path / name, settings)
        assert done.returncode == 0, done.stderr
        expected = read_run(str(report))
        pd.testing.assert_frame_equal(run.items, expected.items)
        assert run.record.settings.get("KORVIDAL_NS") == settings["KORVIDAL_NS"]
        # The probe of the run's suppressor in its record, none without the setting.
        assert run.record.probe is not None and run.record.probe["causal"] is True
        assert expected.record.probe is None


def test_korvidals_message_in_the_exception(chain, tmp_path):
    korvidal_program, _ = chain
    empty = tmp_path / "empty-drive"
    empty.mkdir()
    done, _ = command_line(korvidal_program, empty, tmp_path / "cli", {"KORVIDAL_NS": "speex"})
    assert done.returncode != 0
    with pytest.raises(EvaluationError) as raised:
        korvidal.evaluate("speex", database=str(empty), program=str(korvidal_program), progress=lambda line: None)
    message = str(raised.value)
    assert message and message.splitlines()[-1] == done.stderr.strip().splitlines()[-1]


def test_what_it_refuses_before_korvidal_starts(tmp_path):
    with pytest.raises(EvaluationError, match="neither speex, webrtc"):
        korvidal.evaluate("denoise.py", database=str(tmp_path), program="/bin/true")
    with pytest.raises(EvaluationError, match="no korvidal program at"):
        korvidal.evaluate("speex", database=str(tmp_path), program=str(tmp_path / "korvidal"))


def test_a_report_folder_that_is_not_there_is_said(chain, tmp_path):
    korvidal_program, drive = chain
    with pytest.raises(EvaluationError, match="cannot start .*korvidal in .*no-such-folder"):
        korvidal.evaluate(lambda x, rate: x, database=str(drive), program=str(korvidal_program),
                          report=str(tmp_path / "no-such-folder" / "R.txt"))
