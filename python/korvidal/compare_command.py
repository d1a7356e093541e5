"""korvidal-report compare: the paired comparison of two runs as a table
or as text, its notes on standard error, and the gate of --fail-if-worse."""

from __future__ import annotations

import argparse
import math
import sys
from typing import Optional, Sequence

import pandas as pd

from .comparison import GATE_ALPHA, GATE_MARGIN_DB, Comparison, compare, gate, names_in_short, worst_items
from .console import labels_of, note, notes_of
from .runs import Run, read_run
from .statistics import all_measures
from .tables import to_text, write


def _signed(value: Optional[float]) -> str:
    return "" if value is None or math.isnan(value) else f"{value:+.2f}"


def _decimals(value: Optional[float]) -> str:
    return "" if value is None or math.isnan(value) else f"{value:.2f}"


def _comparison_text(comparison: Comparison) -> str:
    def source(run: Run) -> str:
        where = f"run record {run.record_path}" if run.record_path else "report rows, two decimals"
        return f"{run.path} ({where}, {len(run.items)} items)\n   suppressor: {run.suppressor_text()}"

    frame = comparison.table.copy()
    frame["95% CI (dB)"] = [
        "" if math.isnan(low) else f"[{_signed(low)}, {_signed(high)}]"
        for low, high in zip(frame["ci_low_db"], frame["ci_high_db"])
    ]
    frame = frame.rename(columns={"mean_difference_db": "B - A (dB)"})
    frame = frame[["group", "measure", "n", "B - A (dB)", "95% CI (dB)", "better", "worse", "verdict"]]
    table = to_text(frame, {"B - A (dB)": _signed})
    return (f"A: {source(comparison.a)}\nB: {source(comparison.b)}\n\n{table}\n"
            "DSN = SNRI + NPLR: B - A is of |DSN|, negative when B changes the speech level less "
            "(closer to 0 is better).\n")


def _left_out_notes(comparison: Comparison) -> None:
    for names, run in ((comparison.only_in_a, comparison.a), (comparison.only_in_b, comparison.b)):
        if names:
            items = "item" if len(names) == 1 else "items"
            note(f"left out: {len(names)} {items} only in {run.path}: {names_in_short(names)}")
    for measure in all_measures():
        undefined = comparison.undefined[comparison.undefined["measure"] == measure]
        if not undefined.empty:
            named = names_in_short([f"{row.name} (undefined in {row.side})" for row in undefined.itertuples()])
            note(f"left out of {measure}: {len(undefined)} {'item' if len(undefined) == 1 else 'items'}: {named}")


def _paths(runs: Sequence[Run]) -> str:
    return " and ".join(run.path for run in runs)


def unchecked_notes(comparison: Comparison) -> None:
    """What a comparison with a report alone cannot do: compare at full
    precision, and check that both runs were made on the same inputs."""
    alone = comparison.unchecked
    if not alone:
        return
    other = [run for run in (comparison.a, comparison.b) if all(run is not known for known in alone)]
    one = len(alone) == 1
    reports = "is a report without its run record" if one else "are reports without their run records"
    note(f"note: compared at the report's precision (two decimals): {_paths(alone)} {reports}")
    files = "its clean and noisy files" if one else "their clean and noisy files"
    against = f" with those of {_paths(other)}" if other else " with each other's"
    note(f"note: inputs not checked: {_paths(alone)} {'has no run record' if one else 'have no run records'}, "
          f"so {files} cannot be compared{against}")


def _gate(arguments: argparse.Namespace, comparison: Comparison) -> int:
    """--fail-if-worse: 1 when B is worse by more than the margin on one of
    the measures in a condition or group, Holm's correction over the family."""
    a, b = comparison.a, comparison.b
    margin = GATE_MARGIN_DB if arguments.margin is None else arguments.margin
    alpha = GATE_ALPHA if arguments.alpha is None else arguments.alpha
    found = gate(comparison, arguments.fail_if_worse, margin, alpha)
    measures = ", ".join(found.measures)
    how = f"{len(found.tests)} tests, Holm's correction, family-wise alpha {alpha:g}"
    worse = found.worse
    if worse.empty:
        note(f"gate passed: {b.path} is not worse than {a.path} by more than {margin:g} dB on {measures} "
              f"in any condition or group ({how})")
        return 0
    note(f"gate failed: {b.path} is worse than {a.path} by more than {margin:g} dB on {measures} ({how})")
    where = "; ".join(
        f"{measure} in {', '.join(worse.loc[worse['measure'] == measure, 'group'])}"
        for measure in all_measures()
        if (worse["measure"] == measure).any()
    )
    note(f"{b.path} is significantly worse than {a.path}: {where}")
    return 1


