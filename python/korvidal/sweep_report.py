"""The results of a sweep (korvidal-report sweep): one row per point with its
settings and, per group, SNRI, NPLR and DSN with their 95% intervals, and a
page with the trade-off between SNRI and NPLR, the Pareto front marked."""

from __future__ import annotations

import html
import math
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence

import pandas as pd

from . import conditions
from .files import read_json_object
from .reading import DSN, ResultsError
from .runs import Run, read_run
from .sweep.layout import Layout
from .tables import to_csv, to_markdown, to_text

SWEEP_MEASURES = ["SNRI", "NPLR", DSN]


@dataclass
class SweepPoint:
    name: str
    settings: Dict[str, str]
    state: str
    message: Optional[str]
    run: Optional[Run]
    figures: Dict[str, Dict[str, Dict[str, float]]]  # group -> measure -> mean_db, ci_half_width_db


def read_sweep_results(root: str) -> List[SweepPoint]:
    """The points of a sweep folder in the order of its sweep file, with the
    figures of those that are done."""
    layout = Layout(root, as_named=True)
    summary_path = layout.summary
    summary = read_json_object(summary_path)
    if summary is None or not isinstance(summary.get("points"), list):
        raise ResultsError(f"{summary_path}: not the summary of a sweep (korvidal-sweep run writes it)")
    points = []
    for entry in summary["points"]:
        name = str(entry.get("name"))
        run = None
        figures: Dict[str, Dict[str, Dict[str, float]]] = {}
        if entry.get("state") == "done":
            run = read_run(layout.results(name), name)
            table = run.summary  # the report's measures and DSN (SNRI + NPLR per item)
            for group in conditions.group_names():
                figures[group] = {}
                for measure in SWEEP_MEASURES:
                    row = table[(table["group"] == group) & (table["measure"] == measure)].iloc[0]
                    figures[group][measure] = {"mean_db": float(row["mean_db"]),
                                               "ci_half_width_db": float(row["ci_half_width_db"])}
        points.append(SweepPoint(name, dict(entry.get("settings") or {}), str(entry.get("state")),
                                 entry.get("message"), run, figures))
    return points


def pareto_front(points: Sequence[SweepPoint], group: str) -> List[str]:
    """The points of `group` that no other point beats on both measures
    (SNRI at least as high and NPLR at least as low, one of them strictly)."""
    done = [p for p in points if p.figures and not math.isnan(p.figures[group]["SNRI"]["mean_db"])
            and not math.isnan(p.figures[group]["NPLR"]["mean_db"])]
    front = []
    for point in done:
        snri, nplr = point.figures[group]["SNRI"]["mean_db"], point.figures[group]["NPLR"]["mean_db"]
        beaten = any(
            o.figures[group]["SNRI"]["mean_db"] >= snri and o.figures[group]["NPLR"]["mean_db"] <= nplr
            and (o.figures[group]["SNRI"]["mean_db"] > snri or o.figures[group]["NPLR"]["mean_db"] < nplr)
            for o in done if o is not point
        )
        if not beaten:
            front.append(point.name)
    return front


def _varied(points: Sequence[SweepPoint]) -> List[str]:
    """The settings that differ between points, in the order they appear."""
    names: List[str] = []
    for point in points:
        names += [name for name in point.settings if name not in names]
    return [n for n in names if len({p.settings.get(n) for p in points}) > 1] or names


def sweep_table(points: Sequence[SweepPoint]) -> pd.DataFrame:
    """One row per point: point, state, the settings that vary, the
    suppressor's identity as the point's record holds it ("sha256" and 12 hex
    digits; empty when it does not), then per group and measure the mean and
    the 95% half-width (dB), and the groups whose Pareto front the point is
    on."""
    settings = _varied(points)
    fronts = {group: set(pareto_front(points, group)) for group in conditions.group_names()}
    rows = []
    for point in points:
        row: Dict[str, Any] = {"point": point.name, "state": point.state}
        row.update({name: point.settings.get(name, "") for name in settings})
        suppressor = point.run.suppressor if point.run is not None else None
        row["suppressor"] = suppressor.identity or "" if suppressor is not None else ""
        for group in conditions.group_names():
            for measure in SWEEP_MEASURES:
                figure = point.figures.get(group, {}).get(measure, {})
                row[f"{group}_{measure}_db"] = figure.get("mean_db", math.nan)
                row[f"{group}_{measure}_ci_db"] = figure.get("ci_half_width_db", math.nan)
        row["pareto"] = ",".join(group for group in conditions.group_names() if point.name in fronts[group])
        rows.append(row)
    return pd.DataFrame(rows)


