"""One run of the program as the results tools use it: its items and
summaries, from its run record where there is one (full precision), else
from its report."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

import pandas as pd

from . import conditions, description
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
class Suppressor:
    """What made a run's AMR/NS outputs, as its record's settings give it:
    `kind` ("speex", "webrtc", "plugin", "command" or "service"), `name` (the
    suppressor in words: the kind, a plug-in's path, a service that korvidal
    started by its command) and `settings` (the other KORVIDAL_NS settings
    of the run, by name)."""

    kind: str
    name: str
    settings: Dict[str, str]
    started_by_korvidal: bool = False  # a service korvidal started (KORVIDAL_NS_SERVICE_COMMAND)
    # The suppressor's identity as the record holds it: the short form (12
    # hex digits) of the digest over the files that decide its output and
    # the options that reach it, "sha256 0123456789ab"; None when the record
    # does not hold one (a record written before it did).
    identity: Optional[str] = None

    def describe(self) -> str:
        """The suppressor and its settings in one line."""
        words = [self.name] + [f"{name}={value}" for name, value in sorted(self.settings.items())]
        if self.identity:
            words.append(f"({self.identity})")
        return " ".join(words)


# The setting with which korvidal starts a service for the run; the codecs
# then get KORVIDAL_NS=service when KORVIDAL_NS is unset.
_SERVICE_COMMAND = "KORVIDAL_NS_SERVICE_COMMAND"


def suppressor_of(settings: Dict[str, str], recorded: Optional[Dict[str, Any]] = None) -> Suppressor:
    """The suppressor that a run's settings choose: KORVIDAL_NS, else the
    service korvidal starts when KORVIDAL_NS_SERVICE_COMMAND is set, else
    the default, speexdsp; with its identity from `recorded`, the record's
    field "suppressor", when there is one."""
    suppressor = _chosen_suppressor(settings)
    digest = recorded.get("digest") if isinstance(recorded, dict) else None
    if isinstance(digest, str) and digest:
        suppressor.identity = f"sha256 {digest[:12]}"
    return suppressor


def _chosen_suppressor(settings: Dict[str, str]) -> Suppressor:
    ns = {name: value for name, value in settings.items() if name.startswith("KORVIDAL_NS")}
    route = ns.pop("KORVIDAL_NS", None)
    command = ns.get(_SERVICE_COMMAND)
    if command is not None and route in (None, "service"):
        del ns[_SERVICE_COMMAND]
        return Suppressor(kind="service", name=f'service "{command}" started by korvidal', settings=ns,
                          started_by_korvidal=True)
    route = route if route is not None else "speex"
    if route == "speex":
        return Suppressor(kind="speex", name="speexdsp (speex)", settings=ns)
    kind = "plugin" if route.startswith("plugin:") else route
    return Suppressor(kind=kind, name=route, settings=ns)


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

    @property
    def suppressor(self) -> Optional[Suppressor]:
        """The suppressor as the run's record gives it; None without a record."""
        return suppressor_of(self.record.settings, self.record.suppressor) if self.record is not None else None

    def suppressor_text(self) -> str:
        """The chain that made the run's outputs, in one line, as the page
        and compare show it."""
        suppressor = self.suppressor
        if suppressor is None or self.record is None:
            return "not known (no run record)"
        mode = description.run_mode(self.record.run_mode)
        if mode is not None and mode.reads_kept_outputs:
            # The identity is that of the chain that made the outputs, not of
            # this run's settings.
            made = self.record.suppressor
            suppressor.identity = None
            words = suppressor.describe()
            if self.record.outputs:
                words += f" outputs in {self.record.outputs}"
            by = (f" made by {made.get('kind')} {made.get('name')} sha256 {str(made.get('digest'))[:12]}"
                  if made else "")
            return (f"outputs of an earlier run{by}, measured again (run mode {mode.number}); settings of this run: "
                    + words)
        words = suppressor.describe()
        if self.record.outputs:
            words += f" outputs in {self.record.outputs}"
        if mode is not None and not mode.runs_codecs:
            return f"none run (run mode {mode.number})"
        return words


# The columns of `table --by run`: what was evaluated.
RUN_COLUMNS: List[str] = ["run", "read_from", "status", "items", "run_mode", "suppressor_kind", "suppressor",
                          "suppressor_identity"]


def run_row(run: Run) -> Dict[str, object]:
    """The run in one row of RUN_COLUMNS: where it was read from, its status
    and items, and its suppressor as its record gives it (empty without a
    record)."""
    suppressor = run.suppressor
    return {
        "run": run.path,
        "read_from": run.record_path if run.record_path else "report rows, two decimals",
        "status": run.status,
        "items": len(run.items),
        "run_mode": run.record.run_mode if run.record is not None else None,
        "suppressor_kind": suppressor.kind if suppressor is not None else None,
        "suppressor": run.suppressor_text(),
        "suppressor_identity": suppressor.identity if suppressor is not None else None,
    }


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
