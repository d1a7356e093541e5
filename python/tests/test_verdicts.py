"""What a comparison can claim: verdicts at the precision both runs have,
inputs that cannot be checked, the gate's margin and family-wise error, and
each run's suppressor named from its record."""

from __future__ import annotations

import html
import io
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from conftest import REPOSITORY, fixture, record_json
from scipy import stats

from korvidal.comparison import at_report_precision
from korvidal.reading import read_record, read_report

MEASURE_COLUMNS = ["SNRI_h", "SNRI_m", "SNRI_l", "SNRI", "NPLR", "DSN"]


@pytest.mark.parametrize("name", ["speex", "webrtc", "edge", "cutoff"])
def test_a_record_at_report_precision_is_its_own_report_rows(name):
    # Every value of the program's four fixtures, nan and -0.00 included:
    # rounded as the report prints it, a record gives its report's rows.
    record = at_report_precision(read_record(str(fixture(f"{name}.txt.json"))))
    rows = read_report(str(fixture(f"{name}.txt")))
    assert list(record["name"]) == list(rows["name"])
    for column in MEASURE_COLUMNS:
        assert np.array_equal(record[column].to_numpy(), rows[column].to_numpy(), equal_nan=True), column


@pytest.fixture
def baseline_and_new(tmp_path):
    """A CI repository's committed report kept without its record, and a new
    run byte-identical to it with its record beside it."""
    (tmp_path / "base").mkdir()
    (tmp_path / "new").mkdir()

    def make(name):
        baseline, new = tmp_path / "base" / "BASELINE.txt", tmp_path / "new" / "NEW.txt"
        shutil.copyfile(fixture(f"{name}.txt"), baseline)
        shutil.copyfile(fixture(f"{name}.txt"), new)
        shutil.copyfile(fixture(f"{name}.txt.json"), str(new) + ".json")
        return baseline, new

    return make


@pytest.mark.parametrize("name", ["speex", "webrtc"])
@pytest.mark.parametrize("baseline_first", [True, False])
def test_a_report_alone_against_the_same_run_with_its_record_is_no_difference(run_cli, baseline_and_new, tmp_path,
                                                                               name, baseline_first):
    baseline, new = baseline_and_new(name)
    a, b = (baseline, new) if baseline_first else (new, baseline)
    for output in ("csv", "json"):
        outcome = run_cli("compare", str(a), str(b), "--format", output)
        assert outcome.status == 0
        table = pd.read_csv(io.StringIO(outcome.stdout)) if output == "csv" else pd.DataFrame(json.loads(outcome.stdout))
        assert set(table["verdict"]) == {"no difference"}
        assert (table["mean_difference_db"] == 0).all() and (table[["better", "worse"]] == 0).all().all()
    notes = outcome.stderr.split("\n")
    assert f"korvidal-report: note: compared at the report's precision (two decimals): {baseline} is a report " \
           "without its run record" in notes
    assert f"korvidal-report: note: inputs not checked: {baseline} has no run record, so its clean and noisy " \
           f"files cannot be compared with those of {new}" in notes

    gated = run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI,NPLR")
    assert gated.status == 1
    assert gated.stderr.strip().split("\n")[-1] == (
        f"korvidal-report: cannot tell whether {b} is worse: its inputs cannot be checked against those of {a} "
        f"({baseline} has no run record) (--allow-unchecked-inputs judges them anyway)")
    allowed = run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI,NPLR", "--allow-unchecked-inputs")
    assert allowed.status == 0
    assert allowed.stderr.strip().split("\n")[-1] == (
        f"korvidal-report: gate passed: {b} is not worse than {a} by more than 0.02 dB on SNRI, NPLR in any "
        "condition or group (26 tests, Holm's correction, family-wise alpha 0.05)")
    verdicts = {line.split()[-1] for line in allowed.stdout.split("\n") if re.match(r"^\S+\s+(SNRI|NPLR|DSN)", line)}
    assert verdicts == {"difference"}  # "no difference" in every row of the text table

    page = tmp_path / "page.html"
    assert run_cli("html", str(a), str(b), "-o", str(page)).status == 0
    text = page.read_text()
    cells = re.findall(r'<td class="(\w+)" data-set="[^"]+" data-measure="[^"]+" title="([^"]+)">', text)
    assert len(cells) == 13 * 6 and set(cells) == {("same", "no difference")}
    assert "a report without its run record. Both runs are compared at the report's precision" in text


