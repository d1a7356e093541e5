"""`korvidal-report compare A B`: paired differences against differences
worked out by hand on constructed pairs of reports, the items left out, the
verdicts and --fail-if-worse."""

from __future__ import annotations

import io
import json
import math

import pandas as pd
import pytest
from conftest import edit_rows, fixture, record_json, report_lines, write_report
from scipy import stats

from korvidal.conditions import CONDITIONS, GROUP_CONDITIONS, MEASURES, SETS
from korvidal.statistics import ALL_MEASURES

SNRI_MEASURES = ["SNRI", "SNRI_h", "SNRI_m", "SNRI_l"]
COMPARE_COLUMNS = "group,measure,n,mean_difference_db,ci_low_db,ci_high_db,better,worse,verdict"


def shifted(values: dict, measures, by_db: float) -> dict:
    """The row with these measures moved by exactly by_db (nan stays nan)."""
    for measure in measures:
        values[measure] = values[measure] + by_db
    return values


def comparison_csv(run_cli, a, b, *options) -> pd.DataFrame:
    outcome = run_cli("compare", str(a), str(b), "--format", "csv", *options)
    assert outcome.status == 0, outcome.stderr
    assert outcome.stdout.split("\n")[0] == COMPARE_COLUMNS
    return pd.read_csv(io.StringIO(outcome.stdout), dtype={"group": str}).set_index(["group", "measure"])


@pytest.fixture
def pair(tmp_path):
    """A: the speexdsp report alone; B: A with the rows of one condition
    edited. Returns (A, make_b(condition, change))."""
    a = write_report(tmp_path / "a.txt", report_lines("speex.txt"))

    def make_b(condition, change):
        return write_report(tmp_path / "b.txt", edit_rows(report_lines("speex.txt"), condition, change))

    return a, make_b


def test_one_condition_raised_by_one_db(run_cli, pair):
    a, make_b = pair
    b = make_b("2a", lambda row: shifted(row, SNRI_MEASURES, 1.00))
    table = comparison_csv(run_cli, a, b)
    assert list(dict.fromkeys(table.index.get_level_values("group"))) == SETS
    items = pd.read_csv(io.StringIO(run_cli("table", str(a)).stdout))
    for name in SETS:
        members = [name] if name in CONDITIONS else GROUP_CONDITIONS[name]
        for measure in MEASURES:
            row = table.loc[(name, measure)]
            values = items.loc[items["condition"].isin(members), [measure, "condition"]].dropna()
            assert row["n"] == len(values)
            raised = int((values["condition"] == "2a").sum()) if measure != "NPLR" else 0
            if raised == 0:
                # Not touched: no difference at all, and said so.
                assert (row["mean_difference_db"], row["ci_low_db"], row["ci_high_db"]) == (0.0, 0.0, 0.0)
                assert (row["better"], row["worse"], row["verdict"]) == (0, 0, "no difference")
            elif raised == row["n"]:
                # Every pair +1.00: +1.00 with an interval of width 0.
                assert (row["mean_difference_db"], row["ci_low_db"], row["ci_high_db"]) == (1.0, 1.0, 1.0)
                assert (row["better"], row["worse"], row["verdict"]) == (raised, 0, "B better")
            else:
                # A group: k differences of 1 and n - k of 0, so
                # mean k / n, s^2 = k (n - k) / (n (n - 1)), t interval on n - 1.
                n, k = row["n"], raised
                mean = k / n
                half = stats.t.ppf(0.975, n - 1) * math.sqrt(k * (n - k) / (n * (n - 1))) / math.sqrt(n)
                assert row["mean_difference_db"] == pytest.approx(mean, abs=1e-12)
                assert row["ci_low_db"] == pytest.approx(mean - half, abs=1e-12)
                assert row["ci_high_db"] == pytest.approx(mean + half, abs=1e-12)
                assert (row["better"], row["worse"]) == (k, 0)
                assert row["verdict"] == ("B better" if mean - half > 0 else "no significant difference")
    assert table.loc[("car", "SNRI"), "verdict"] == "B better"
    assert table.loc[("all8", "SNRI_h"), "n"] == 308

    text = run_cli("compare", str(a), str(b))
    assert text.status == 0
    line = next(line for line in text.stdout.split("\n") if line.split()[:2] == ["2a", "SNRI"])
    assert "+1.00" in line and "[+1.00, +1.00]" in line and "B better" in line


