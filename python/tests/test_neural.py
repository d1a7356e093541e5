"""A real pretrained suppressor through the whole chain: RNNoise
(examples/rnnoise_suppressor.py, its library from pyrnnoise in the project's
Python environment, made by scripts/python-env.sh: the test fails when it
cannot be made) served by korvidal.suppressor for a run of korvidal over the
small database."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from conftest import REPOSITORY
from korvidal import read_run

EXAMPLES = REPOSITORY / "examples"
PYTHON = REPOSITORY / "python"


def _service(python: Path, function: str) -> str:
    return f"{python} -m korvidal.suppressor {function} --socket {{socket}} --delay 0"


def _complete_run(record: Path, rows: int):
    run = read_run(str(record))
    assert run.status == "complete", run.message
    assert len(run.items) == rows
    assert not run.items["NPLR"].isna().any()  # SNRI is none for an item without speech frames
    return run


@pytest.fixture(scope="module")
def speex(small_database):
    return _complete_run(small_database.evaluate(3, "neural-speex.txt"), 13)


def test_rnnoise_served_by_the_sdk_lowers_the_noise_more_than_speexdsp(python_env, small_database, speex):
    record = small_database.evaluate(3, "rnnoise.txt", {
        "KORVIDAL_NS_SERVICE_COMMAND": _service(python_env / "bin" / "python", "rnnoise_suppressor:process"),
        "PYTHONPATH": f"{PYTHON}{os.pathsep}{EXAMPLES}",
    })
    rnnoise = _complete_run(record, len(speex.items))
    assert "rnnoise_suppressor:process" in rnnoise.suppressor_text()
    assert list(rnnoise.items["name"]) == list(speex.items["name"])
    # Every item loses much of its noise (here -10.7 to -22.4 dB, -15.8 on
    # average, where speexdsp, still adapting on items of 1 s, gives -0.4),
    # and the speech stands out by as much (SNRI 14.6 on average: an output
    # late or early against its input would lose it).
    assert (rnnoise.items["NPLR"] < -6).all(), rnnoise.items[["name", "NPLR"]]
    assert rnnoise.items["NPLR"].mean() < min(-12, speex.items["NPLR"].mean() - 6)
    assert rnnoise.items["SNRI"].mean() > 10
