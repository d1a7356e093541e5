"""Reading the program's reports and run records, and refusing what is not
one, with one line that names the file."""

from __future__ import annotations

import json
import math

import numpy as np
import pytest
from conftest import fixture, record_json, report_lines, write_report

from korvidal import read_record, read_report, read_report_sections, read_run
from korvidal.conditions import CONDITION_TITLES, ITEM_COLUMNS, MEASURES


def test_lf_and_crlf_reports_read_the_same_rows_and_sections(tmp_path):
    lines = report_lines("speex.txt")
    lf = write_report(tmp_path / "lf.txt", lines)
    crlf = write_report(tmp_path / "crlf.txt", lines, "\r\n")
    assert b"\r\n" in crlf.read_bytes()

    rows = read_report(str(lf))
    assert list(rows.columns[: len(ITEM_COLUMNS)]) == ITEM_COLUMNS
    assert len(rows) == 364
    assert rows.equals(read_report(str(crlf)))
    assert read_report_sections(str(lf)).equals(read_report_sections(str(crlf)))
    # Ten conditions in report order, and the item counts the corpus has.
    assert list(dict.fromkeys(rows["condition"])) == list(CONDITION_TITLES)
    assert rows["condition"].value_counts()["1a"] == 84


def test_report_rows_are_the_records_values_to_two_decimals():
    rows = read_report(str(fixture("speex.txt")))
    record = read_record(str(fixture("speex.txt.json")))
    assert list(rows["name"]) == list(record["name"])
    assert (rows[["Ksph", "Kspm", "Kspl", "Ktot", "Knse"]].values == record[["Ksph", "Kspm", "Kspl", "Ktot", "Knse"]].values).all()
    for measure in MEASURES:
        both = rows[measure].notna() & record[measure].notna()
        assert (rows[measure].isna() == record[measure].isna()).all(), measure
        assert np.abs(rows.loc[both, measure] - record.loc[both, measure]).max() <= 0.005 + 1e-6
    # The report's `nan` rows are the record's nulls (a speech class without frames).
    nan_in_text = fixture("speex.txt").read_text().split().count("nan")
    assert rows[MEASURES].isna().sum().sum() == nan_in_text == record[MEASURES].isna().sum().sum() > 0
    assert record["frames"].notna().all() and rows["frames"].isna().all()


def test_record_values_are_the_programs_32_bit_values():
    record = read_record(str(fixture("speex.txt.json")))
    raw = record_json("speex.txt.json")["items"]
    for item, (_, row) in zip(raw, record.iterrows()):
        for measure in MEASURES:
            if item[measure] is None:
                assert math.isnan(row[measure])
            else:
                assert np.float32(row[measure]) == np.float32(item[measure])
    assert list(record["frames"]) == [item["frames"] for item in raw]


def test_cut_off_report_has_rows_only_and_its_record_says_why(report_alone):
    alone = read_run(str(report_alone("cutoff.txt")))
    assert alone.status == "cut off" and not alone.full_precision
    assert len(alone.items) == 172
    assert list(alone.items["condition"].iloc[-4:]) == ["3a"] * 4
    assert read_report_sections(str(fixture("cutoff.txt"))) is None

    with_record = read_run(str(fixture("cutoff.txt")))
    assert with_record.full_precision and with_record.status == "failed"
    assert "unable to open" in with_record.message
    assert list(with_record.items["name"]) == list(alone.items["name"])


