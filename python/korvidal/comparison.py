"""The paired comparison of two runs over the same items: per condition and
group and per measure, the mean of the per-item differences B - A (dB) with
its 95% Student t interval, the items better and worse, and a verdict."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import List

import numpy as np
import pandas as pd

from . import conditions
from .conditions import higher_is_better
from .reading import DSN, REPORT_DECIMALS, ResultsError
from .runs import Run
from .statistics import all_measures, holm_rejections, paired_interval, worse_by_more_than

# How many names a line gives before it says how many more there are.
FIRST_NAMES = 5

# The columns of the items with the largest paired differences.
WORST_COLUMNS: List[str] = ["group", "measure", "direction", "rank", "condition", "name", "a_db", "b_db",
                            "difference_db"]

COMPARISON_COLUMNS: List[str] = [
    "group",
    "measure",
    "n",
    "mean_difference_db",
    "ci_low_db",
    "ci_high_db",
    "better",
    "worse",
    "verdict",
]

B_BETTER = "B better"
B_WORSE = "B worse"
NOT_SIGNIFICANT = "no significant difference"
# A mean difference of 0.00 at the report's precision: neither better nor worse.
NO_DIFFERENCE = "no difference"

# The gate (--fail-if-worse) holds B worse only where its mean worsening
# exceeds the margin. Each side's two-decimal rounding moves a value by at
# most half a hundredth, so rounding alone moves a mean difference by at most
# 0.01 dB; the default is twice that, so that neither rounding nor the float
# sums of hundredths near that bound ever trip the gate.
GATE_MARGIN_DB = 0.02
# The family-wise error of the gate over all the sets and measures it tests.
GATE_ALPHA = 0.05

# The float error of a mean of hundredths, far below any margin.
_MEAN_TOLERANCE_DB = 1e-9

GATE_COLUMNS: List[str] = ["group", "measure", "n", "mean_worsening_db", "p_value", "worse"]


@dataclass
class Comparison:
    """`table`: one row per set (the ten conditions, "car", "street",
    "all8") and measure with the columns of COMPARISON_COLUMNS; the items
    left out of the pairs: `only_in_a`, `only_in_b` (names), and `undefined`
    (name, condition, measure, side: the run where the measure is not a
    number)."""

    a: Run
    b: Run
    table: pd.DataFrame
    only_in_a: List[str]
    only_in_b: List[str]
    undefined: pd.DataFrame
    paired: pd.DataFrame  # one row per common item: name, condition, MEASURE_a and MEASURE_b
    # True when either run is a report without its record: both are then
    # compared as the report's rows give them (two decimals).
    at_report_precision: bool = False
    # The runs without a record: their items' clean and noisy files cannot
    # be checked against the other run's.
    unchecked: List[Run] = field(default_factory=list)


def paired_differences(measure: str, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """The per-item differences a measure is compared by: B - A, and for DSN
    (better the closer to 0) |B| - |A|, so that a negative value means B
    moves the speech level less."""
    if measure == DSN:
        return np.abs(b) - np.abs(a)
    return b - a


def _higher_is_better(measure: str) -> bool:
    return measure != DSN and higher_is_better(measure)


def _verdict(measure: str, mean: float, low: float, high: float, at_report_precision: bool) -> str:
    """B is better when the whole interval lies on the better side of 0; a
    mean difference that is 0.00 at the report's precision is no difference."""
    if at_report_precision and not np.isnan(mean) and round(mean, REPORT_DECIMALS) == 0:
        return NO_DIFFERENCE
    if np.isnan(low) or np.isnan(high):
        return NOT_SIGNIFICANT
    if _higher_is_better(measure):
        return B_BETTER if low > 0 else B_WORSE if high < 0 else NOT_SIGNIFICANT
    return B_BETTER if high < 0 else B_WORSE if low > 0 else NOT_SIGNIFICANT


def _as_printed(value: float) -> float:
    """A measure as the report's row prints it (the 32-bit value to two
    decimals) and as it is read back from there."""
    if np.isnan(value):
        return value
    printed = f"{float(np.float32(value)):.{REPORT_DECIMALS}f}"
    return float(str(np.float32(float(printed))))


def at_report_precision(items: pd.DataFrame) -> pd.DataFrame:
    """A run's items as its report's rows give them: each measure to two
    decimals, and DSN the sum of those, so that a record and its report
    alone give the same values."""
    items = items.copy()
    for measure in conditions.measures():
        items[measure] = [_as_printed(value) for value in items[measure]]
    items[DSN] = (items["SNRI"] + items["NPLR"]).round(REPORT_DECIMALS)
    return items


