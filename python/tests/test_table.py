"""`korvidal-report table`: the item rows, and summaries that are the report's
own sections to their printed precision."""

from __future__ import annotations

import io
import json
import math

import numpy as np
import pandas as pd
import pytest
from conftest import fixture, run_launcher

from korvidal import read_record, read_report_sections, read_run, summarize
from korvidal.conditions import CONDITIONS, GROUPS, MEASURES, SETS

PER_ITEM_COLUMNS = "condition,name,Ksph,SNRI_h,Kspm,SNRI_m,Kspl,SNRI_l,Ktot,SNRI,Knse,NPLR,DSN"


def printed(value: float) -> str:
    """As the report prints a figure of its sections (%.2f), "no value" for
    a set without values (the report's -100.00 / 100.00)."""
    return "no value" if pd.isna(value) else f"{value:.2f}"


def assert_summary_is_sections(summary: pd.DataFrame, sections: pd.DataFrame, sets=SETS) -> None:
    ours = summary.set_index(["group", "measure"])
    theirs = sections.set_index(["group", "measure"])
    for name in sets:
        for measure in MEASURES:
            mine, report = ours.loc[(name, measure)], theirs.loc[(name, measure)]
            where = f"{name} {measure}"
            assert printed(mine["mean_db"]) == printed(report["mean_db"]), where
            assert printed(mine["ci_half_width_db"]) == printed(report["ci_half_width_db"]), where
            assert printed(mine["share_percent"]) == printed(report["share_percent"]), where
            assert printed(mine["classified_percent"]) == printed(report["classified_percent"]), where
            assert (mine["files"], mine["frames"]) == (report["files"], report["frames"]), where
            # A set without a value is one without items that have one.
            assert (mine["n"] == 0) == pd.isna(report["mean_db"]), where


@pytest.mark.parametrize("name", ["speex", "webrtc", "edge"])
def test_summaries_from_the_record_are_the_reports_sections(name):
    run = read_run(str(fixture(f"{name}.txt")))
    assert run.full_precision
    assert_summary_is_sections(run.summary, read_report_sections(str(fixture(f"{name}.txt"))))


def test_a_cut_off_runs_record_gives_the_complete_runs_figures_for_what_it_covers():
    # The cut-off run read the same decoded outputs as the complete run and
    # failed in 3a: the car conditions and their group are whole.
    cut = read_run(str(fixture("cutoff.txt")))
    sections = read_report_sections(str(fixture("speex.txt")))
    assert_summary_is_sections(cut.summary, sections, ["1a", "1b", "2a", "2b", "car"])
    by_set = cut.summary.set_index(["group", "measure"])
    assert by_set.loc[("3a", "SNRI_h"), "files"] == 4
    assert by_set.loc[("4a", "SNRI"), "n"] == 0 and math.isnan(by_set.loc[("4a", "SNRI"), "mean_db"])
    assert by_set.loc[("street", "NPLR"), "n"] == 4


def test_a_report_alone_gives_its_sections_and_counts_from_its_rows(report_alone):
    run = read_run(str(report_alone("speex.txt")))
    assert not run.full_precision and run.status == "complete"
    assert_summary_is_sections(run.summary, read_report_sections(str(fixture("speex.txt"))))
    exact = read_run(str(fixture("speex.txt"))).summary
    assert (run.summary["n"].values == exact["n"].values).all()
    # Standard deviations from the rows' two decimals are close to the exact ones.
    assert np.nanmax(np.abs(run.summary["std_dev_db"] - exact["std_dev_db"])) < 0.01


def test_a_cut_off_report_alone_is_summarised_from_its_rows(report_alone):
    run = read_run(str(report_alone("cutoff.txt")))
    complete = read_report_sections(str(fixture("speex.txt"))).set_index(["group", "measure"])
    ours = run.summary.set_index(["group", "measure"])
    for name in ["1a", "1b", "2a", "2b", "car"]:
        for measure in MEASURES:
            # The rows carry two decimals: the means agree within their rounding.
            assert abs(ours.loc[(name, measure), "mean_db"] - complete.loc[(name, measure), "mean_db"]) <= 0.01
    assert ours.loc[("car", "SNRI"), "frames"] is pd.NA


