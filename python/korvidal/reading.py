"""Reading the program's reports and run records into pandas DataFrames: one
row per item with its condition, name, frame counts and five measures (dB)."""

from __future__ import annotations

import functools
import json
import math
import os
import re
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

import numpy as np
import pandas as pd

from . import conditions, description

# The run record schema these tools read.
RECORD_SCHEMA = 1

_CONDITION_HEADER = re.compile(r"^Test Condition (\w+):\s+(.*?)\s*$")
_ROW = re.compile(r"^\s*(\S.*?)((?:\s+\S+){10})\s*$")
_FILES = re.compile(r"^\s*(\d+) files\s*$")
_FRAMES = re.compile(r"^\s*(\d+) frames\s*$")
_CLASSIFIED = re.compile(r"^(\S+)% of frames used for classification\s*$")


def _column_header() -> List[str]:
    """The column header of the report's item rows."""
    return ["Filename"] + conditions.row_columns()


@functools.lru_cache(maxsize=None)
def _measure_line() -> "re.Pattern[str]":
    """A measure's line of a summary section: its share, name, mean and half width."""
    names = "|".join(re.escape(name) for name in sorted(conditions.measures(), key=len, reverse=True))
    return re.compile(r"^(\S+)% of [^\t]*\t\s*(" + names + r")\s*=\s*(\S+)\s*\t?\+/-\s*(\S+)\s*$")

# The report shows these for a measure without any value in a set.
_NO_VALUE_SNRI_DB = -100.0
_NO_VALUE_NPLR_DB = 100.0

# Two decimals, as the report prints every measure: a value read from a row
# is within half a hundredth of the program's own.
REPORT_DECIMALS = 2

# The derived measure of these tools: DSN = SNRI + NPLR (dB), the change of
# the speech level (about 0 when the suppressor leaves speech alone,
# negative when it attenuates speech along with the noise).
DSN = "DSN"


class ResultsError(Exception):
    """A user's mistake or a file that cannot be used, as one line that names
    the file and the problem."""


@dataclass
class ParsedReport:
    """What a report holds: its item rows and, when it is complete, its own
    summary sections."""

    path: str
    items: pd.DataFrame
    sections: Optional[pd.DataFrame]  # None for a report cut off before its summary
    notes: List[str] = field(default_factory=list)


@dataclass
class ParsedRecord:
    """What a run record holds for these tools."""

    path: str
    items: pd.DataFrame
    status: str  # "complete", "failed" or "interrupted"
    message: Optional[str]  # failed runs: what the program said
    report_name: Optional[str]
    run_mode: Optional[int]
    settings: Dict[str, str]
    drives: Dict[str, str] = field(default_factory=dict)  # drive letter (upper case): host root
    outputs: Optional[str] = None  # the host folder of the decoded outputs, when the run named one
    codec_programs: List[Dict[str, Any]] = field(default_factory=list)  # name, path, size, sha256
    digests: Dict[str, Dict[str, Optional[str]]] = field(default_factory=dict)  # item name: file kind: SHA-256
    # The suppressor's identity (kind, name, digest, files, options): the
    # record's own in run modes 3 and 4, that of the one chain that made the
    # outputs in run mode 2; None when the record does not say.
    suppressor: Optional[Dict[str, Any]] = None
    probe: Optional[Dict[str, Any]] = None  # KORVIDAL_PROBE: korvidal-probe's object for the run's suppressor


def read_text(path: str) -> str:
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except IsADirectoryError:
        raise ResultsError(f"{path}: is a folder, not a report or run record") from None
    except OSError as error:
        raise ResultsError(f"{path}: cannot read: {error.strerror or error}") from None
    if b"\0" in data:
        raise ResultsError(f"{path}: not a report or run record of korvidal")
    return data.decode("latin-1")


def _empty_items() -> pd.DataFrame:
    return _items_frame([])


