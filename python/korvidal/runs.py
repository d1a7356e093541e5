"""One run of the program as the results tools use it: its items and
summaries, from its run record where there is one (full precision), else
from its report."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import List, Optional

import pandas as pd

from . import conditions
from .reading import (
    REPORT_DECIMALS,
    ParsedRecord,
    ParsedReport,
    ResultsError,
    parse_record_text,
    parse_report_text,
    read_text,
    is_record_text,
    record_beside,
)
from .statistics import summarize

# A record's value and the report's row agree when they differ by at most
# half a hundredth (the row's rounding), plus the float error of the text.
_ROW_AGREEMENT_DB = 0.5 * 10**-REPORT_DECIMALS + 1e-6


@dataclass
class Run:
    """A run: `items` (one row per item, see read_report), `summary` (see
    statistics.summarize) and where they came from."""

    path: str  # the file the user named
    label: str  # a short name for tables and charts
    items: pd.DataFrame
    summary: pd.DataFrame
    report_path: Optional[str]
    record_path: Optional[str]
    status: str  # "complete", "failed", "interrupted", or "cut off" (a report alone, without its summary)
    message: Optional[str] = None  # what the program said when the run failed
    notes: List[str] = field(default_factory=list)
    record: Optional[ParsedRecord] = None  # the run record, when the run was read from one

    @property
    def full_precision(self) -> bool:
        """True when the measures come from the run record, False when they
        are the report's two decimals."""
        return self.record_path is not None


def _check_record_matches(report: ParsedReport, record_items: pd.DataFrame, record_path: str) -> None:
    """A record beside a report must be that report's: the same items in the
    same order, the same counts, and values that round to the rows."""
    rows = report.items
    stale = f"{record_path}: this run record is not the one of {report.path}"
    if list(rows["name"]) != list(record_items["name"]):
        raise ResultsError(f"{stale} (their items differ)")
    for column in conditions.count_columns():
        if not (rows[column].values == record_items[column].values).all():
            raise ResultsError(f"{stale} (their {column} differ)")
    for measure in conditions.measures():
        shown, exact = rows[measure].values, record_items[measure].values
        for position, (a, b) in enumerate(zip(shown, exact)):
            if math.isnan(a) != math.isnan(b) or (not math.isnan(a) and abs(a - b) > _ROW_AGREEMENT_DB):
                raise ResultsError(f"{stale} (item {rows['name'].iloc[position]}: {measure} differs)")


def _label_for(path: str) -> str:
    name = os.path.basename(path)
    if name.endswith(".json"):
        name = name[: -len(".json")]
    return name


def read_run(path: str, label: Optional[str] = None) -> Run:
    """Reads a run from its report or its run record. Given a report, its
    record beside it (the report's name with ".json" added) is used when it
    is there: the record wins, and must be the report's own. Raises
    ResultsError for anything that is not a report or record of the
    program."""
    text = read_text(path)
    label = label or _label_for(path)
    if is_record_text(text):
        record = parse_record_text(path, text)
        return Run(
            path=path,
            label=label,
            items=record.items,
            summary=summarize(record.items),
            report_path=None,
            record_path=path,
            status=record.status,
            message=record.message,
            record=record,
        )
    report = parse_report_text(path, text)
    record_path = record_beside(path)
    if record_path is not None:
        record = parse_record_text(record_path, read_text(record_path))
        _check_record_matches(report, record.items, record_path)
        return Run(
            path=path,
            label=label,
            items=record.items,
            summary=summarize(record.items),
            report_path=path,
            record_path=record_path,
            status=record.status,
            message=record.message,
            notes=report.notes,
            record=record,
        )
    return Run(
        path=path,
        label=label,
        items=report.items,
        summary=summarize(report.items, report.sections),
        report_path=path,
        record_path=None,
        status="complete" if report.sections is not None else "cut off",
        notes=report.notes,
    )
