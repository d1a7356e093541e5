"""`korvidal-report score`: PESQ, STOI, ESTOI, SI-SDR and DNSMOS of each
item's noisy input and decoded outputs, computed by the libraries of the
project's Python environment (made here by scripts/python-env.sh: these
tests fail when it cannot be made), on a small database made by the
project's own programs (1 s items, one shard of 30: 13 items)."""

from __future__ import annotations

import io
import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from scipy import stats as scipy_stats
from scipy.signal import resample_poly

MEASURES = ["PESQ", "STOI", "ESTOI", "SI_SDR", "SIG", "BAK", "OVRL"]


@dataclass
class Database:
    drive: Path
    record: Path  # run mode 4's record, its outputs beside the corpus
    plain: Path  # run mode 3: no outputs kept


@pytest.fixture(scope="session")
def database(small_database) -> Database:
    return Database(small_database.drive, small_database.evaluate(4, "speex.txt"),
                    small_database.evaluate(3, "plain.txt"))


def score(launcher: Path, *arguments: str, env_folder=None) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_")}
    if env_folder is not None:
        env["KORVIDAL_PYTHON_ENV"] = str(env_folder)
    return subprocess.run([str(launcher), "score", *arguments], capture_output=True, text=True, env=env,
                          timeout=900)


def read_csv(text: str) -> pd.DataFrame:
    return pd.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""])


def pcm(drive: Path, name: str, extension: str) -> np.ndarray:
    """An item's file read straight from the drive: 16-bit PCM."""
    path = drive / (name[3:].rsplit(".", 1)[0] + extension).replace("\\", "/")
    return np.fromfile(path, dtype="<i2")