def test_nplr_lower_is_better_and_fail_if_worse(run_cli, pair):
    a, make_b = pair
    better = make_b("3a", lambda row: shifted(row, ["NPLR"], -0.50))
    assert comparison_csv(run_cli, a, better).loc[("3a", "NPLR"), "verdict"] == "B better"
    # Two reports alone: their inputs cannot be checked, and the gate judges
    # them only when asked to.
    refused = run_cli("compare", str(a), str(better), "--fail-if-worse", "NPLR,SNRI")
    assert refused.status == 1 and "--allow-unchecked-inputs" in refused.stderr.strip().split("\n")[-1]
    unchecked = "--allow-unchecked-inputs"
    assert run_cli("compare", str(a), str(better), "--fail-if-worse", "NPLR,SNRI", unchecked).status == 0

    worse = make_b("3a", lambda row: shifted(row, ["NPLR"], +0.50))
    table = comparison_csv(run_cli, a, worse)
    assert table.loc[("3a", "NPLR"), ["mean_difference_db", "better", "worse", "verdict"]].tolist() == \
        [0.5, 0, 56, "B worse"]
    assert table.loc[("street", "NPLR"), "verdict"] == "B worse"
    assert table.loc[("car", "NPLR"), "verdict"] == "no difference"  # untouched

    guarded = run_cli("compare", str(a), str(worse), "--fail-if-worse", "SNRI,NPLR", unchecked)
    assert guarded.status == 1
    assert guarded.stdout.startswith("A: ")  # the comparison is still printed
    assert guarded.stderr.strip().split("\n")[-2:] == [
        f"korvidal-report: gate failed: {worse} is worse than {a} by more than 0.02 dB on SNRI, NPLR "
        "(26 tests, Holm's correction, family-wise alpha 0.05)",
        f"korvidal-report: {worse} is significantly worse than {a}: NPLR in 3a, street, all8"]
    assert run_cli("compare", str(a), str(worse), "--fail-if-worse", "SNRI_h", unchecked).status == 0
    usage = run_cli("compare", str(a), str(worse), "--fail-if-worse", "SNRI,PESQ")
    assert usage.status == 2 and "unknown measure PESQ" in usage.stderr


def test_items_missing_and_measures_undefined_on_one_side_are_named_and_left_out(tmp_path, run_cli):
    root_a = record_json("speex.txt.json")
    root_b = record_json("speex.txt.json")
    dropped = [item["name"] for item in root_b["items"][84:87]]  # three items of 1b
    del root_b["items"][84:87]
    undefined = root_b["items"][0]["name"]
    root_b["items"][0]["NPLR"] = None
    extra = dict(root_b["items"][1], name="C:\\elsewhere\\x.vaf")
    root_b["items"].insert(2, extra)
    a, b = tmp_path / "a.json", tmp_path / "b.json"
    a.write_text(json.dumps(root_a))
    b.write_text(json.dumps(root_b))

    outcome = run_cli("compare", str(a), str(b), "--format", "csv")
    assert outcome.status == 0
    table = pd.read_csv(io.StringIO(outcome.stdout), dtype={"group": str}).set_index(["group", "measure"])
    assert table.loc[("1b", "SNRI_h"), "n"] == 25
    assert table.loc[("1a", "NPLR"), "n"] == 83 and table.loc[("1a", "SNRI"), "n"] == 84
    assert (table["mean_difference_db"].fillna(0) == 0).all()
    notes = outcome.stderr.strip().split("\n")
    assert notes[0] == f"korvidal-report: left out: 3 items only in {a}: {', '.join(dropped)}"
    assert notes[1] == f"korvidal-report: left out: 1 item only in {b}: C:\\elsewhere\\x.vaf"
    assert notes[2] == f"korvidal-report: left out of NPLR: 1 item: {undefined} (undefined in B)"
    assert notes[3] == f"korvidal-report: left out of DSN: 1 item: {undefined} (undefined in B)"


def _disjoint(root_a, root_b):
    root_a["items"], root_b["items"] = root_a["items"][:100], root_b["items"][100:]
    return "{a} and {b} have no items in common"


def _name_twice(root_a, root_b):
    root_b["items"].append(dict(root_b["items"][5]))
    return "{b}: item " + root_b["items"][5]["name"] + " appears twice: items are paired by name"


def _other_condition(root_a, root_b):
    root_b["items"][0]["condition"] = "10b"
    name = root_b["items"][0]["name"]
    return "{b}: item " + name + " is in condition 10b here and in condition 1a in {a}"


