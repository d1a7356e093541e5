"""The charts of the report page, as inline SVG drawn with matplotlib: the
trade-off of SNRI against NPLR per condition and group with the 95%
intervals, the paired differences against the first run, and the
distribution of the per-item values per condition with every outlier
named."""

from __future__ import annotations

import functools
import html
import io
import math
import re
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, TypeVar

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
from matplotlib import cbook  # noqa: E402

from . import conditions  # noqa: E402
from .comparison import Comparison  # noqa: E402
from .conditions import set_label_lines, set_title  # noqa: E402
from .reading import DSN  # noqa: E402
from .runs import Run  # noqa: E402

if TYPE_CHECKING:
    from .sweep_report import SweepPoint

# The measures drawn: the two the report leads with and the speech level's
# change; the classes' SNRI are in the tables.
_CHART_MEASURES = ["SNRI", "NPLR", DSN]
_EXPLAINED = {
    "SNRI": "higher is better",
    "NPLR": "lower is better",
    DSN: "closer to 0 is better",
}
# Points: tick labels and legends (10 pt is over 10 px on the page).
_TEXT_PT = 10

# Inches: wide enough for thirteen sets with their labels at 10 pt.
_FIGURE_WIDTH_IN = 13.0
_ROW_HEIGHT_IN = 2.6
_LABEL_HEIGHT_IN = 1.1
# x positions: the ten conditions, a gap, then the three groups.
_GROUP_GAP = 0.6


_Chart = TypeVar("_Chart", bound=Callable[..., str])


def _plain_text(chart: _Chart) -> _Chart:
    """Draws the chart with every text as it is written: a run's label, a
    report's file name or an item's name may hold '$' (cost $5, R$x$.txt),
    which the chart library would otherwise read as mathematics."""

    @functools.wraps(chart)
    def drawn(*arguments, **options):
        with matplotlib.rc_context({"text.parse_math": False}):
            return chart(*arguments, **options)

    return drawn  # type: ignore[return-value]


def _positions() -> List[float]:
    return [index + (_GROUP_GAP if name not in conditions.condition_names() else 0.0)
            for index, name in enumerate(conditions.set_names())]


def _tick_label(name: str) -> str:
    """A set's name and, below it, its noise, SNR, level and mode (1a, car,
    6dB, -26dBov, 12.2) or a group's conditions."""
    lines = set_label_lines(name)
    if name in conditions.condition_names():
        kind, snr, level, mode = lines[1:]
        return "\n".join([name, kind.split()[0].lower(), snr.lstrip("@"), level, mode.replace("AMR", "")])
    members = conditions.group_conditions()[name]
    return "\n".join([name, f"{members[0]}-{members[-1]}"])


def _set_axis(axis, names: Sequence[str], positions: Sequence[float]) -> None:
    axis.set_xticks(list(positions))
    axis.set_xticklabels([_tick_label(name) for name in names], fontsize=_TEXT_PT)
    axis.tick_params(axis="y", labelsize=_TEXT_PT)


def _legend_outside(axis) -> None:
    """The legend to the right of the data, never over it."""
    axis.legend(fontsize=_TEXT_PT, loc="upper left", bbox_to_anchor=(1.005, 1.0), borderaxespad=0.0)


def svg(figure, salt: str, titles: Optional[Dict[str, str]] = None) -> str:
    """The figure as an <svg> element, text kept as text so that it can be
    found and selected, ids unique on the page; each artist whose gid is a
    key of `titles` gets that <title> (shown on hover)."""
    buffer = io.StringIO()
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": salt}):
        figure.savefig(buffer, format="svg", metadata={"Date": None}, bbox_inches="tight")
    plt.close(figure)
    text = buffer.getvalue()
    text = text[text.index("<svg") :]
    if titles:
        named = titles

        def titled(match: "re.Match[str]") -> str:
            title = named.get(match.group(1))
            return match.group(0) if title is None else f"{match.group(0)}<title>{html.escape(title)}</title>"

        text = re.sub(r'<g id="([^"]+)">', titled, text)
    return text


def _new_figure(rows: int):
    height = rows * _ROW_HEIGHT_IN + _LABEL_HEIGHT_IN
    figure, axes = plt.subplots(rows, 1, figsize=(_FIGURE_WIDTH_IN, height), sharex=True, squeeze=False)
    return figure, [row[0] for row in axes]