def _mean_cell(mean: float, half: float) -> str:
    return "" if math.isnan(mean) else f"{mean:.2f} ± {half:.2f}"


def _shown(table: pd.DataFrame) -> pd.DataFrame:
    """The table with each mean and half-width in one cell, two decimals."""
    shown = table[[c for c in table.columns if not c.endswith("_db")]].copy()
    for group in conditions.group_names():
        for measure in SWEEP_MEASURES:
            shown[f"{group} {measure} (dB)"] = [
                _mean_cell(m, h) for m, h in zip(table[f"{group}_{measure}_db"], table[f"{group}_{measure}_ci_db"])
            ]
    return shown[[c for c in shown.columns if c != "pareto"] + ["pareto"]]


def format_table(points: Sequence[SweepPoint], output_format: str) -> str:
    table = sweep_table(points)
    if output_format == "csv":
        return to_csv(table)
    shown = _shown(table)
    if output_format == "markdown":
        return to_markdown(shown)
    return to_text(shown)


# ---------------------------------------------------------------- the page


def render_sweep_page(points: Sequence[SweepPoint], root: str) -> str:
    from .charts import sweep_tradeoff_chart  # matplotlib only where a page is drawn
    from .page import STYLE

    done = sum(p.state == "done" for p in points)
    table = _shown(sweep_table(points))
    head = "".join(f"<th>{html.escape(column)}</th>" for column in table.columns)
    rows = []
    for record in table.to_dict("records"):
        cells = "".join(f"<td>{html.escape(str(value))}</td>" for value in record.values())
        rows.append(f'<tr data-point="{html.escape(record["point"])}">{cells}</tr>')
    notes = [f'<p class="note">{html.escape(p.name)}: {html.escape(p.state)}'
             f'{": " + html.escape(p.message) if p.message else ""}</p>' for p in points if p.state != "done"]
    parts = [
        "<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
        f"<title>KORVIDAL sweep: {html.escape(root)}</title>", f"<style>{STYLE}</style>", "</head>", "<body>",
        "<h1>KORVIDAL sweep</h1>",
        f"<p>{html.escape(root)}: {done} of {len(points)} points done.</p>", *notes,
        '<section id="tradeoff">', "<h2>Trade-off</h2>",
        "<p>Per group, each point's mean SNRI against its mean NPLR with their 95% confidence intervals (dB); "
        "filled red markers joined by the dashed line are the Pareto front (no other point has a higher SNRI "
        "and a lower NPLR).</p>",
        '<figure class="chart" id="chart-tradeoff"><figcaption>SNRI against NPLR per group (dB)</figcaption>',
        sweep_tradeoff_chart(points, {group: pareto_front(points, group) for group in conditions.group_names()}),
        "</figure>", "</section>",
        '<section id="points">', "<h2>Points</h2>",
        "<p>Mean ± half-width of the 95% confidence interval over the items, in dB. "
        "DSN = SNRI + NPLR per item.</p>",
        f'<table class="sweep"><tr>{head}</tr>', *rows, "</table>", "</section>", "</body>", "</html>", "",
    ]
    return "\n".join(parts)


def sweep_command(root: str, output_format: str, page: Optional[str]) -> str:
    """What korvidal-report sweep prints; writes the page when asked."""
    points = read_sweep_results(root)
    if page:
        text = render_sweep_page(points, root)
        try:
            with open(page, "w", encoding="utf-8") as handle:
                handle.write(text)
        except OSError as error:
            raise ResultsError(f"{page}: cannot write the page: {error.strerror or error}") from None
    return format_table(points, output_format)