@pytest.mark.parametrize("change", [_disjoint, _name_twice, _other_condition])
def test_runs_that_cannot_be_paired(tmp_path, run_cli, change):
    root_a, root_b = record_json("speex.txt.json"), record_json("speex.txt.json")
    message = change(root_a, root_b)
    a, b = tmp_path / "a.json", tmp_path / "b.json"
    a.write_text(json.dumps(root_a))
    b.write_text(json.dumps(root_b))
    outcome = run_cli("compare", str(a), str(b))
    assert outcome.status == 1 and outcome.stdout == ""
    assert outcome.stderr == "korvidal-report: " + message.format(a=a, b=b) + "\n"


def test_speexdsp_against_webrtc_from_their_records(run_cli):
    a, b = fixture("speex.txt"), fixture("webrtc.txt")
    table = comparison_csv(run_cli, a, b)
    items_a = pd.read_csv(io.StringIO(run_cli("table", str(a)).stdout)).set_index("name")
    items_b = pd.read_csv(io.StringIO(run_cli("table", str(b)).stdout)).set_index("name")
    for name in ["1a", "3b", "street", "all8"]:
        members = [name] if name in CONDITIONS else GROUP_CONDITIONS[name]
        for measure in MEASURES:
            in_set = items_a["condition"].isin(members)
            differences = (items_b.loc[in_set, measure] - items_a.loc[in_set, measure]).dropna()
            low, high = stats.t.interval(0.95, len(differences) - 1, loc=differences.mean(),
                                         scale=stats.sem(differences))
            row = table.loc[(name, measure)]
            assert row["n"] == len(differences)
            assert row["mean_difference_db"] == pytest.approx(differences.mean(), abs=1e-6)
            assert (row["ci_low_db"], row["ci_high_db"]) == (pytest.approx(low, abs=1e-6), pytest.approx(high, abs=1e-6))
    # On this demo database WebRTC removes more noise than speexdsp everywhere.
    assert (table.xs("NPLR", level="measure")["verdict"] == "B better").all()
    as_json = json.loads(run_cli("compare", str(a), str(b), "--format", "json").stdout)
    assert len(as_json) == len(SETS) * len(ALL_MEASURES) and list(as_json[0]) == COMPARE_COLUMNS.split(",")
    markdown = run_cli("compare", str(a), str(b), "--format", "markdown").stdout
    assert markdown.startswith("| group") and "| all8" in markdown


def _records(tmp_path, change_b):
    root_a, root_b = record_json("speex.txt.json"), record_json("speex.txt.json")
    change_b(root_b)
    a, b = tmp_path / "a.json", tmp_path / "b.json"
    a.write_text(json.dumps(root_a))
    b.write_text(json.dumps(root_b))
    return a, b


def _other_clean_files(count):
    def change(root):
        for item in root["items"][:count]:
            item["sha256"]["clean"] = "0" * 64
    return change


def test_runs_on_different_inputs_are_refused_unless_allowed(tmp_path, run_cli):
    a, b = _records(tmp_path, _other_clean_files(7))
    first = record_json("speex.txt.json")["items"][0]["name"]
    refused = run_cli("compare", str(a), str(b))
    assert refused.status == 1 and refused.stdout == "" and refused.stderr.count("\n") == 1
    assert f"7 items with another clean file: {first}, " in refused.stderr and "and 2 more" in refused.stderr
    assert "--allow-different-inputs" in refused.stderr
    assert run_cli("compare", str(a), str(b), "--allow-different-inputs").status == 0
    assert run_cli("html", str(a), str(b), "-o", str(tmp_path / "p.html")).status == 1

    def other_noisy(root):
        root["items"][3]["sha256"]["noisy"] = "1" * 64
    a, b = _records(tmp_path, other_noisy)
    assert "1 item with another noisy file" in run_cli("compare", str(a), str(b)).stderr

    def no_digest(root):  # a record without the digest: nothing to compare it with
        root["items"][3]["sha256"]["clean"] = None
    a, b = _records(tmp_path, no_digest)
    assert run_cli("compare", str(a), str(b)).status == 0


def _interrupted(root):
    root["status"] = "interrupted"
    del root["items"][62:]


def _items_left_out(root):
    del root["items"][10:40]


@pytest.mark.parametrize("change, why", [
    (_interrupted, "b.json interrupted; 302 items left out"),
    (_items_left_out, "30 items left out"),
])
def test_fail_if_worse_fails_when_a_run_is_incomplete(tmp_path, run_cli, change, why):
    a, b = _records(tmp_path, change)
    outcome = run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI")
    assert outcome.status == 1 and why in outcome.stderr.strip().split("\n")[-1]
    # The 30 left-out names: a count and the first five, not every name.
    left_out = next(line for line in outcome.stderr.split("\n") if "only in" in line)
    assert left_out.endswith("more") and left_out.count("C:\\") == 5
    assert run_cli("compare", str(a), str(b), "--fail-if-worse", "SNRI", "--allow-incomplete").status == 0


