"""Writing the tools' DataFrames as CSV, JSON, Markdown or a text table."""

from __future__ import annotations

import json
import math
from typing import Any, Callable, Dict, List, Mapping, Optional

import pandas as pd
from tabulate import tabulate

FORMATS = ("csv", "json", "markdown")


def _plain(value: Any) -> Any:
    """A cell as JSON has it: NaN and NA as null, numpy scalars as Python's."""
    if value is None or value is pd.NA:
        return None
    if hasattr(value, "item"):
        value = value.item()
    if isinstance(value, float) and math.isnan(value):
        return None
    return value


def records(frame: pd.DataFrame) -> List[Dict[str, Any]]:
    """The rows as plain dictionaries, NaN as None."""
    return [{column: _plain(value) for column, value in row.items()} for row in frame.to_dict("records")]


def to_csv(frame: pd.DataFrame) -> str:
    """CSV with a header line; a missing value is an empty field, each
    measure in full precision."""
    return frame.to_csv(index=False, lineterminator="\n")


def to_json(frame: pd.DataFrame) -> str:
    """A JSON array of one object per row, null for a missing value."""
    return json.dumps(records(frame), indent=2) + "\n"


def to_markdown(frame: pd.DataFrame, decimals: int = 2) -> str:
    """A Markdown (pipe) table, measures to `decimals` places as the report
    prints them."""
    rows = [[_plain(value) for value in row] for row in frame.itertuples(index=False)]
    return (
        tabulate(rows, headers=list(frame.columns), tablefmt="pipe", floatfmt=f".{decimals}f", missingval="") + "\n"
    )


def to_text(frame: pd.DataFrame, formats: Optional[Mapping[str, Callable[[Any], str]]] = None) -> str:
    """An aligned text table; `formats` turns the cells of a column into text."""
    formats = formats or {}
    rows = []
    for row in records(frame):
        rows.append([formats[c](v) if c in formats else ("" if v is None else v) for c, v in row.items()])
    return tabulate(rows, headers=list(frame.columns), tablefmt="simple", disable_numparse=True) + "\n"


def write(frame: pd.DataFrame, output_format: str) -> str:
    """The frame in one of FORMATS."""
    if output_format == "csv":
        return to_csv(frame)
    if output_format == "json":
        return to_json(frame)
    return to_markdown(frame)