def test_summaries_follow_the_programs_rules_on_a_constructed_set():
    def item(condition, name, snri_h, snri, nplr, ktot=10):
        return {"condition": condition, "name": name, "Ksph": ktot, "SNRI_h": snri_h, "Kspm": 0,
                "SNRI_m": math.nan, "Kspl": 0, "SNRI_l": math.nan, "Ktot": ktot, "SNRI": snri, "Knse": 5,
                "NPLR": nplr, "frames": 20}

    items = pd.DataFrame([
        item("1a", "a1", 1.0, 2.0, -3.0),
        item("1a", "a2", 3.0, math.nan, -5.0),
        item("1b", "b1", 4.0, 4.0, -1.0),  # one value: standard deviation 0
        item("2a", "c1", 0.0, math.nan, 0.0, ktot=0),  # no speech frame in the condition
    ])
    summary = summarize(items).set_index(["group", "measure"])
    # 1 and 3: mean 2, var 10 / 2 - 2^2 = 1, stdDev sqrt(2 * 1 / 1) in 32 bits.
    assert summary.loc[("1a", "SNRI_h"), ["n", "mean_db"]].tolist() == [2, 2.0]
    assert np.float32(summary.loc[("1a", "SNRI_h"), "std_dev_db"]) == np.float32(math.sqrt(2))
    assert summary.loc[("1a", "SNRI"), "n"] == 1 and summary.loc[("1a", "SNRI"), "mean_db"] == 2.0
    assert summary.loc[("1a", "SNRI"), "ci_half_width_db"] == 0.0
    assert summary.loc[("1a", "SNRI_m"), "n"] == 0
    # 1.96 / sqrt(2) as the program rounds it, times sqrt(2) as a 32-bit float.
    assert summary.loc[("1a", "SNRI_h"), "ci_half_width_db"] == pytest.approx(1.96, abs=1e-6)
    assert summary.loc[("1b", "NPLR"), ["n", "std_dev_db", "ci_half_width_db"]].tolist() == [1, 0.0, 0.0]
    assert summary.loc[("2a", "NPLR"), "n"] == 0  # a value, but the condition has no speech frame
    assert summary.loc[("car", "NPLR"), "n"] == 4  # the group counts it
    assert summary.loc[("car", "NPLR"), "mean_db"] == pytest.approx(-9 / 4)
    assert summary.loc[("car", "SNRI_h"), "share_percent"] == 100.0
    assert summary.loc[("car", "NPLR"), "share_percent"] == 100 * 20 / 50  # Knse / (Ktot + Knse)
    assert summary.loc[("street", "SNRI"), "n"] == 0 and summary.loc[("street", "SNRI"), "files"] == 0


def test_item_table_as_csv_json_and_markdown(run_cli):
    report = str(fixture("speex.txt"))
    record = read_record(str(fixture("speex.txt.json")))

    csv = run_cli("table", report)
    assert csv.status == 0
    assert csv.stdout.split("\n")[0] == PER_ITEM_COLUMNS
    back = pd.read_csv(io.StringIO(csv.stdout))
    assert len(back) == 364 and list(back["condition"].unique()) == CONDITIONS
    for measure in MEASURES:
        # Full precision: every value reads back to the program's 32-bit value.
        assert (back[measure].isna() == record[measure].isna()).all()
        defined = back[measure].notna()
        assert (back.loc[defined, measure].astype(np.float32).values
                == record.loc[defined, measure].astype(np.float32).values).all()

    # DSN is SNRI + NPLR, nan where either is.
    total = (record["SNRI"] + record["NPLR"]).astype(np.float32)
    assert (back["DSN"].isna() == total.isna()).all() and back["DSN"].isna().sum() > 0
    assert (back["DSN"].dropna().astype(np.float32).values == total.dropna().values).all()

    rows = json.loads(run_cli("table", report, "--format", "json").stdout)
    assert list(rows[0]) == PER_ITEM_COLUMNS.split(",")
    assert sum(row["SNRI_l"] is None for row in rows) == record["SNRI_l"].isna().sum() > 0

    markdown = run_cli("table", report, "--format", "markdown").stdout.split("\n")
    assert [cell.strip() for cell in markdown[0].strip("|").split("|")] == PER_ITEM_COLUMNS.split(",")
    assert len([line for line in markdown if line.startswith("|")]) == 2 + 364