def _record_with(tmp_path, file_name, change):
    root = record_json("speex.txt.json")
    change(root)
    path = tmp_path / file_name
    path.write_text(json.dumps(root))
    return path


def _nplr_moved(by_item):
    def change(root):
        for index, item in enumerate(root["items"]):
            moved = by_item(index, item)
            if moved and item["NPLR"] is not None:
                item["NPLR"] += moved
    return change


def test_rounding_noise_never_trips_the_default_margin(run_cli, report_alone, tmp_path):
    # B: the run's own values made worse by just under half a hundredth: at
    # two decimals each item moves by 0.00 or 0.01. The default margin holds;
    # without a margin that rounding is a regression.
    a = report_alone("speex.txt")
    b = _record_with(tmp_path, "b.json", _nplr_moved(lambda index, item: 0.0049))
    options = ["--fail-if-worse", "NPLR", "--allow-unchecked-inputs"]
    table = pd.read_csv(io.StringIO(run_cli("compare", str(a), str(b), "--format", "csv").stdout), dtype={"group": str})
    nplr = table[table["measure"] == "NPLR"]
    assert (nplr["mean_difference_db"] > 0).all() and (nplr["mean_difference_db"] <= 0.01).all()
    assert "B worse" in set(nplr["verdict"])  # the plain verdict sees it
    assert run_cli("compare", str(a), str(b), *options).status == 0
    strict = run_cli("compare", str(a), str(b), *options, "--margin", "0")
    assert strict.status == 1 and "by more than 0 dB on NPLR (13 tests," in strict.stderr


@pytest.mark.parametrize("by_db, fails", [(0.015, False), (0.03, True), (0.5, True)])
def test_a_regression_above_the_margin_fails_and_one_below_does_not(run_cli, tmp_path, by_db, fails):
    # Both runs with their records: full precision; every item of 2b loses
    # `by_db` of noise reduction.
    a = fixture("speex.txt.json")
    b = _record_with(tmp_path, "b.json", _nplr_moved(lambda index, item: by_db if item["condition"] == "2b" else 0))
    outcome = run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI,NPLR")
    assert outcome.stderr.count("inputs not checked") == 0
    assert outcome.status == (1 if fails else 0)
    if fails:
        assert outcome.stderr.strip().split("\n")[-1] == f"korvidal-report: {b} is significantly worse than {a}: " \
            + ("NPLR in 2b" if by_db < 0.1 else "NPLR in 2b, car, all8")
    assert run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI,NPLR", "--margin", "1").status == 0


def test_the_gate_holds_the_family_wise_error_over_its_sets_and_measures(run_cli, tmp_path):
    # 1a's NPLR worse by 0.1 dB on average, +0.47 and -0.27 in turn: each of
    # 1a, car and all8 alone is significant at 0.05, not after Holm's
    # correction over the 13 sets.
    a = fixture("speex.txt.json")
    b = _record_with(tmp_path, "b.json", _nplr_moved(
        lambda index, item: (0.47 if index % 2 == 0 else -0.27) if item["condition"] == "1a" else 0))
    items_a, items_b = read_record(str(a)), read_record(str(b))
    for members in (["1a"], ["1a", "1b", "2a", "2b"]):
        in_set = items_a["condition"].isin(members)
        worsening = (items_b.loc[in_set, "NPLR"] - items_a.loc[in_set, "NPLR"]).dropna()
        p = stats.ttest_1samp(worsening, 0, alternative="greater").pvalue
        assert 0.05 / 13 < p < 0.05
    options = ["--fail-if-worse", "NPLR", "--margin", "0"]
    table = pd.read_csv(io.StringIO(run_cli("compare", str(a), str(b), "--format", "csv").stdout), dtype={"group": str})
    assert table.set_index(["group", "measure"]).loc[("1a", "NPLR"), "verdict"] == "B worse"
    held = run_cli("compare", str(a), str(b), *options)
    assert held.status == 0 and "(13 tests, Holm's correction, family-wise alpha 0.05)" in held.stderr
    loose = run_cli("compare", str(a), str(b), *options, "--alpha", "0.2")
    assert loose.status == 1
    assert loose.stderr.strip().split("\n")[-1] == f"korvidal-report: {b} is significantly worse than {a}: " \
        "NPLR in 1a, car, all8"