def _offsets(count: int, spread: float = 0.6) -> List[float]:
    if count == 1:
        return [0.0]
    return [-spread / 2 + spread * index / (count - 1) for index in range(count)]


# Label placement: a label's box in points from its text (an estimate of the
# font's width), and the rings of places tried around its marker.
_CHAR_WIDTH_EM = 0.62
_MARKER_HALF_PT = 3.5
_LABEL_RINGS = 7


def label_offsets(anchors: Sequence[Tuple[float, float]], sizes: Sequence[Tuple[float, float]]) -> List[Tuple[float, float]]:
    """Where to put each label (the lower left corner of its box, in points
    from its anchor) so that no two boxes overlap and none covers a marker:
    per label in turn the first free place on rings further and further out
    (right, left, above, below its marker), else the outermost place to its
    right. `anchors` are the markers in points, `sizes` the boxes' (width,
    height)."""
    def overlaps(a, b) -> bool:
        return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]

    markers = [(x - _MARKER_HALF_PT, y - _MARKER_HALF_PT, x + _MARKER_HALF_PT, y + _MARKER_HALF_PT) for x, y in anchors]
    placed: List[Tuple[float, float, float, float]] = []
    offsets = []
    for index, ((x, y), (width, height)) in enumerate(zip(anchors, sizes)):
        chosen = None
        for ring in range(_LABEL_RINGS):
            gap = 4.0 + 7.0 * ring
            for dx, dy in ((gap, 1.0), (gap, -height - 1.0), (-gap - width, 1.0), (-gap - width, -height - 1.0),
                           (-width / 2, gap), (-width / 2, -gap - height)):
                box = (x + dx, y + dy, x + dx + width, y + dy + height)
                if any(overlaps(box, other) for other in placed) or any(
                        overlaps(box, marker) for other, marker in enumerate(markers) if other != index):
                    continue
                chosen = (dx, dy)
                break
            if chosen:
                break
        if chosen is None:
            chosen = (4.0 + 7.0 * (_LABEL_RINGS - 1), 1.0)
        offsets.append(chosen)
        placed.append((x + chosen[0], y + chosen[1], x + chosen[0] + width, y + chosen[1] + height))
    return offsets


def _place_labels(figure, labels: Sequence[Tuple[Any, float, float, str, str]], fontsize: float) -> None:
    """Annotates each (axis, x, y, text, colour) where label_offsets puts it,
    in the figure's final layout; a label away from its marker gets a thin
    leader line."""
    scale = 72.0 / figure.dpi
    anchors = []
    for axis, x, y, _, _ in labels:
        px, py = axis.transData.transform((x, y))
        anchors.append((px * scale, py * scale))
    sizes = [(_CHAR_WIDTH_EM * fontsize * len(text), fontsize) for _, _, _, text, _ in labels]
    for (axis, x, y, text, colour), (dx, dy) in zip(labels, label_offsets(anchors, sizes)):
        far = abs(dx) > 12 or abs(dy) > 12
        axis.annotate(text, (x, y), xytext=(dx, dy), textcoords="offset points", fontsize=fontsize, color=colour,
                      ha="left", va="bottom", annotation_clip=False,
                      arrowprops={"arrowstyle": "-", "color": colour, "linewidth": 0.4, "shrinkA": 0,
                                  "shrinkB": 2} if far else None)


def _axis_title(measure: str, what: str) -> str:
    return f"{measure}: {what} (dB; {_EXPLAINED[measure]})"