def test_condition_and_group_tables(run_cli):
    report = str(fixture("speex.txt"))
    sections = read_report_sections(report)
    for by, sets in (("condition", CONDITIONS), ("group", GROUPS)):
        outcome = run_cli("table", report, "--by", by)
        assert outcome.status == 0
        table = pd.read_csv(io.StringIO(outcome.stdout), dtype={"group": str})
        assert list(dict.fromkeys(table["group"])) == sets
        assert len(table) == len(sets) * (len(MEASURES) + 1)  # and DSN
        assert_summary_is_sections(table, sections, sets)
        assert (table["ci_low_db"] <= table["mean_db"]).all() and (table["mean_db"] <= table["ci_high_db"]).all()
    groups = json.loads(run_cli("table", report, "--by", "group", "--format", "json").stdout)
    car_snri = next(row for row in groups if row["group"] == "car" and row["measure"] == "SNRI")
    assert f"{car_snri['mean_db']:.2f} {car_snri['ci_half_width_db']:.2f}" == "0.00 0.16"


def test_a_report_alone_gives_its_own_digits_and_the_worst_items(run_cli, report_alone):
    alone = str(report_alone("speex.txt"))
    outcome = run_cli("table", alone, "--by", "condition")
    assert outcome.status == 0 and outcome.stderr == ""
    table = pd.read_csv(io.StringIO(outcome.stdout), dtype=str, keep_default_na=False)
    printed_measures = table[table["measure"] != "DSN"]  # DSN is formed from the rows
    for column in ["mean_db", "ci_half_width_db", "ci_low_db", "ci_high_db"]:
        # Printed figures, and bounds of them: 0.35 + 0.11 is 0.46, never 0.45999999999999996.
        texts = [text for text in printed_measures[column] if text]
        assert texts and all(len(text.split(".")[-1]) <= 2 for text in texts), column
    worst = pd.read_csv(io.StringIO(run_cli("table", alone, "--worst", "3").stdout), dtype={"group": str})
    items = read_record(str(fixture("speex.txt.json")))
    street = items[items["condition"].isin(["3a", "3b", "4a", "4b"])]
    lowest = worst[(worst["group"] == "street") & (worst["measure"] == "SNRI")]
    assert lowest["name"].tolist() == street.nsmallest(3, "SNRI")["name"].tolist()
    assert lowest["value_db"].tolist() == street.nsmallest(3, "SNRI")["SNRI"].round(2).tolist()
    highest = worst[(worst["group"] == "car") & (worst["measure"] == "NPLR")]
    car = items[items["condition"].isin(["1a", "1b", "2a", "2b"])]
    assert highest["name"].tolist() == car.nlargest(3, "NPLR")["name"].tolist()


def test_no_library_warnings_reach_standard_error(tmp_path, launcher):
    # 1e39 does not fit a 32-bit float: numpy warns of the overflow when it
    # is converted, and the user has nothing to do with that warning.
    root = json.loads(fixture("speex.txt.json").read_text())
    root["items"][0]["SNRI"] = 1e39
    record = tmp_path / "big.json"
    record.write_text(json.dumps(root))
    for arguments in (["table", str(record), "--by", "group"], ["compare", str(fixture("speex.txt")), str(record)]):
        # In a process of its own, as a user runs it: pytest would catch the warnings itself.
        outcome = run_launcher(launcher, *arguments)
        assert outcome.returncode == 0 and outcome.stderr == "", outcome.stderr
