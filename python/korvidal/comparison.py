"""The paired comparison of two runs over the same items: per condition and
group and per measure, the mean of the per-item differences B - A (dB) with
its 95% Student t interval, the items better and worse, and a verdict."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List

import numpy as np
import pandas as pd

from .conditions import CONDITIONS, GROUP_CONDITIONS, MEASURES, SETS, higher_is_better
from .reading import REPORT_DECIMALS, ResultsError
from .runs import Run
from .statistics import paired_interval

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
NO_DIFFERENCE = "no significant difference"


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


def _verdict(measure: str, low: float, high: float) -> str:
    """B is better when the whole interval lies on the better side of 0."""
    if np.isnan(low) or np.isnan(high):
        return NO_DIFFERENCE
    if higher_is_better(measure):
        return B_BETTER if low > 0 else B_WORSE if high < 0 else NO_DIFFERENCE
    return B_BETTER if high < 0 else B_WORSE if low > 0 else NO_DIFFERENCE


def compare(a: Run, b: Run) -> Comparison:
    """Pairs the items of A and B by name and compares them. Raises
    ResultsError when the runs have no item in common, when a run has two
    items of one name, or when they put one item in different conditions."""
    for run in (a, b):
        twice = run.items["name"][run.items["name"].duplicated()]
        if not twice.empty:
            raise ResultsError(f"{run.path}: item {twice.iloc[0]} appears twice: items are paired by name")
    names_a, names_b = set(a.items["name"]), set(b.items["name"])
    paired = a.items.merge(b.items, on="name", how="inner", suffixes=("_a", "_b"), sort=False)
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

    undefined_rows = []
    for measure in MEASURES:
        missing_a = paired[f"{measure}_a"].isna()
        missing_b = paired[f"{measure}_b"].isna()
        for side, mask in (("A", missing_a & ~missing_b), ("B", missing_b & ~missing_a)):
            for _, row in paired[mask].iterrows():
                undefined_rows.append({"name": row["name"], "condition": row["condition"], "measure": measure, "side": side})
    undefined = pd.DataFrame(undefined_rows, columns=["name", "condition", "measure", "side"])

    # Two runs read from reports differ by whole hundredths: rounding the
    # difference to them keeps it exact.
    both_rounded = not a.full_precision and not b.full_precision
    rows = []
    for name in SETS:
        members = [name] if name in CONDITIONS else GROUP_CONDITIONS[name]
        in_set = paired[paired["condition"].isin(members)]
        for measure in MEASURES:
            values = in_set[[f"{measure}_a", f"{measure}_b"]].dropna()
            differences = values[f"{measure}_b"].to_numpy() - values[f"{measure}_a"].to_numpy()
            if both_rounded:
                differences = np.round(differences, REPORT_DECIMALS)
            interval = paired_interval(differences)
            if higher_is_better(measure):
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
                    "verdict": _verdict(measure, interval["low"], interval["high"]),
                }
            )
    table = pd.DataFrame(rows, columns=COMPARISON_COLUMNS)
    return Comparison(a=a, b=b, table=table, only_in_a=only_in_a, only_in_b=only_in_b, undefined=undefined)