@_plain_text
def tradeoff_chart(runs: Sequence[Run]) -> str:
    """SNRI against NPLR: per condition (left) and group (right) the two
    means of each run with their 95% intervals, one marker per run; the
    diagonal is DSN = 0 (speech level unchanged), points below it lower the
    speech level."""
    figure, axes = plt.subplots(1, 2, figsize=(_FIGURE_WIDTH_IN, 5.2), gridspec_kw={"width_ratios": [3, 2]})
    labels = []
    for axis, names, title in ((axes[0], conditions.condition_names(), "per condition"), (axes[1], conditions.group_names(), "per group")):
        low, high = math.inf, -math.inf
        for run_index, run in enumerate(runs):
            summary = run.summary.set_index(["group", "measure"])
            first = True
            for name in names:
                snri, nplr = summary.loc[(name, "SNRI")], summary.loc[(name, "NPLR")]
                if math.isnan(snri["mean_db"]) or math.isnan(nplr["mean_db"]):
                    continue
                x, y = nplr["mean_db"], snri["mean_db"]
                axis.errorbar([x], [y], xerr=[nplr["ci_half_width_db"]], yerr=[snri["ci_half_width_db"]],
                              fmt="o", markersize=5, capsize=2, linewidth=0.8, color=f"C{run_index}",
                              label=run.label if first else None)
                labels.append((axis, x, y, name, f"C{run_index}"))
                first = False
                low, high = min(low, x, -y), max(high, x, -y)
        if low <= high:
            span = [low - 1.0, high + 1.0]
            axis.plot(span, [-v for v in span], linestyle="--", color="#888", linewidth=0.8, label="DSN = 0")
        axis.set_xlabel("NPLR (dB; lower: more noise removed)", fontsize=_TEXT_PT)
        axis.set_ylabel("SNRI (dB; higher is better)", fontsize=_TEXT_PT)
        axis.set_title(f"SNRI against NPLR {title}: means and 95% intervals", fontsize=_TEXT_PT, loc="left")
        axis.tick_params(labelsize=_TEXT_PT)
        axis.grid(linewidth=0.3)
    _legend_outside(axes[1])
    figure.tight_layout()
    _place_labels(figure, labels, _TEXT_PT)
    return svg(figure, "korvidal-tradeoff")


@_plain_text
def distribution_chart(runs: Sequence[Run]) -> str:
    """Per condition, the distribution of the per-item values of SNRI, NPLR
    and DSN (box: quartiles, whiskers: 1.5 times the interquartile range),
    the runs side by side; each item outside the whiskers is a point that
    names it."""
    figure, axes = _new_figure(len(_CHART_MEASURES))
    positions = list(range(len(conditions.condition_names())))
    width = 0.7 / len(runs)
    offsets = _offsets(len(runs), 0.7 - width) if len(runs) > 1 else [0.0]
    titles: Dict[str, str] = {}
    for axis, measure in zip(axes, _CHART_MEASURES):
        for run_index, run in enumerate(runs):
            colour = f"C{run_index}"
            for position, name in zip(positions, conditions.condition_names()):
                items = run.items.loc[run.items["condition"] == name, ["name", measure]].dropna()
                if items.empty:
                    continue
                x = position + offsets[run_index]
                stats = cbook.boxplot_stats(items[measure].to_numpy())[0]
                axis.bxp([stats], positions=[x], widths=width * 0.9, showfliers=False, patch_artist=True,
                         boxprops={"facecolor": colour, "alpha": 0.35, "edgecolor": colour},
                         medianprops={"color": colour}, whiskerprops={"color": colour},
                         capprops={"color": colour}, manage_ticks=False)
                outside = items[(items[measure] < stats["whislo"]) | (items[measure] > stats["whishi"])]
                for row in outside.itertuples(index=False):
                    gid = f"item-{len(titles) + 1}"
                    value = getattr(row, measure)
                    axis.plot([x], [value], "o", markersize=3, markerfacecolor="none", markeredgecolor=colour,
                              gid=gid)
                    titles[gid] = f"{row.name} ({name}, {run.label}): {measure} {value:.2f} dB"
            axis.plot([], [], color=colour, linewidth=6, alpha=0.5, label=run.label)
        axis.set_ylabel(f"{measure} (dB)", fontsize=_TEXT_PT)
        axis.set_title(_axis_title(measure, "items per condition; hover a point for its item"),
                       fontsize=_TEXT_PT, loc="left")
        axis.grid(axis="y", linewidth=0.3)
        _legend_outside(axis)
    _set_axis(axes[-1], conditions.condition_names(), positions)
    return svg(figure, "korvidal-distribution", titles)