@pytest.mark.parametrize("arguments, message", [
    (["--margin", "-0.1", "--fail-if-worse", "SNRI"], "not a number of dB of 0 or more: '-0.1'"),
    (["--alpha", "1", "--fail-if-worse", "SNRI"], "not a probability between 0 and 1: '1'"),
    (["--margin", "0.1"], "--margin: options of --fail-if-worse"),
])
def test_gate_options_out_of_place_are_usage_errors(run_cli, arguments, message):
    outcome = run_cli("compare", str(fixture("speex.txt")), str(fixture("webrtc.txt")), *arguments)
    assert outcome.status == 2 and message in outcome.stderr and outcome.stdout == ""


@pytest.mark.parametrize("settings, run_mode, kind, named", [
    ({}, 4, "speex", "speexdsp (speex)"),
    ({"KORVIDAL_NS": "webrtc", "KORVIDAL_NS_WEBRTC_LEVEL": "2"}, 4, "webrtc", "webrtc KORVIDAL_NS_WEBRTC_LEVEL=2"),
    # A service korvidal started: KORVIDAL_NS unset, its command in the settings.
    ({"KORVIDAL_NS_SERVICE_COMMAND": "ns-service --socket {socket}", "KORVIDAL_NS_SERVICE_INSTANCES": "workers"}, 3,
     "service", 'service "ns-service --socket {socket}" started by korvidal KORVIDAL_NS_SERVICE_INSTANCES=workers'),
    ({"KORVIDAL_NS": "service", "KORVIDAL_NS_SERVICE_COMMAND": "ns-service {socket}"}, 4, "service",
     'service "ns-service {socket}" started by korvidal'),
    ({"KORVIDAL_NS": "service", "KORVIDAL_NS_SERVICE": "tcp:host:7000"}, 3, "service",
     "service KORVIDAL_NS_SERVICE=tcp:host:7000"),
    ({"KORVIDAL_NS": "command", "KORVIDAL_NS_COMMAND": "ns {input} {output}"}, 3, "command",
     "command KORVIDAL_NS_COMMAND=ns {input} {output}"),
    ({"KORVIDAL_NS": "plugin:/opt/ns.so"}, 3, "plugin", "plugin:/opt/ns.so"),
    ({"KORVIDAL_NS_SUPPRESS_DB": "-20"}, 2, "speex",
     "outputs of an earlier run, measured again (run mode 2); settings of this run: speexdsp (speex) "
     "KORVIDAL_NS_SUPPRESS_DB=-20"),
    # The record's identity: its digest's short form, whatever the settings say.
    ({"KORVIDAL_NS": "plugin:/opt/ns.so"}, 4, "plugin",
     ("plugin:/opt/ns.so (sha256 0123456789ab)", {"kind": "plug-in", "name": "/opt/ns.so", "digest": "0123456789ab" + "f" * 52,
                                                  "files": [], "options": {}})),
    ({}, 2, "speex",
     ("outputs of an earlier run made by plug-in /opt/ns.so sha256 0123456789ab, measured again (run mode 2); "
      "settings of this run: speexdsp (speex)",
      {"kind": "plug-in", "name": "/opt/ns.so", "digest": "0123456789ab" + "f" * 52, "files": [], "options": {}})),
])
def test_each_run_is_named_by_the_suppressor_its_record_gives(run_cli, tmp_path, settings, run_mode, kind, named):
    def change(root):
        root["settings"].update(settings)
        root["run_mode"] = run_mode
        if identity is not None:
            root["suppressor" if run_mode != 2 else "outputs_chain"] = (
                identity if run_mode != 2 else [{"id": "chain-0123456789ab", "suppressor": identity}])
    identity = None
    if isinstance(named, tuple):  # (the words, the identity the record holds)
        named, identity = named
    run = _record_with(tmp_path, "run.json", change)
    page = tmp_path / "page.html"
    assert run_cli("html", str(run), "-o", str(page)).status == 0
    assert f'<td class="text">{html.escape(named)}</td>' in page.read_text()
    text = run_cli("compare", str(fixture("speex.txt")), str(run)).stdout.split("\n")
    assert text[:4] == [f"A: {fixture('speex.txt')} (run record {fixture('speex.txt.json')}, 364 items)",
                        "   suppressor: speexdsp (speex)",
                        f"B: {run} (run record {run}, 364 items)",
                        f"   suppressor: {named}"]
    [row] = json.loads(run_cli("table", str(run), "--by", "run", "--format", "json").stdout)
    assert (row["suppressor_kind"], row["suppressor"], row["run_mode"], row["read_from"]) == \
        (kind, named, run_mode, str(run))


