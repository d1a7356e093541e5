"""The per-condition and group summaries of a run, formed as the program forms
its report's sections, and the paired statistics of two runs.

The summaries follow the program's arithmetic step by step, so that from a
run record (full precision) they give the report's own figures to the last
printed digit:

- a measure that is not a number is left out, each measure with its own
  count n;
- sum and sum of squares are 32-bit floats, each addition done in double and
  rounded at once, items in the order of the run; a group adds its
  conditions' sums in the same way, in condition order;
- mean = sum / n, var = sumSquares / n - mean^2 (clamped at 0) and
  stdDev = sqrt(n var / (n - 1)) (0 for one value), each rounded to 32 bits;
- the 95% half-width is ciFactor * stdDev in double, with
  ciFactor = 1.96 / sqrt(n) rounded to 32 bits (1.96 itself a 32-bit float);
- a condition whose items have no speech frame at all (Ktot 0) has no value
  for any measure; a group has none for a measure without any value.
"""

from __future__ import annotations

import functools
import math
from typing import Any, Dict, List, Optional

import numpy as np
import pandas as pd

from . import conditions
from .conditions import SHARE_OF, set_title
from .reading import DSN, REPORT_DECIMALS



@functools.lru_cache(maxsize=None)
def all_measures() -> List[str]:
    """The measures the tools summarise and compare: the report's five, then
    DSN (SNRI + NPLR), whose share is that of SNRI (speech frames of the
    classified ones)."""
    return conditions.measures() + [DSN]


def __getattr__(name: str) -> Any:
    if name == "ALL_MEASURES":  # the name the package offered it by
        return all_measures()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


_SHARE_OF = {**SHARE_OF, DSN: SHARE_OF["SNRI"]}

# The normal quantile of the program's 95% interval, as it holds it.
_Z95 = np.float32(1.96)

SUMMARY_COLUMNS: List[str] = [
    "group",
    "title",
    "measure",
    "files",
    "frames",
    "classified_percent",
    "share_percent",
    "n",
    "mean_db",
    "std_dev_db",
    "ci_half_width_db",
    "ci_low_db",
    "ci_high_db",
]


def _add_rounded(total: np.float32, value: float) -> np.float32:
    """A 32-bit sum: the addition in double, the result rounded at once."""
    return np.float32(float(total) + value)


class _Totals:
    """Running totals of one set of items, as the program keeps them."""

    def __init__(self) -> None:
        self.files = 0
        self.frames: Optional[int] = 0  # None once an item without its frame count is added
        self.counts = {column: 0 for column in conditions.count_columns()}
        self.values = {measure: 0 for measure in all_measures()}
        self.sums = {measure: np.float32(0.0) for measure in all_measures()}
        self.squares = {measure: np.float32(0.0) for measure in all_measures()}

    def add_item(self, item: Dict[str, Any]) -> None:
        self.files += 1
        frames = item["frames"]
        self.frames = None if self.frames is None or pd.isna(frames) else self.frames + int(frames)
        for column in conditions.count_columns():
            self.counts[column] += int(item[column])
        for measure in all_measures():
            value = item.get(measure, math.nan)
            if pd.isna(value):
                continue
            value = float(np.float32(value))
            self.values[measure] += 1
            self.sums[measure] = _add_rounded(self.sums[measure], value)
            self.squares[measure] = _add_rounded(self.squares[measure], value * value)

    def add_totals(self, part: "_Totals") -> None:
        self.files += part.files
        self.frames = None if self.frames is None or part.frames is None else self.frames + part.frames
        for column in conditions.count_columns():
            self.counts[column] += part.counts[column]
        for measure in all_measures():
            self.values[measure] += part.values[measure]
            self.sums[measure] = _add_rounded(self.sums[measure], float(part.sums[measure]))
            self.squares[measure] = _add_rounded(self.squares[measure], float(part.squares[measure]))


def _percentage(count: int, denominator: int) -> float:
    """count * 100 / denominator in double; 0 when the denominator is 0."""
    if denominator == 0:
        return 0.0
    return count * 100 / denominator