@_plain_text
def differences_chart(comparisons: Sequence[Comparison]) -> str:
    """Per condition and group, the mean paired difference of SNRI, NPLR
    and DSN (of |DSN|: negative when B moves the speech level less) with its
    95% interval, each later run against the first."""
    figure, axes = _new_figure(len(_CHART_MEASURES))
    positions = _positions()
    offsets = _offsets(len(comparisons), 0.4)
    for axis, measure in zip(axes, _CHART_MEASURES):
        for index, comparison in enumerate(comparisons):
            table = comparison.table[comparison.table["measure"] == measure].set_index("group")
            xs, ys, low_errors, high_errors = [], [], [], []
            for position, name in zip(positions, conditions.set_names()):
                row = table.loc[name]
                if math.isnan(row["mean_difference_db"]):
                    continue
                mean = row["mean_difference_db"]
                xs.append(position + offsets[index])
                ys.append(mean)
                low_errors.append(0.0 if math.isnan(row["ci_low_db"]) else mean - row["ci_low_db"])
                high_errors.append(0.0 if math.isnan(row["ci_high_db"]) else row["ci_high_db"] - mean)
            axis.errorbar(xs, ys, yerr=[low_errors, high_errors], fmt="s", markersize=4, capsize=3, linewidth=1,
                          color=f"C{index + 1}", label=f"{comparison.b.label} - {comparison.a.label}")
        axis.axhline(0.0, color="#555", linewidth=0.8)
        shown = "|DSN|" if measure == DSN else measure
        better = "lower is better" if measure != "SNRI" else "higher is better"
        axis.set_ylabel(f"{shown}, B - A (dB)", fontsize=_TEXT_PT)
        axis.set_title(f"{shown}: paired difference B - A and its 95% interval (dB; {better})",
                       fontsize=_TEXT_PT, loc="left")
        axis.grid(axis="y", linewidth=0.3)
        _legend_outside(axis)
    _set_axis(axes[-1], conditions.set_names(), positions)
    return svg(figure, "korvidal-differences")


@_plain_text
def sweep_tradeoff_chart(points: Sequence[SweepPoint], fronts: Dict[str, List[str]]) -> str:
    """A sweep's SNRI against NPLR per group: a marker per point with its
    95% intervals on both axes, the Pareto front (`fronts`: each group's
    points on it) joined and filled, every marker named (its label beside
    it, its name as the SVG title)."""
    groups = conditions.group_names()
    figure, axes = plt.subplots(1, len(groups), figsize=(11.0, 4.2), squeeze=False)
    labels = []
    for axis, group in zip(axes[0], groups):
        front = fronts[group]
        for index, point in enumerate(points):
            if not point.figures:
                continue
            snri, nplr = point.figures[group]["SNRI"], point.figures[group]["NPLR"]
            if math.isnan(snri["mean_db"]) or math.isnan(nplr["mean_db"]):
                continue
            on_front = point.name in front
            container = axis.errorbar(
                [nplr["mean_db"]], [snri["mean_db"]], xerr=[nplr["ci_half_width_db"]],
                yerr=[snri["ci_half_width_db"]], fmt="o", markersize=6, capsize=2, linewidth=0.8,
                color="C3" if on_front else "C0", markerfacecolor="C3" if on_front else "white",
            )
            marker = f"marker-{group}-{index}"
            for artist in [container.lines[0], *container.lines[1], *container.lines[2]]:
                artist.set_gid(marker)
            labels.append((axis, nplr["mean_db"], snri["mean_db"], point.name, "black"))
        shown = sorted((p for p in points if p.name in front), key=lambda p: p.figures[group]["NPLR"]["mean_db"])
        if len(shown) > 1:
            axis.plot([p.figures[group]["NPLR"]["mean_db"] for p in shown],
                      [p.figures[group]["SNRI"]["mean_db"] for p in shown], color="C3", linewidth=0.8,
                      linestyle="--", gid=f"front-{group}")
        axis.set_title(f"{group}: {set_title(group)}", fontsize=7, loc="left")
        axis.set_xlabel("NPLR (dB, lower removes more noise)", fontsize=7)
        axis.set_ylabel("SNRI (dB, higher is better)", fontsize=7)
        axis.tick_params(labelsize=6)
        axis.grid(linewidth=0.3)
    figure.tight_layout()
    _place_labels(figure, labels, 5.5)
    text = svg(figure, "korvidal-sweep")
    names = {f"marker-{group}-{index}": point.name for group in groups for index, point in enumerate(points)}
    front_titles = {f"front-{group}": f"Pareto front of {group}" for group in groups}

    def titled(match: "re.Match[str]") -> str:
        gid = match.group(1)
        base = gid.split("_")[0]
        name = names.get(base) or front_titles.get(base)
        title = f"<title>{html.escape(name)}</title>" if name else ""
        return f'{match.group(0)}{title}'

    return re.sub(r'<g id="([^"]+)"[^>]*>', titled, text)