def test_a_report_alone_names_no_suppressor(run_cli, report_alone):
    alone = report_alone("webrtc.txt")
    outcome = run_cli("table", str(alone), "--by", "run")
    assert outcome.status == 0 and outcome.stderr == ""
    assert outcome.stdout == ("run,read_from,status,items,run_mode,suppressor_kind,suppressor,suppressor_identity\n"
                              f"{alone},\"report rows, two decimals\",complete,364,,,not known (no run record),\n")


def test_a_service_korvidal_started_is_named_by_its_command(request, tmp_path, run_cli):
    # A real run: one shard of a database of 1 s items, the example
    # suppressor served by the SDK, started by korvidal with KORVIDAL_NS unset.
    bin_dir = Path(request.config.getoption("--korvidal-report")).resolve().parent
    for program in ("korvidal", "korvidal-corpus", "amr_encoder", "amrns_encoder", "amr_decoder"):
        if not os.access(bin_dir / program, os.X_OK):
            pytest.fail(f"no program at {bin_dir / program}: build the project first")
    drive, work = tmp_path / "drive-c", tmp_path / "run"
    work.mkdir()
    subprocess.run([str(bin_dir / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1", "--threads", "2"],
                   check=True, capture_output=True, timeout=300)
    subprocess.run([str(REPOSITORY / "scripts" / "install-codec-chain.sh"), str(bin_dir.parent)], check=True,
                   capture_output=True, env={**os.environ, "KORVIDAL_DRIVE_C": str(drive)}, timeout=60)
    command = "/usr/bin/python3 -m korvidal.suppressor spectral_suppressor:process --socket {socket} --delay 0"
    env = {name: value for name, value in os.environ.items() if not name.startswith("KORVIDAL_")}
    env.update(KORVIDAL_DRIVE_C=str(drive), KORVIDAL_SHARD="0/30", KORVIDAL_NS_SERVICE_COMMAND=command,
               PYTHONPATH=f"{REPOSITORY / 'python'}:{REPOSITORY / 'examples'}")
    done = subprocess.run([str(bin_dir / "korvidal"), "3", "service.txt"], input="y\n", capture_output=True,
                          text=True, cwd=work, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    report = work / "service.txt"
    record = json.loads(Path(f"{report}.json").read_text())
    assert "KORVIDAL_NS" not in record["settings"]

    # Named with the digest of its identity, which the record holds.
    assert record["suppressor"]["kind"] == "service"
    named = f'service "{command}" started by korvidal (sha256 {record["suppressor"]["digest"][:12]})'
    page = tmp_path / "page.html"
    assert run_cli("html", str(report), "-o", str(page)).status == 0
    assert f'<td class="text">{html.escape(named)}</td>' in page.read_text()
    assert "speexdsp" not in page.read_text()
    assert f"   suppressor: {named}" in run_cli("compare", str(report), str(report)).stdout.split("\n")