def short_names(names: Sequence[str]) -> dict:
    """Each name's shortest ending after a backslash that no other of the
    names has (f1s01c19.vaf, or labf\\nsxx\\f1s01c19.vaf where two share the
    file name): the ending `frames` and `audio` take as ITEM; the whole name
    where no ending is its own."""
    distinct = list(dict.fromkeys(names))
    shortened = {}
    for name in distinct:
        parts = name.split("\\")
        shortened[name] = name
        for start in range(len(parts) - 1, 0, -1):
            ending = "\\".join(parts[start:])
            if sum(other.lower().endswith("\\" + ending.lower()) for other in distinct) == 1:
                shortened[name] = ending
                break
    return shortened


def _worst_text(worst: pd.DataFrame) -> str:
    """The worst items as a text table with each item's short name, the
    shortest ending that no other item of its condition has (the condition
    stands beside it), then the short names with the items' whole names."""
    short = {}
    for condition, names in worst.groupby("condition", sort=False)["name"]:
        short.update({(condition, name): ending for name, ending in short_names(list(names)).items()})
    endings = [short[(condition, name)] for condition, name in zip(worst["condition"], worst["name"])]
    shown = worst.assign(name=endings).rename(columns={"name": "item"})
    values = {"a_db": _decimals, "b_db": _decimals, "difference_db": _signed}
    text = to_text(shown, values)
    listed = [f"  {condition}  {ending}  {name}" for (condition, name), ending in short.items() if ending != name]
    return text + ("\nitems:\n" + "\n".join(listed) + "\n" if listed else "")


def compare_command(arguments: argparse.Namespace) -> int:
    if not arguments.fail_if_worse:
        given = [option for option, value in (("--margin", arguments.margin), ("--alpha", arguments.alpha))
                 if value is not None]
        if given:
            arguments.usage_error(f"{' and '.join(given)}: options of --fail-if-worse")
    labels = labels_of([arguments.a, arguments.b])
    a, b = read_run(arguments.a, labels[0]), read_run(arguments.b, labels[1])
    notes_of(a)
    notes_of(b)
    comparison = compare(a, b, allow_different_inputs=arguments.allow_different_inputs)
    _left_out_notes(comparison)
    unchecked_notes(comparison)
    if arguments.worst:
        worst = worst_items(comparison, arguments.worst)
        if arguments.format == "text":
            sys.stdout.write(_worst_text(worst))
        else:
            sys.stdout.write(write(worst, arguments.format))
    elif arguments.format == "text":
        sys.stdout.write(_comparison_text(comparison))
    else:
        sys.stdout.write(write(comparison.table, arguments.format))
    sys.stdout.flush()
    if not arguments.fail_if_worse:
        return 0
    refused = False
    if not arguments.allow_incomplete:
        unfinished = [f"{run.path} {run.status}" for run in (a, b) if run.status != "complete"]
        left_out = len(comparison.only_in_a) + len(comparison.only_in_b)
        if unfinished or left_out:
            why = unfinished + ([f"{left_out} items left out"] if left_out else [])
            note(f"cannot tell whether {b.path} is worse: {'; '.join(why)} (--allow-incomplete compares what there is)")
            refused = True
    if comparison.unchecked and not arguments.allow_unchecked_inputs:
        alone = comparison.unchecked
        note(f"cannot tell whether {b.path} is worse: its inputs cannot be checked against those of {a.path} "
              f"({_paths(alone)} {'has no run record' if len(alone) == 1 else 'have no run records'}) "
              "(--allow-unchecked-inputs judges them anyway)")
        refused = True
    if refused:
        return 1
    return _gate(arguments, comparison)