def _to_float32_decimal(value: Optional[float]) -> float:
    """The shortest decimal that reads back to the same 32-bit float, as the
    program holds every measure; NaN for an undefined value."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return math.nan
    return float(str(np.float32(value)))


def _items_frame(rows: List[Dict[str, Any]], rounded: bool = False) -> pd.DataFrame:
    """The items with their DSN: from full-precision values the shortest
    decimal of its 32-bit sum, from a report's rows the sum of two
    hundredths, exact."""
    frame = pd.DataFrame(rows, columns=conditions.item_columns() + ["frames"])
    for column in conditions.count_columns():
        frame[column] = frame[column].astype("int64")
    for column in conditions.measures():
        frame[column] = frame[column].astype("float64")
    frame["frames"] = frame["frames"].astype("Int64")
    frame["condition"] = frame["condition"].astype("object")
    frame["name"] = frame["name"].astype("object")
    total = frame["SNRI"] + frame["NPLR"]
    if rounded:
        frame[DSN] = total.round(REPORT_DECIMALS)
    else:
        frame[DSN] = [_to_float32_decimal(value) for value in total]
    frame[DSN] = frame[DSN].astype("float64")
    return frame


def _parse_row(path: str, number: int, text: str, condition: str) -> Dict[str, Any]:
    match = _ROW.match(text)
    if not match:
        raise ResultsError(f"{path}: report of unknown format: line {number}: not an item row")
    fields = match.group(2).split()
    row: Dict[str, Any] = {"condition": condition, "name": match.group(1).strip()}
    try:
        counts = conditions.count_columns()
        for column, value in zip(conditions.row_columns(), fields):
            if column in counts:
                row[column] = int(value)
            else:
                row[column] = _to_float32_decimal(float(value))
    except ValueError:
        raise ResultsError(f"{path}: report of unknown format: line {number}: not an item row") from None
    row["frames"] = pd.NA
    return row


def _section_value(text: str, path: str, number: int) -> float:
    try:
        return float(text)
    except ValueError:
        raise ResultsError(f"{path}: report of unknown format: line {number}: not a number: {text}") from None


def parse_report(path: str) -> ParsedReport:
    """Reads a report of the program: LF or CRLF line ends, complete or cut
    off by a failed run (rows only, perhaps a last row half written), with
    `nan` values and the -100.00 / 100.00 of sets without values (read as no
    value). Raises ResultsError for anything else."""
    text = read_text(path)
    return parse_report_text(path, text)


def parse_report_text(path: str, text: str) -> ParsedReport:
    lines = text.replace("\r\n", "\n").split("\n")
    ends_with_newline = text.endswith("\n")
    if lines and lines[-1] == "":
        lines.pop()
    head = [line for line in lines[:8] if line.strip()]
    banner = description.report_banner()
    if not any(banner in line for line in head):
        raise ResultsError(f"{path}: not a report or run record of korvidal")

    rows: List[Dict[str, Any]] = []
    notes: List[str] = []
    group_banners = conditions.group_banners()
    sections: Dict[str, Dict[str, Any]] = {}
    state: Optional[str] = None  # "rows", "header", "summary" or None
    current: Optional[str] = None
    for index, raw in enumerate(lines):
        number = index + 1
        line = raw.rstrip("\r")
        stripped = line.strip()
        header = _CONDITION_HEADER.match(stripped)
        if header:
            name = header.group(1)
            if name not in conditions.condition_names():
                raise ResultsError(f"{path}: report of unknown format: line {number}: unknown condition {name}")
            following = lines[index + 1].strip() if index + 1 < len(lines) else ""
            current = name
            if following.startswith("'''"):
                state = "summary"
                sections.setdefault(name, {"measures": {}})
            else:
                state = "header"
            continue
        group = next((g for g, banner in group_banners.items() if banner in stripped), None)
        if group is not None:
            state, current = "summary", group
            sections.setdefault(group, {"measures": {}})
            continue
        if "OBJECTIVE MEASURE RESULTS" in stripped or "RESULTS PER TEST CONDITION" in stripped:
            state, current = None, None
            continue
        if state == "header":
            if set(stripped) <= {".", ""}:
                continue
            if stripped.split() != _column_header():
                raise ResultsError(f"{path}: report of unknown format: line {number}: the columns are not "
                                   + " ".join(_column_header()))
            state = "rows"
            continue
        if state == "rows":
            if not stripped:
                state = None
                continue
            try:
                rows.append(_parse_row(path, number, line, current or ""))
            except ResultsError:
                if number == len(lines) and not ends_with_newline:
                    notes.append(f"{path}: the last line is half written and left out")
                    continue
                raise
            continue
        if state == "summary" and current is not None:
            section = sections[current]
            if m := _FILES.match(line):
                section["files"] = int(m.group(1))
            elif m := _FRAMES.match(line):
                section["frames"] = int(m.group(1))
            elif m := _CLASSIFIED.match(line):
                section["classified_percent"] = _section_value(m.group(1), path, number)
            elif m := _measure_line().match(line):
                measure = m.group(2)
                mean = _section_value(m.group(3), path, number)
                half_width = _section_value(m.group(4), path, number)
                no_value = _NO_VALUE_NPLR_DB if measure == "NPLR" else _NO_VALUE_SNRI_DB
                if mean == no_value and half_width == 0.0:
                    mean, half_width = math.nan, math.nan
                section["measures"][measure] = {
                    "share_percent": _section_value(m.group(1), path, number),
                    "mean_db": mean,
                    "ci_half_width_db": half_width,
                }

    items = _items_frame(rows, rounded=True)
    return ParsedReport(path=path, items=items, sections=_sections_frame(sections), notes=notes)


def _sections_frame(sections: Dict[str, Dict[str, Any]]) -> Optional[pd.DataFrame]:
    """The report's own summary as one row per set and measure; None when the
    report has none."""
    rows = []
    for name in conditions.set_names():
        section = sections.get(name)
        if not section:
            continue
        for measure in conditions.measures():
            values = section["measures"].get(measure)
            if values is None:
                continue
            rows.append(
                {
                    "group": name,
                    "measure": measure,
                    "files": section.get("files"),
                    "frames": section.get("frames"),
                    "classified_percent": section.get("classified_percent", math.nan),
                    **values,
                }
            )
    if not rows:
        return None
    frame = pd.DataFrame(rows)
    frame["files"] = frame["files"].astype("Int64")
    frame["frames"] = frame["frames"].astype("Int64")
    return frame


def read_report(path: str) -> pd.DataFrame:
    """The item rows of a report: one row per item with `condition` ("1a" ...
    "10c"), `name` (the clean file's name as the report shows it), the frame
    counts Ksph, Kspm, Kspl, Ktot, Knse and the measures SNRI_h, SNRI_m,
    SNRI_l, SNRI, NPLR in dB to the report's two decimals (NaN where the
    report shows nan). `frames` is NA: a report does not show it per item."""
    return parse_report(path).items


def read_report_sections(path: str) -> Optional[pd.DataFrame]:
    """The report's own summary sections, one row per condition or group
    (`group`: "1a" ... "10c", "car", "street", "all8") and measure: files,
    frames, classified_percent, share_percent, mean_db, ci_half_width_db as
    printed (NaN where the report shows -100.00 / 100.00 for no value). None
    for a report cut off before them."""
    return parse_report(path).sections


def _record_error(path: str, problem: str) -> ResultsError:
    return ResultsError(f"{path}: run record of unknown format: {problem}")


def _record_measure(path: str, index: int, item: Dict[str, Any], column: str) -> float:
    value = item.get(column, "missing")
    if value is None:
        return math.nan
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise _record_error(path, f"item {index + 1}: {column} is not a number or null")
    return _to_float32_decimal(float(value))


def _record_count(path: str, index: int, item: Dict[str, Any], column: str) -> int:
    value = item.get(column)
    if isinstance(value, bool) or not isinstance(value, int):
        raise _record_error(path, f"item {index + 1}: {column} is not a whole number")
    return value


def parse_record_text(path: str, text: str) -> ParsedRecord:
    try:
        root = json.loads(text)
    except ValueError:
        raise ResultsError(f"{path}: not a report or run record of korvidal (not valid JSON)") from None
    if not isinstance(root, dict) or "schema" not in root or "items" not in root:
        raise ResultsError(f"{path}: not a report or run record of korvidal")
    program = root.get("program")
    if isinstance(program, dict) and program.get("name") not in (None, "korvidal"):
        raise ResultsError(f"{path}: not a run record of korvidal (its program is {program.get('name')})")
    if root["schema"] != RECORD_SCHEMA:
        raise ResultsError(f"{path}: run record of schema {root['schema']}: these tools read schema {RECORD_SCHEMA}")
    if not isinstance(root["items"], list):
        raise _record_error(path, "items is not a list")
    rows = []
    digests: Dict[str, Dict[str, Optional[str]]] = {}
    for index, item in enumerate(root["items"]):
        if not isinstance(item, dict):
            raise _record_error(path, f"item {index + 1} is not an object")
        name, condition = item.get("name"), item.get("condition")
        if not isinstance(name, str) or not name:
            raise _record_error(path, f"item {index + 1}: no name")
        if condition not in conditions.condition_names():
            raise _record_error(path, f"item {index + 1}: unknown condition {condition}")
        row: Dict[str, Any] = {"condition": condition, "name": name}
        for column in conditions.row_columns():
            if column in conditions.count_columns():
                row[column] = _record_count(path, index, item, column)
            else:
                row[column] = _record_measure(path, index, item, column)
        row["frames"] = _record_count(path, index, item, "frames")
        rows.append(row)
        files = item.get("sha256")
        if isinstance(files, dict):
            digests[name] = {str(k): v if isinstance(v, str) else None for k, v in files.items()}
    status = root.get("status")
    if status not in ("complete", "failed", "interrupted"):
        raise _record_error(path, f"unknown status {status}")
    report: Dict[str, Any] = root["report"] if isinstance(root.get("report"), dict) else {}
    settings: Dict[str, Any] = root["settings"] if isinstance(root.get("settings"), dict) else {}
    return ParsedRecord(
        path=path,
        items=_items_frame(rows),
        status=status,
        message=root.get("message"),
        report_name=report.get("name"),
        run_mode=root.get("run_mode"),
        settings={str(k): str(v) for k, v in settings.items()},
        drives=_drives(root.get("drives")),
        outputs=_outputs_folder(path, root.get("outputs"), report.get("path")),
        codec_programs=[p for p in root.get("codec_programs") or [] if isinstance(p, dict)]
        if isinstance(root.get("codec_programs"), list) else [],
        digests=digests,
        suppressor=_suppressor_identity(root),
        probe=root.get("probe") if isinstance(root.get("probe"), dict) else None,
    )


def _suppressor_identity(root: Dict[str, Any]) -> Optional[Dict[str, Any]]:
    """The record's suppressor: its field "suppressor", else (run mode 2)
    that of the chains that made its outputs when they all had the same."""
    own = root.get("suppressor")
    if isinstance(own, dict) and isinstance(own.get("digest"), str):
        return own
    chains = root.get("outputs_chain")
    found = [c.get("suppressor") for c in chains if isinstance(c, dict)] if isinstance(chains, list) else []
    digests = {s.get("digest") if isinstance(s, dict) else None for s in found}
    if len(digests) == 1 and isinstance(found[0], dict) and isinstance(found[0].get("digest"), str):
        return found[0]
    return None


def _outputs_folder(path: str, value: Any, report_path: Any) -> Optional[str]:
    """The host folder of the run's decoded outputs; a relative one lies in
    the folder the run worked in (its report's), else beside the record."""
    if not isinstance(value, str) or not value:
        return None
    if os.path.isabs(value):
        return value
    base = os.path.dirname(report_path) if isinstance(report_path, str) and os.path.isabs(report_path) \
        else os.path.dirname(os.path.abspath(path))
    return os.path.normpath(os.path.join(base, value))


def _drives(value: Any) -> Dict[str, str]:
    if not isinstance(value, dict):
        return {}
    return {str(k).upper(): v for k, v in value.items() if isinstance(v, str) and len(str(k)) == 1}


def parse_record(path: str) -> ParsedRecord:
    """Reads a run record (schema 1). Raises ResultsError for anything else."""
    return parse_record_text(path, read_text(path))


def read_record(path: str) -> pd.DataFrame:
    """The items of a run record, as read_report gives them but in full
    precision (each measure the shortest decimal of the program's 32-bit
    value) and with each item's `frames`."""
    return parse_record(path).items


def is_record_text(text: str) -> bool:
    """A run record is JSON, an object; a report is text with a banner."""
    return text.lstrip().startswith("{")


def record_beside(report_path: str) -> Optional[str]:
    """The run record the program writes beside a report (the report's name
    with ".json" added), when it is there."""
    candidate = report_path + ".json"
    return candidate if os.path.isfile(candidate) else None