def test_worst_items_and_dsn_closer_to_zero_is_better(tmp_path, run_cli, pair):
    a, make_b = pair
    # Two items of 1a: SNRI down by 2 and by 1 dB, NPLR unchanged: DSN moves
    # by the same amounts, away from 0 where DSN was negative.
    names = []

    def lower(row):
        if len(names) < 2:
            names.append(row)
            return shifted(row, ["SNRI"], -2.00 if len(names) == 1 else -1.00)
        return row
    b = make_b("1a", lower)
    outcome = run_cli("compare", str(a), str(b), "--worst", "5", "--format", "csv")
    assert outcome.status == 0
    worst = pd.read_csv(io.StringIO(outcome.stdout), dtype={"group": str})
    car = worst[(worst["group"] == "car") & (worst["measure"] == "SNRI")]
    assert car["direction"].tolist() == ["B worse", "B worse"]
    assert car["difference_db"].tolist() == [-2.0, -1.0] and car["rank"].tolist() == [1, 2]
    assert all(name.startswith("C:\\") and name.endswith(".vaf") for name in car["name"])
    assert (car["b_db"] - car["a_db"]).round(2).tolist() == [-2.0, -1.0]
    dsn = worst[(worst["group"] == "car") & (worst["measure"] == "DSN")]
    assert len(dsn) == 2 and set(dsn["name"]) == set(car["name"])
    # |DSN| grows where DSN was below 0: B is worse there.
    expected = ["B worse" if a_db < 0 else "B better" for a_db in dsn["a_db"]]
    assert dsn["direction"].tolist() == sorted(expected, reverse=True)


def test_two_suppressors_worst_items_name_items_and_have_dsn_rows(run_cli):
    outcome = run_cli("compare", str(fixture("speex.txt")), str(fixture("webrtc.txt")), "--worst", "5",
                      "--format", "csv")
    assert outcome.status == 0
    worst = pd.read_csv(io.StringIO(outcome.stdout), dtype={"group": str})
    assert set(worst["measure"]) == set(ALL_MEASURES) and set(worst["group"]) == {"car", "street", "all8"}
    assert (worst.groupby(["group", "measure", "direction"]).size() <= 5).all()
    assert worst["name"].str.match(r"C:\\cprog_c\\.*\.vaf$").all()
    # WebRTC removes more noise everywhere: no item where its NPLR is worse.
    assert set(worst.loc[worst["measure"] == "NPLR", "direction"]) == {"B better"}
    # The DSN verdict: WebRTC moves the speech level more (|DSN| larger) on average.
    table = comparison_csv(run_cli, fixture("speex.txt"), fixture("webrtc.txt"))
    assert table.loc[("all8", "DSN"), "verdict"] == "B worse" and table.loc[("all8", "DSN"), "mean_difference_db"] > 0


def test_worst_items_as_text_name_each_item_by_its_own_ending(run_cli):
    outcome = run_cli("compare", str(fixture("speex.txt")), str(fixture("webrtc.txt")), "--worst", "5")
    assert outcome.status == 0, outcome.stderr
    table, listing = outcome.stdout.split("\nitems:\n")
    # The table's lines were about 170 characters with the whole names.
    assert max(len(line) for line in table.splitlines()) <= 110
    whole = {(condition, ending): name for condition, ending, name in map(str.split, listing.splitlines())}
    shown = [tuple(line.split()[5:7]) for line in table.splitlines()[2:]]  # the direction is two words
    assert shown and set(shown) == set(whole)
    for (_, ending), name in whole.items():
        assert name.startswith("C:\\cprog_c\\") and name.endswith("\\" + ending)


def test_short_names_are_the_endings_no_other_name_has():
    from korvidal.compare_command import short_names

    names = ["C:\\c\\exp01a\\labc\\nsxx\\f1s01c19.vaf", "C:\\c\\exp03b\\labf\\nsxx\\f1s01c19.vaf",
             "C:\\c\\exp03b\\labf\\nsxx\\m1s02c19.vaf", "C:\\c\\exp03b\\labf\\nsxx\\m1s02c19.vaf"]
    assert short_names(names) == {names[0]: "labc\\nsxx\\f1s01c19.vaf", names[1]: "labf\\nsxx\\f1s01c19.vaf",
                                  names[2]: "m1s02c19.vaf"}