def names_in_short(names: List[str]) -> str:
    """The first few names and how many more: a line a user can read."""
    shown = ", ".join(names[:FIRST_NAMES])
    return shown if len(names) <= FIRST_NAMES else f"{shown} and {len(names) - FIRST_NAMES} more"


def _check_same_inputs(a: Run, b: Run, names: List[str]) -> None:
    """Runs on different databases cannot be paired: an item whose clean or
    noisy file has another SHA-256 in B than in A (where both records hold
    one) is a different item under the same name."""
    if a.record is None or b.record is None:
        return
    for kind, title in (("clean", "clean"), ("noisy", "noisy")):
        differing = []
        for name in names:
            digest_a = a.record.digests.get(name, {}).get(kind)
            digest_b = b.record.digests.get(name, {}).get(kind)
            if digest_a and digest_b and digest_a != digest_b:
                differing.append(name)
        if differing:
            items = "item" if len(differing) == 1 else "items"
            raise ResultsError(
                f"{a.path} and {b.path} were made on different inputs: {len(differing)} {items} with another "
                f"{title} file: {names_in_short(differing)} (--allow-different-inputs compares them anyway)"
            )


def _set_members(name: str) -> List[str]:
    return [name] if name in conditions.condition_names() else conditions.group_conditions()[name]


def _differences(pairs: pd.DataFrame, measure: str, rounded: bool) -> np.ndarray:
    """The per-item differences of a measure over the pairs where both runs
    have a value; kept exact in hundredths at the report's precision."""
    values = pairs[[f"{measure}_a", f"{measure}_b"]].dropna()
    differences = paired_differences(measure, values[f"{measure}_a"].to_numpy(), values[f"{measure}_b"].to_numpy())
    return np.round(differences, REPORT_DECIMALS) if rounded else differences


def compare(a: Run, b: Run, allow_different_inputs: bool = False) -> Comparison:
    """Pairs the items of A and B by name and compares them. Raises
    ResultsError when the runs have no item in common, when a run has two
    items of one name, when they put one item in different conditions, or
    (unless `allow_different_inputs`) when both records hold the SHA-256 of
    an item's clean or noisy file and they differ. When either run is a
    report without its record, both are compared at the report's precision."""
    for run in (a, b):
        twice = run.items["name"][run.items["name"].duplicated()]
        if not twice.empty:
            raise ResultsError(f"{run.path}: item {twice.iloc[0]} appears twice: items are paired by name")
    names_a, names_b = set(a.items["name"]), set(b.items["name"])
    # A report's rows against a record's full precision would count the
    # record's digits beyond the second as differences.
    rounded = not a.full_precision or not b.full_precision
    items_a = at_report_precision(a.items) if rounded and a.full_precision else a.items
    items_b = at_report_precision(b.items) if rounded and b.full_precision else b.items
    paired = items_a.merge(items_b, on="name", how="inner", suffixes=("_a", "_b"), sort=False)
    only_in_a = [name for name in a.items["name"] if name not in names_b]
    only_in_b = [name for name in b.items["name"] if name not in names_a]
    if paired.empty:
        raise ResultsError(f"{a.path} and {b.path} have no items in common")
    moved = paired[paired["condition_a"] != paired["condition_b"]]
    if not moved.empty:
        first = moved.iloc[0]
        raise ResultsError(
            f"{b.path}: item {first['name']} is in condition {first['condition_b']} here "
            f"and in condition {first['condition_a']} in {a.path}"
        )
    paired = paired.rename(columns={"condition_a": "condition"})
    if not allow_different_inputs:
        _check_same_inputs(a, b, list(paired["name"]))

    undefined_rows = []
    for measure in all_measures():
        missing_a = paired[f"{measure}_a"].isna()
        missing_b = paired[f"{measure}_b"].isna()
        for side, mask in (("A", missing_a & ~missing_b), ("B", missing_b & ~missing_a)):
            for _, row in paired[mask].iterrows():
                undefined_rows.append({"name": row["name"], "condition": row["condition"], "measure": measure, "side": side})
    undefined = pd.DataFrame(undefined_rows, columns=["name", "condition", "measure", "side"])

    # Runs at the report's precision differ by whole hundredths: rounding
    # the difference to them keeps it exact.
    rows = []
    for name in conditions.set_names():
        in_set = paired[paired["condition"].isin(_set_members(name))]
        for measure in all_measures():
            differences = _differences(in_set, measure, rounded)
            interval = paired_interval(differences)
            if _higher_is_better(measure):
                better, worse = int((differences > 0).sum()), int((differences < 0).sum())
            else:
                better, worse = int((differences < 0).sum()), int((differences > 0).sum())
            rows.append(
                {
                    "group": name,
                    "measure": measure,
                    "n": interval["n"],
                    "mean_difference_db": interval["mean"],
                    "ci_low_db": interval["low"],
                    "ci_high_db": interval["high"],
                    "better": better,
                    "worse": worse,
                    "verdict": _verdict(measure, interval["mean"], interval["low"], interval["high"], rounded),
                }
            )
    table = pd.DataFrame(rows, columns=COMPARISON_COLUMNS)
    return Comparison(a=a, b=b, table=table, only_in_a=only_in_a, only_in_b=only_in_b, undefined=undefined,
                      paired=paired, at_report_precision=rounded,
                      unchecked=[run for run in (a, b) if run.record is None])