def ci_factor(n: int) -> float:
    """1.96 / sqrt(n), rounded to a 32-bit float as the program stores it."""
    return float(np.float32(float(_Z95) / math.sqrt(n)))


def _shortest(value: np.float32) -> float:
    """The shortest decimal that reads back to the same 32-bit float."""
    return float(str(np.float32(value)))


def _measure_statistics(totals: _Totals, measure: str, has_speech: bool) -> Dict[str, Any]:
    n = totals.values[measure] if has_speech else 0
    if n <= 0:
        return {"n": 0, "mean_db": math.nan, "std_dev_db": math.nan, "ci_half_width_db": math.nan}
    mean = np.float32(float(totals.sums[measure]) / n)
    variance = np.float32(float(totals.squares[measure]) / n - float(mean) * float(mean))
    if variance < 0:
        variance = np.float32(0.0)
    std_dev = np.float32(0.0)
    if n > 1:
        std_dev = np.float32(math.sqrt(n * float(variance) / (n - 1)))
    half_width = ci_factor(n) * float(std_dev)
    return {"n": n, "mean_db": _shortest(mean), "std_dev_db": _shortest(std_dev), "ci_half_width_db": half_width}


def summarize(items: pd.DataFrame, sections: Optional[pd.DataFrame] = None) -> pd.DataFrame:
    """The summaries of a run's items (in the run's order): one row per set
    (`group`: the ten conditions "1a" ... "10c", then "car", "street",
    "all8") and measure, with files, frames, classified_percent and
    share_percent (the frame shares the report prints beside each measure),
    n (the items with a value), mean_db, std_dev_db, ci_half_width_db,
    ci_low_db and ci_high_db in dB; NaN where a set has no value.

    `sections` (the report's own summary, for a run known only from a
    report's two-decimal rows) replaces what the rows cannot give exactly:
    frames, shares, means and half-widths as the report prints them."""
    by_condition = {name: _Totals() for name in conditions.condition_names()}
    for item in items.to_dict("records"):
        by_condition[item["condition"]].add_item(item)
    totals = dict(by_condition)
    for group, members in conditions.group_conditions().items():
        group_totals = _Totals()
        for name in members:
            group_totals.add_totals(by_condition[name])
        totals[group] = group_totals

    rows = []
    for name in conditions.set_names():
        set_totals = totals[name]
        counts = set_totals.counts
        classified = counts["Ktot"] + counts["Knse"]
        # A condition without speech frames has no value at all; a group
        # goes by each measure's own count.
        has_speech = counts["Ktot"] > 0 or name not in conditions.condition_names()
        for measure in all_measures():
            shared, of = _SHARE_OF[measure]
            denominator = classified if of == "classified" else counts[of]
            frames = set_totals.frames
            row = {
                "group": name,
                "title": set_title(name),
                "measure": measure,
                "files": set_totals.files,
                "frames": frames if frames is not None else pd.NA,
                "classified_percent": _percentage(classified, frames) if frames is not None else math.nan,
                "share_percent": _percentage(counts[shared], denominator),
                **_measure_statistics(set_totals, measure, has_speech),
            }
            rows.append(row)
    summary = pd.DataFrame(rows, columns=[c for c in SUMMARY_COLUMNS if c not in ("ci_low_db", "ci_high_db")])
    if sections is not None:
        summary = _take_printed_figures(summary, sections)
    summary["ci_low_db"] = summary["mean_db"] - summary["ci_half_width_db"]
    summary["ci_high_db"] = summary["mean_db"] + summary["ci_half_width_db"]
    if sections is not None:
        # Printed figures give printed bounds: 0.35 + 0.11 is 0.46.
        for column in ("ci_low_db", "ci_high_db"):
            summary[column] = summary[column].round(REPORT_DECIMALS)
    summary["files"] = summary["files"].astype("int64")
    summary["frames"] = summary["frames"].astype("Int64")
    summary["n"] = summary["n"].astype("int64")
    return summary[SUMMARY_COLUMNS]


