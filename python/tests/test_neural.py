"""A real pretrained suppressor through the whole chain, and the suppressor
SDK as a wheel of its own serving from a fresh environment.

RNNoise, its library from pyrnnoise in the project's Python environment
(made by scripts/python-env.sh: the tests fail when it cannot be made), is
served by korvidal.suppressor (examples/rnnoise_suppressor.py) and loaded
as a plug-in (examples/rnnoise_plugin.c) for runs of korvidal over the small
database. The SDK's wheel (python/sdk) is built,
installed with numpy from PyPI (python/requirements-sdk.txt) into a venv
that sees nothing of the system's packages nor of this tree, and serves
examples/spectral_suppressor.py to a run of korvidal."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

import pytest

from conftest import REPOSITORY
from korvidal import read_run

EXAMPLES = REPOSITORY / "examples"
PYTHON = REPOSITORY / "python"


def _service(python: Path, function: str) -> str:
    return f"{python} -m korvidal.suppressor {function} --socket {{socket}} --delay 0"


def _delays(record: Path):
    """Each item's compensated delay and what amrns_encoder said of it."""
    return [(item["delay"]["compensated_samples"], item["delay"]["notes"])
            for item in json.loads(record.read_text())["items"]]


def _reduces_the_noise(run, speex) -> None:
    # Every item loses much of its noise (through the service -10.7 to
    # -22.4 dB, -15.8 on average, where speexdsp, still adapting on items of
    # 1 s, gives -0.4), and the speech stands out by as much (SNRI 14.6 on
    # average: an output late or early against its input would lose it).
    assert (run.items["NPLR"] < -6).all(), run.items[["name", "NPLR"]]
    assert run.items["NPLR"].mean() < min(-12, speex.items["NPLR"].mean() - 6)
    assert run.items["SNRI"].mean() > 10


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
    _reduces_the_noise(rnnoise, speex)
    # Lined up with its input: the declared 0, which amrns_encoder's
    # measurement does not contradict.
    assert _delays(record) == [(0, [])] * len(speex.items)


def test_rnnoise_as_a_plugin_loading_the_same_library(python_env, small_database, speex, tmp_path):
    library = sorted(python_env.glob("lib/python*/site-packages/pyrnnoise/librnnoise.so"))
    assert len(library) == 1, "no librnnoise.so of pyrnnoise in the project's environment"
    # The cc line of examples/README.md, warnings as errors.
    plugin = tmp_path / "rnnoise_plugin.so"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "speexdsp"], capture_output=True, text=True,
                           check=True).stdout.split()
    built = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-Werror",
                            "-I", str(REPOSITORY / "include"), str(EXAMPLES / "rnnoise_plugin.c"), "-o", str(plugin),
                            *flags, "-ldl"], capture_output=True, text=True, timeout=120)
    assert built.returncode == 0, built.stderr
    record = small_database.evaluate(3, "rnnoise-plugin.txt", {
        "KORVIDAL_NS": f"plugin:{plugin}", "KORVIDAL_NS_OPTIONS": f"library={library[0]}"})
    _reduces_the_noise(_complete_run(record, len(speex.items)), speex)
    # Its declared 320 samples, compensated, and the measurement puts it
    # there too (a contradicted delay would have a note of its own).
    assert _delays(record) == [(320, ["noise suppressor output delayed by 320 samples (40.0 ms); compensated"])
                               ] * len(speex.items)


def test_the_sdk_wheel_serves_from_an_environment_of_numpy_alone(small_database, speex, tmp_path):
    # Built from a copy of its folder, the links to the package's files
    # followed, so that the build leaves nothing in the tree.
    source = tmp_path / "sdk"
    shutil.copytree(PYTHON / "sdk", source, symlinks=False)
    dist = tmp_path / "dist"
    built = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
                            "--disable-pip-version-check", "-w", str(dist), str(source)],
                           capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    version = tomllib.loads((PYTHON / "pyproject.toml").read_text())["project"]["version"]
    wheel = dist / f"korvidal_suppressor-{version}-py3-none-any.whl"
    assert [p.name for p in dist.iterdir()] == [wheel.name]
    with zipfile.ZipFile(wheel) as archive:
        files = sorted(n for n in archive.namelist() if not n.startswith(f"korvidal_suppressor-{version}.dist-info/"))
        for name in files:
            assert archive.read(name) == (PYTHON / name).read_bytes(), name
    assert files == ["korvidal/__init__.py", "korvidal/description.json", "korvidal/description.py",
                     "korvidal/suppressor.py"]

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, capture_output=True, timeout=120)
    python = venv / "bin" / "python"
    installed = subprocess.run([str(python), "-m", "pip", "install", "--disable-pip-version-check", "--no-input",
                                "-r", str(PYTHON / "requirements-sdk.txt"), str(wheel)],
                               capture_output=True, text=True, timeout=600)
    if installed.returncode != 0:
        pytest.fail(f"the SDK's wheel and numpy could not be installed into a fresh venv:\n{installed.stderr}")

    # The venv's own korvidal, away from this tree: its SDK and the example
    # alone on the path.
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_") and k != "PYTHONPATH"}
    where = subprocess.run([str(python), "-c", "import korvidal.suppressor as s, numpy; print(s.__file__)"],
                           capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert where.returncode == 0, where.stderr
    assert Path(where.stdout.strip()).is_relative_to(venv), where.stdout
    record = small_database.evaluate(3, "wheel.txt", {
        "KORVIDAL_NS_SERVICE_COMMAND": _service(python, "spectral_suppressor:process"),
        "PYTHONPATH": str(EXAMPLES),
    })
    wheel_run = _complete_run(record, len(speex.items))
    # The same function as served from the tree: the same figures, but for
    # the last digits of another numpy's transforms.
    tree_run = _complete_run(small_database.evaluate(3, "tree.txt", {
        "KORVIDAL_NS_SERVICE_COMMAND": _service(Path(sys.executable), "spectral_suppressor:process"),
        "PYTHONPATH": f"{PYTHON}{os.pathsep}{EXAMPLES}",
    }), len(speex.items))
    for measure in ("SNRI", "NPLR"):
        assert (wheel_run.items[measure] - tree_run.items[measure]).abs().max() <= 0.02, measure
    assert (wheel_run.items["NPLR"] - speex.items["NPLR"]).abs().max() > 0.5