@dataclass
class Gate:
    """What the gate found: one row per set and measure it tested
    (GATE_COLUMNS: the pairs, the mean worsening in dB, positive where B is
    worse, the one-sided p-value of "worse by more than the margin", and
    whether Holm's procedure holds B worse there), with its margin and
    family-wise error."""

    measures: List[str]
    margin_db: float
    alpha: float
    tests: pd.DataFrame

    @property
    def worse(self) -> pd.DataFrame:
        return self.tests[self.tests["worse"]]


def gate(comparison: Comparison, measures: List[str], margin_db: float = GATE_MARGIN_DB,
         alpha: float = GATE_ALPHA) -> Gate:
    """Whether B is worse than A on these measures in any condition or group:
    per set and measure a one-sided t test of a mean worsening above
    `margin_db`, the whole family under Holm's procedure at `alpha`. A set
    whose mean worsening is not above the margin is never worse; sets of
    fewer than two pairs cannot be tested and are not in the family."""
    rows = []
    for name in conditions.set_names():
        in_set = comparison.paired[comparison.paired["condition"].isin(_set_members(name))]
        for measure in all_measures():
            if measure not in measures:
                continue
            differences = _differences(in_set, measure, comparison.at_report_precision)
            if len(differences) < 2:
                continue
            worsening = -differences if _higher_is_better(measure) else differences
            mean = float(np.mean(worsening))
            rows.append({"group": name, "measure": measure, "n": len(worsening), "mean_worsening_db": mean,
                         "p_value": worse_by_more_than(worsening, margin_db)})
    tests = pd.DataFrame(rows, columns=GATE_COLUMNS[:-1])
    rejected = holm_rejections(list(tests["p_value"]), alpha)
    above = tests["mean_worsening_db"] > margin_db + _MEAN_TOLERANCE_DB
    tests["worse"] = [bool(r and m) for r, m in zip(rejected, above)]
    return Gate(measures=list(measures), margin_db=margin_db, alpha=alpha, tests=tests)


def worst_items(comparison: Comparison, count: int) -> pd.DataFrame:
    """Per group and measure, the `count` items where B is most worse than
    A and the `count` where it is most better (by the paired difference, as
    the comparison takes it), with their names, conditions and both values;
    WORST_COLUMNS."""
    rows = []
    paired = comparison.paired
    rounded = comparison.at_report_precision
    for group, members in conditions.group_conditions().items():
        in_group = paired[paired["condition"].isin(members)]
        for measure in all_measures():
            values = in_group[["name", "condition", f"{measure}_a", f"{measure}_b"]].dropna()
            if values.empty:
                continue
            differences = paired_differences(measure, values[f"{measure}_a"].to_numpy(),
                                             values[f"{measure}_b"].to_numpy())
            if rounded:
                differences = np.round(differences, REPORT_DECIMALS)
            else:  # the difference of two 32-bit values, as its shortest decimal
                differences = np.array([float(str(np.float32(d))) for d in differences])
            values = values.assign(difference=differences)
            # How much worse B is, in dB: positive where B is worse.
            worse_by = -values["difference"] if _higher_is_better(measure) else values["difference"]
            values = values.assign(worse_by=worse_by)
            for direction, chosen in (
                (B_WORSE, values[values["worse_by"] > 0].sort_values("worse_by", ascending=False, kind="stable")),
                (B_BETTER, values[values["worse_by"] < 0].sort_values("worse_by", ascending=True, kind="stable")),
            ):
                chosen = chosen[:count]
                for rank, row in enumerate(chosen.itertuples(index=False), start=1):
                    rows.append({"group": group, "measure": measure, "direction": direction, "rank": rank,
                                 "condition": row.condition, "name": row.name, "a_db": getattr(row, f"{measure}_a"),
                                 "b_db": getattr(row, f"{measure}_b"), "difference_db": row.difference})
    return pd.DataFrame(rows, columns=WORST_COLUMNS)