def _take_printed_figures(summary: pd.DataFrame, sections: pd.DataFrame) -> pd.DataFrame:
    """The summary with the figures that the report's own sections print in
    place of those formed from its rows."""
    columns = ["frames", "classified_percent", "share_percent", "mean_db", "ci_half_width_db"]
    merged = summary[["group", "measure"]].merge(
        sections[["group", "measure"] + columns], on=["group", "measure"], how="left", indicator=True
    )
    printed = merged["_merge"] == "both"
    summary = summary.reset_index(drop=True)
    summary["frames"] = summary["frames"].astype("Int64")
    for column in columns:
        summary[column] = merged[column].where(printed, summary[column])
    return summary


def paired_interval(differences: np.ndarray, confidence: float = 0.95) -> Dict[str, float]:
    """Mean of paired differences (dB) and its Student t confidence interval
    over n - 1 degrees of freedom; the interval is NaN for fewer than two
    pairs, and of width 0 when every difference is the same."""
    n = len(differences)
    if n == 0:
        return {"n": 0, "mean": math.nan, "low": math.nan, "high": math.nan}
    mean = float(np.mean(differences))
    if n < 2:
        return {"n": 1, "mean": mean, "low": math.nan, "high": math.nan}
    standard_error = float(np.std(differences, ddof=1)) / math.sqrt(n)
    from scipy import stats as scipy_stats  # a fifth of a second: only where a comparison needs it

    half_width = float(scipy_stats.t.ppf(0.5 + confidence / 2, n - 1)) * standard_error
    return {"n": n, "mean": mean, "low": mean - half_width, "high": mean + half_width}


def worse_by_more_than(worsening: np.ndarray, margin_db: float) -> float:
    """The one-sided p-value of "on average worse by more than the margin":
    Student's t test of the per-item worsening (dB, positive where B is
    worse) against the null hypothesis mean <= margin_db, over n - 1 degrees
    of freedom. 1 for fewer than two pairs (nothing can be shown); when every
    pair worsens by the same amount, 0 if that amount exceeds the margin,
    else 1."""
    n = len(worsening)
    if n < 2:
        return 1.0
    mean = float(np.mean(worsening))
    spread = float(np.std(worsening, ddof=1))
    if spread == 0.0:
        return 0.0 if mean > margin_db else 1.0
    from scipy import stats as scipy_stats  # only where a gate needs it, as paired_interval

    t = (mean - margin_db) / (spread / math.sqrt(n))
    return float(scipy_stats.t.sf(t, n - 1))


def holm_rejections(p_values: List[float], alpha: float) -> List[bool]:
    """Holm's step-down procedure: which of the hypotheses are rejected with
    a family-wise error of at most `alpha` under any dependence between
    them. The k-th smallest p-value (from 0) is held against alpha / (m - k)
    until the first that is not below it."""
    order = sorted(range(len(p_values)), key=lambda index: p_values[index])
    rejected = [False] * len(p_values)
    for rank, index in enumerate(order):
        if p_values[index] > alpha / (len(p_values) - rank):
            break
        rejected[index] = True
    return rejected


# The columns of a run's worst items.
RUN_WORST_COLUMNS: List[str] = ["group", "measure", "rank", "condition", "name", "value_db"]


def worst_of_run(items: pd.DataFrame, count: int) -> pd.DataFrame:
    """Per group, the `count` items of lowest SNRI, of highest NPLR (the
    least noise removed) and of DSN farthest from 0 (the speech level most
    changed); RUN_WORST_COLUMNS, worst first."""
    rows = []
    for group, members in conditions.group_conditions().items():
        in_group = items[items["condition"].isin(members)]
        for measure, badness in (("SNRI", lambda v: -v), ("NPLR", lambda v: v), (DSN, abs)):
            values = in_group[["condition", "name", measure]].dropna()
            values = values.assign(badness=badness(values[measure]))
            values = values.sort_values("badness", ascending=False, kind="stable")[:count]
            for rank, row in enumerate(values.itertuples(index=False), start=1):
                rows.append({"group": group, "measure": measure, "rank": rank, "condition": row.condition,
                             "name": row.name, "value_db": getattr(row, measure)})
    return pd.DataFrame(rows, columns=RUN_WORST_COLUMNS)