def test_the_scores_are_the_libraries_own_on_the_samples_the_measures_compare(launcher, python_env, database):
    import pesq
    import pystoi
    from speechmos import dnsmos

    done = score(launcher, str(database.record), "--format", "csv", "--jobs", "3", env_folder=python_env)
    assert done.returncode == 0, done.stderr
    assert "left out" not in done.stderr
    frame = read_csv(done.stdout)
    assert list(frame.columns) == ["item", "condition", "signal"] + MEASURES
    record = json.loads(database.record.read_text())
    names = [item["name"] for item in record["items"]]
    assert list(frame["item"]) == [name for name in names for _ in range(3)]
    assert list(frame["signal"]) == ["noisy", "amr", "amrns"] * len(names)
    assert not frame[MEASURES].isna().any().any()

    # The clean file from its first sample, the decoded outputs from their
    # sample 20, as many samples as the clean file has.
    for name in names[:: max(1, len(names) // 3)]:
        clean = pcm(database.drive, name, ".vaf")
        signals = {"noisy": pcm(database.drive, name, ".pre")[: len(clean)],
                   "amr": pcm(database.drive, name, ".08m")[20 : 20 + len(clean)],
                   "amrns": pcm(database.drive, name, ".08k")[20 : 20 + len(clean)]}
        reference = clean / 32768.0
        for signal, samples in signals.items():
            assert len(samples) == len(clean)
            degraded = samples / 32768.0
            row = frame[(frame["item"] == name) & (frame["signal"] == signal)].iloc[0]
            # The same computation; numpy's sums may round the last digit
            # otherwise where the arrays lie otherwise in memory.
            assert row["PESQ"] == pytest.approx(pesq.pesq(8000, reference, degraded, "nb"), rel=1e-12)
            assert row["STOI"] == pytest.approx(pystoi.stoi(reference, degraded, 8000), rel=1e-12)
            assert row["ESTOI"] == pytest.approx(pystoi.stoi(reference, degraded, 8000, extended=True), rel=1e-12)
            projection = np.dot(degraded, reference) / np.dot(reference, reference) * reference
            expected_si_sdr = 10 * np.log10(np.sum(projection**2) / np.sum((degraded - projection) ** 2))
            assert row["SI_SDR"] == pytest.approx(expected_si_sdr, rel=1e-12, abs=1e-12)
            mos = dnsmos.run(np.clip(resample_poly(degraded, 2, 1), -1, 1), 16000)
            assert (row["SIG"], row["BAK"], row["OVRL"]) == pytest.approx(
                (mos["sig_mos"], mos["bak_mos"], mos["ovrl_mos"]), abs=1e-5)
    # The suppressor's output is another signal than the AMR-only one.
    amr, amrns = (frame[frame["signal"] == s].reset_index() for s in ("amr", "amrns"))
    assert (amr["SI_SDR"] != amrns["SI_SDR"]).any()


def test_the_scores_are_kept_beside_the_record_and_computed_again_for_changed_files(launcher, python_env,
                                                                                   database, tmp_path):
    # A run of its own: its record and cache in a folder of the test's.
    record_path = tmp_path / "speex.txt.json"
    record_path.write_text(database.record.read_text())
    cache = tmp_path / "speex.txt.scores.json"

    first = score(launcher, str(record_path), "--format", "csv", env_folder=python_env)
    assert first.returncode == 0, first.stderr
    assert cache.is_file()
    kept = json.loads(cache.read_text())
    assert len(kept["items"]) == len(json.loads(record_path.read_text())["items"])

    # What the cache holds is what a second score prints: a value planted in
    # it comes out, and nothing is computed.
    key, entry = next(iter(kept["items"].items()))
    entry["scores"]["amrns"]["PESQ"] = 9.5
    cache.write_text(json.dumps(kept))
    second = score(launcher, str(record_path), env_folder=python_env)
    assert second.returncode == 0, second.stderr
    count = len(kept["items"])
    assert f": {count} items, 0 scored now, {count} from {cache}\n" in second.stdout
    again = score(launcher, str(record_path), "--format", "csv", env_folder=python_env)
    assert (read_csv(again.stdout)["PESQ"] == 9.5).sum() == 1

    # An item whose output changed (a run that wrote another one, its record
    # with the new SHA-256) is scored again, the others are not.
    record = json.loads(record_path.read_text())
    item = record["items"][1]
    output = database.drive / (item["name"][3:].rsplit(".", 1)[0] + ".08k").replace("\\", "/")
    original = output.read_bytes()
    try:
        samples = np.frombuffer(original, dtype="<i2").copy()
        samples[len(samples) // 2 :] //= 2
        output.write_bytes(samples.tobytes())
        import hashlib

        item["sha256"]["amrns_output"] = hashlib.sha256(output.read_bytes()).hexdigest()
        record_path.write_text(json.dumps(record))
        changed = score(launcher, str(record_path), env_folder=python_env)
        assert changed.returncode == 0, changed.stderr
        assert f": {count} items, 1 scored now, {count - 1} from {cache}\n" in changed.stdout
        rows = read_csv(score(launcher, str(record_path), "--format", "csv", env_folder=python_env).stdout)
        before = read_csv(first.stdout)
        name = item["name"]
        mine = lambda frame, signal: frame[(frame["item"] == name) & (frame["signal"] == signal)].iloc[0]  # noqa: E731
        assert mine(rows, "amrns")["SI_SDR"] != mine(before, "amrns")["SI_SDR"]
        assert mine(rows, "amr")["SI_SDR"] == mine(before, "amr")["SI_SDR"]

        # A file that is not the record's is named, its signal left empty.
        record_path.write_text(database.record.read_text())
        stale = score(launcher, str(record_path), "--format", "csv", env_folder=python_env)
        assert stale.returncode == 1
        assert "changed since the run" in stale.stderr and name in stale.stderr
        rows = read_csv(stale.stdout)
        assert mine(rows, "amrns")[MEASURES].isna().all()
        assert not mine(rows, "amr")[MEASURES].isna().any()
    finally:
        output.write_bytes(original)


def test_the_summaries_give_each_signals_means_and_the_improvement_with_the_libraries(launcher, python_env,
                                                                                      database):
    done = score(launcher, str(database.record), env_folder=python_env)
    assert done.returncode == 0, done.stderr
    from korvidal.scoring import libraries

    present, missing = libraries()
    assert not missing
    for measure, library in present.items():
        assert f"  {measure}: {library} (" in done.stdout
    assert "pesq 0.0.4" in done.stdout

    # The means and intervals in process, against scipy's t interval.
    from korvidal.runs import read_run
    from korvidal.scoring import score_run, summarize_scores

    scores = score_run(read_run(str(database.record)), jobs=2)
    assert scores.computed == 0  # the first test's scores, from the cache
    summary = summarize_scores(scores.items, scores.libraries)
    items = scores.items
    car = ["1a", "1b", "2a", "2b"]
    for measure in ("PESQ", "OVRL"):
        in_car = items[items["condition"].isin(car)]
        gain = (in_car[in_car["signal"] == "amrns"][measure].to_numpy()
                - in_car[in_car["signal"] == "amr"][measure].to_numpy())
        row = summary[(summary["group"] == "car") & (summary["measure"] == measure)
                      & (summary["signal"] == "amrns-amr")].iloc[0]
        low, high = scipy_stats.t.interval(0.95, len(gain) - 1, loc=gain.mean(), scale=scipy_stats.sem(gain))
        assert (row["n"], row["library"]) == (len(gain), present[measure])
        assert (row["mean"], row["ci_low"], row["ci_high"]) == pytest.approx((gain.mean(), low, high), rel=1e-9)
        noisy = summary[(summary["group"] == "all8") & (summary["measure"] == measure)
                        & (summary["signal"] == "noisy")].iloc[0]
        all8 = items[(items["signal"] == "noisy") & items["condition"].isin(
            ["1a", "1b", "2a", "2b", "3a", "3b", "4a", "4b"])][measure]
        assert (noisy["n"], noisy["mean"]) == (len(all8), pytest.approx(all8.mean(), rel=1e-12))
    # The text names each group's rows with all four columns.
    header = next(line for line in done.stdout.splitlines() if line.startswith("group"))
    assert header.split() == ["group", "measure", "n", "noisy", "amr", "amrns", "amrns-amr", "library"]


def test_without_the_environment_the_measures_of_missing_libraries_are_named_and_left_out(launcher, database):
    done = score(launcher, str(database.record), "--format", "csv")
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    for measures, library in (("PESQ", "pesq"), ("STOI, ESTOI", "pystoi"), ("SIG, BAK, OVRL", "speechmos")):
        assert sum(f"{measures} left out: the library {library} is not installed" in line for line in lines) == 1
    frame = read_csv(done.stdout)
    assert list(frame.columns) == ["item", "condition", "signal", "SI_SDR"]
    assert not frame["SI_SDR"].isna().any()


@pytest.mark.parametrize("case", ["outputs not kept", "not an environment"])
def test_mistakes_end_with_one_line(launcher, python_env, database, tmp_path, case):
    if case == "outputs not kept":
        done = score(launcher, str(database.plain), env_folder=python_env)
        expected = "its decoded outputs were not kept (run mode 3)"
    else:
        done = score(launcher, str(database.record), env_folder=tmp_path)
        expected = "not a Python environment"
    assert done.returncode == 1
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and expected in done.stderr, done.stderr