def test_a_half_written_last_row_is_left_out(tmp_path, run_cli):
    text = fixture("cutoff.txt").read_text()
    last_row = text.rstrip("\n").split("\n")[-1]
    cut = tmp_path / "cut.txt"
    cut.write_text(text.rstrip("\n")[: -len(last_row) // 2])
    assert len(read_report(str(cut))) == 171
    outcome = run_cli("table", str(cut))
    assert outcome.status == 0
    assert "half written" in outcome.stderr
    assert len(outcome.stdout.strip().split("\n")) == 1 + 171


def test_sets_without_values_read_as_no_value_not_as_the_sentinels():
    sections = read_report_sections(str(fixture("edge.txt"))).set_index(["group", "measure"])
    # The street conditions have no speech frames: the report prints
    # -100.00 and 100.00 there.
    for condition in ["3a", "3b", "4a", "4b"]:
        assert sections.loc[(condition, MEASURES), "mean_db"].isna().all()
    # The street group has no SNRI value at all, but every item's class
    # measures are 0.00 (no frame of any class) and so is its NPLR.
    assert math.isnan(sections.loc[("street", "SNRI"), "mean_db"])
    assert sections.loc[("street", "SNRI_h"), "mean_db"] == 0.0
    assert sections.loc[("street", "NPLR"), "mean_db"] == 0.0
    assert sections.loc[("1a", "SNRI"), "mean_db"] == pytest.approx(-0.16)


def test_condition_titles_are_the_reports():
    titles = {}
    for line in report_lines("speex.txt"):
        if line.startswith("Test Condition "):
            name, title = line[len("Test Condition "):].split(":", 1)
            titles[name] = title.strip()
    assert titles == CONDITION_TITLES


def _report_with(lines_change):
    def make(tmp_path):
        lines = report_lines("speex.txt")
        return write_report(tmp_path / "bad.txt", lines_change(lines))

    return make


def _record_with(change):
    def make(tmp_path):
        root = record_json("speex.txt.json")
        change(root)
        path = tmp_path / "bad.json"
        path.write_text(json.dumps(root))
        return path

    return make


def _file(content: bytes):
    def make(tmp_path):
        path = tmp_path / "bad.txt"
        path.write_bytes(content)
        return path

    return make


def _replace_first(old, new):
    def change(lines):
        index = next(i for i, line in enumerate(lines) if old in line)
        return lines[:index] + [lines[index].replace(old, new)] + lines[index + 1:]

    return change


def _stale_record(tmp_path):
    report = tmp_path / "speex.txt"
    report.write_text(fixture("speex.txt").read_text())
    (tmp_path / "speex.txt.json").write_text(fixture("webrtc.txt.json").read_text())
    return report


BAD_INPUT = [
    ("missing", lambda tmp_path: tmp_path / "nothing.txt", "cannot read"),
    ("folder", lambda tmp_path: tmp_path, "is a folder"),
    ("empty", _file(b""), "not a report or run record"),
    ("binary", _file(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), "not a report or run record"),
    ("text", _file(b"condition,name\n1a,x\n"), "not a report or run record"),
    ("json, not a record", _file(b'{"rows": []}'), "not a report or run record"),
    ("broken json", _file(b'{"schema": 1, "items": ['), "not valid JSON"),
    ("other columns", _report_with(_replace_first("  NPLR", "  NPLR2")), "report of unknown format"),
    ("garbled row", _report_with(_replace_first("  -1.22", "  -1.2x")), "report of unknown format: line"),
    ("unknown condition", _report_with(_replace_first("Test Condition 2a", "Test Condition 5a")),
     "unknown condition 5a"),
    ("schema 2", _record_with(lambda root: root.update(schema=2)), "schema 2"),
    ("item without a measure", _record_with(lambda root: root["items"][3].pop("SNRI")), "item 4: SNRI"),
    ("item of no condition", _record_with(lambda root: root["items"][0].update(condition="7z")),
     "unknown condition 7z"),
    ("stale record beside the report", _stale_record, "is not the one of"),
]


@pytest.mark.parametrize("make, problem", [case[1:] for case in BAD_INPUT], ids=[case[0] for case in BAD_INPUT])
def test_bad_input_is_one_line_naming_the_file(tmp_path, run_cli, make, problem):
    path = make(tmp_path)
    for command in (["table", str(path)], ["compare", str(fixture("speex.txt")), str(path)],
                    ["html", str(path), "-o", str(tmp_path / "page.html")]):
        outcome = run_cli(*command)
        assert outcome.status == 1, command
        assert outcome.stdout == ""
        lines = outcome.stderr.strip().split("\n")
        assert len(lines) == 1, outcome.stderr
        assert lines[0].startswith(f"korvidal-report: {path}") or str(path) in lines[0]
        assert problem in lines[0]
        assert "Traceback" not in outcome.stderr
    assert not (tmp_path / "page.html").exists()
