"""The report page: one self-contained HTML file (no network, no scripts) with
the summary tables of one or more runs and charts as inline SVG drawn with
matplotlib: means with their 95% intervals per condition and group, the
distribution of the per-item values per condition, and with two runs or more
the paired differences against the first run."""

from __future__ import annotations

import html
import io
import math
from typing import List, Optional, Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

from .comparison import Comparison, compare  # noqa: E402
from .conditions import CONDITIONS, MEASURES, SETS, higher_is_better, set_label_lines, set_title  # noqa: E402
from .runs import Run  # noqa: E402

# Inches: wide enough for thirteen sets with their four-line labels.
_FIGURE_WIDTH_IN = 11.0
_ROW_HEIGHT_IN = 2.1
_LABEL_HEIGHT_IN = 0.9
# x positions: the ten conditions, a gap, then the three groups.
_GROUP_GAP = 0.6

_STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1em; max-width: 1120px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; } h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; white-space: nowrap; }
th { background: #f0f0f0; } td.set, td.title, td.text, th.text { text-align: left; }
tr.group td { background: #f7f7f7; font-weight: bold; }
td.better { color: #106010; } td.worse { color: #a01010; }
p.note { color: #a05000; }
figure { margin: 1em 0 2em; } figcaption { font-weight: bold; margin-bottom: 0.3em; }
svg { max-width: 100%; height: auto; }
"""


def _positions() -> List[float]:
    return [index + (_GROUP_GAP if name not in CONDITIONS else 0.0) for index, name in enumerate(SETS)]


def _set_axis(axis, names: Sequence[str], positions: Sequence[float]) -> None:
    axis.set_xticks(list(positions))
    axis.set_xticklabels(["\n".join(set_label_lines(name)) for name in names], fontsize=5.5)


def _svg(figure, salt: str) -> str:
    """The figure as an <svg> element, text kept as text so that it can be
    found and selected, ids unique on the page."""
    buffer = io.StringIO()
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": salt}):
        figure.savefig(buffer, format="svg", metadata={"Date": None}, bbox_inches="tight")
    plt.close(figure)
    text = buffer.getvalue()
    return text[text.index("<svg") :]


def _new_figure(rows: int):
    height = rows * _ROW_HEIGHT_IN + _LABEL_HEIGHT_IN
    figure, axes = plt.subplots(rows, 1, figsize=(_FIGURE_WIDTH_IN, height), sharex=True, squeeze=False)
    return figure, [row[0] for row in axes]


def _offsets(count: int, spread: float = 0.6) -> List[float]:
    if count == 1:
        return [0.0]
    return [-spread / 2 + spread * index / (count - 1) for index in range(count)]


def means_chart(runs: Sequence[Run]) -> str:
    """Per condition and group, each measure's mean with its 95% interval,
    the runs side by side."""
    figure, axes = _new_figure(len(MEASURES))
    positions = _positions()
    offsets = _offsets(len(runs), 0.5)
    for axis, measure in zip(axes, MEASURES):
        for run_index, run in enumerate(runs):
            summary = run.summary[run.summary["measure"] == measure].set_index("group")
            xs, ys, errors = [], [], []
            for position, name in zip(positions, SETS):
                row = summary.loc[name]
                if math.isnan(row["mean_db"]):
                    continue
                xs.append(position + offsets[run_index])
                ys.append(row["mean_db"])
                errors.append(row["ci_half_width_db"])
            axis.errorbar(xs, ys, yerr=errors, fmt="o", markersize=4, capsize=3, linewidth=1, label=run.label,
                          color=f"C{run_index}")
        axis.axhline(0.0, color="#999", linewidth=0.6)
        axis.set_ylabel(f"{measure} (dB)")
        axis.set_title(f"{measure}: mean and 95% confidence interval (dB)", fontsize=9, loc="left")
        axis.grid(axis="y", linewidth=0.3)
    axes[0].legend(fontsize=8, loc="best")
    _set_axis(axes[-1], SETS, positions)
    return _svg(figure, "korvidal-means")


def distribution_chart(runs: Sequence[Run]) -> str:
    """Per condition, the distribution of the per-item values of each
    measure (box: quartiles, whiskers: 1.5 times the interquartile range),
    the runs side by side."""
    figure, axes = _new_figure(len(MEASURES))
    positions = list(range(len(CONDITIONS)))
    width = 0.7 / len(runs)
    offsets = _offsets(len(runs), 0.7 - width) if len(runs) > 1 else [0.0]
    for axis, measure in zip(axes, MEASURES):
        for run_index, run in enumerate(runs):
            data, xs = [], []
            for position, name in zip(positions, CONDITIONS):
                values = run.items.loc[run.items["condition"] == name, measure].dropna().to_numpy()
                if len(values) == 0:
                    continue
                data.append(values)
                xs.append(position + offsets[run_index])
            if not data:
                continue
            colour = f"C{run_index}"
            axis.boxplot(
                data,
                positions=xs,
                widths=width * 0.9,
                manage_ticks=False,
                patch_artist=True,
                boxprops={"facecolor": colour, "alpha": 0.35, "edgecolor": colour},
                medianprops={"color": colour},
                whiskerprops={"color": colour},
                capprops={"color": colour},
                flierprops={"markeredgecolor": colour, "markersize": 2.5},
            )
            axis.plot([], [], color=colour, linewidth=6, alpha=0.5, label=run.label)
        axis.set_ylabel(f"{measure} (dB)")
        axis.set_title(f"{measure} of the items (dB)", fontsize=9, loc="left")
        axis.grid(axis="y", linewidth=0.3)
    axes[0].legend(fontsize=8, loc="best")
    _set_axis(axes[-1], CONDITIONS, positions)
    return _svg(figure, "korvidal-distribution")


def differences_chart(comparisons: Sequence[Comparison]) -> str:
    """Per condition and group, the mean paired difference of each measure
    with its 95% interval, each later run against the first."""
    figure, axes = _new_figure(len(MEASURES))
    positions = _positions()
    offsets = _offsets(len(comparisons), 0.4)
    for axis, measure in zip(axes, MEASURES):
        for index, comparison in enumerate(comparisons):
            table = comparison.table[comparison.table["measure"] == measure].set_index("group")
            xs, ys, low_errors, high_errors = [], [], [], []
            for position, name in zip(positions, SETS):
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
        better = "higher" if higher_is_better(measure) else "lower"
        axis.set_ylabel(f"{measure}, B - A (dB)")
        axis.set_title(f"{measure}: paired difference B - A and its 95% interval (dB; {better} is better)",
                       fontsize=9, loc="left")
        axis.grid(axis="y", linewidth=0.3)
    axes[0].legend(fontsize=8, loc="best")
    _set_axis(axes[-1], SETS, positions)
    return _svg(figure, "korvidal-differences")


def _mean_cell(mean: float, half_width: float) -> str:
    if math.isnan(mean):
        return "no value"
    return f"{mean:.2f} ± {half_width:.2f}"


def _summary_table(run: Run) -> str:
    head = "".join(f"<th>{m} (dB)</th>" for m in MEASURES)
    lines = [
        f'<table class="summary" data-run="{html.escape(run.label)}">',
        f'<tr><th class="text">Set</th><th class="text">Noise, level, mode</th><th>files</th><th>n (SNRI)</th>{head}</tr>',
    ]
    summary = run.summary.set_index(["group", "measure"])
    for name in SETS:
        cells = []
        for measure in MEASURES:
            row = summary.loc[(name, measure)]
            mean, half = row["mean_db"], row["ci_half_width_db"]
            cells.append(
                f'<td data-set="{name}" data-measure="{measure}">{html.escape(_mean_cell(mean, half))}</td>'
            )
        first = summary.loc[(name, MEASURES[0])]
        css = "group" if name not in CONDITIONS else "condition"
        lines.append(
            f'<tr class="{css}"><td class="set">{name}</td><td class="title">{html.escape(set_title(name))}</td>'
            f'<td>{first["files"]}</td><td>{first["n"]}</td>{"".join(cells)}</tr>'
        )
    lines.append("</table>")
    return "\n".join(lines)


def _signed(value: float) -> str:
    return "" if math.isnan(value) else f"{value:+.2f}"


def _comparison_table(comparison: Comparison) -> str:
    head = "".join(f"<th>{m}, B - A (dB)</th>" for m in MEASURES)
    lines = [
        f'<table class="comparison" data-a="{html.escape(comparison.a.label)}" '
        f'data-b="{html.escape(comparison.b.label)}">',
        f"<tr><th>Set</th><th>pairs (SNRI)</th>{head}</tr>",
    ]
    table = comparison.table.set_index(["group", "measure"])
    for name in SETS:
        cells = []
        for measure in MEASURES:
            row = table.loc[(name, measure)]
            verdict = row["verdict"]
            css = {"B better": "better", "B worse": "worse"}.get(verdict, "same")
            interval = ""
            if not math.isnan(row["ci_low_db"]):
                interval = f" [{_signed(row['ci_low_db'])}, {_signed(row['ci_high_db'])}]"
            text = f"{_signed(row['mean_difference_db'])}{interval}" if row["n"] else "no pairs"
            cells.append(
                f'<td class="{css}" data-set="{name}" data-measure="{measure}" title="{html.escape(verdict)}">'
                f"{html.escape(text)}<br>{html.escape(verdict)}</td>"
            )
        pairs = table.loc[(name, MEASURES[0]), "n"]
        css = "group" if name not in CONDITIONS else "condition"
        lines.append(f'<tr class="{css}"><td class="set">{name}</td><td>{pairs}</td>{"".join(cells)}</tr>')
    lines.append("</table>")
    return "\n".join(lines)


def _run_rows(runs: Sequence[Run]) -> str:
    lines = ['<table class="runs">',
             '<tr><th class="text">Run</th><th class="text">Read from</th><th class="text">Status</th><th>items</th></tr>']
    for run in runs:
        source = run.record_path if run.record_path else f"{run.report_path} (the report's two decimals)"
        status = run.status + (f": {run.message.strip()}" if run.message else "")
        lines.append(
            f'<tr><td class="text">{html.escape(run.label)}</td><td class="text">{html.escape(source)}</td>'
            f'<td class="text">{html.escape(status)}</td><td>{len(run.items)}</td></tr>'
        )
    lines.append("</table>")
    return "\n".join(lines)


def _figure(identifier: str, caption: str, svg: str) -> str:
    return f'<figure class="chart" id="{identifier}">\n<figcaption>{html.escape(caption)}</figcaption>\n{svg}\n</figure>'


def render_page(runs: Sequence[Run], comparisons: Optional[Sequence[Comparison]] = None) -> str:
    """The whole page for `runs` (one or more); with two runs or more, each
    later run is compared with the first (`comparisons`, made here when not
    given)."""
    if comparisons is None:
        comparisons = [compare(runs[0], run) for run in runs[1:]]
    labels = ", ".join(run.label for run in runs)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en">',
        "<head>",
        '<meta charset="utf-8">',
        f"<title>KORVIDAL results: {html.escape(labels)}</title>",
        f"<style>{_STYLE}</style>",
        "</head>",
        "<body>",
        "<h1>KORVIDAL results</h1>",
        '<section id="runs">',
        "<h2>Runs</h2>",
        _run_rows(runs),
    ]
    for run in runs:
        if run.status != "complete":
            parts.append(
                f'<p class="note">{html.escape(run.label)} did not complete ({html.escape(run.status)}): '
                f"its figures cover the {len(run.items)} items it evaluated.</p>"
            )
    parts += [
        "</section>",
        '<section id="summary">',
        "<h2>Summary per condition and group</h2>",
        "<p>Mean ± half-width of the 95% confidence interval over the items, in dB, as the report gives them. "
        "SNRI: signal-to-noise ratio improvement (higher is better); NPLR: noise power level reduction "
        "(lower is better).</p>",
        _figure("chart-means", "Mean and 95% confidence interval per condition and group (dB)", means_chart(runs)),
    ]
    for run in runs:
        parts += [f"<h3>{html.escape(run.label)}</h3>", _summary_table(run)]
    parts.append("</section>")
    if comparisons:
        parts += ['<section id="comparison">', "<h2>Paired comparison</h2>",
                  "<p>Mean of the per-item differences B - A over the items of both runs, with its 95% "
                  "Student t interval, in dB.</p>",
                  _figure("chart-differences", "Paired differences per condition and group (dB)",
                          differences_chart(comparisons))]
        for comparison in comparisons:
            parts += [f"<h3>A: {html.escape(comparison.a.label)}, B: {html.escape(comparison.b.label)}</h3>",
                      _comparison_table(comparison)]
            left_out = len(comparison.only_in_a) + len(comparison.only_in_b)
            if left_out:
                parts.append(f'<p class="note">{left_out} items are in one run only and left out of the pairs.</p>')
        parts.append("</section>")
    parts += ['<section id="distribution">', "<h2>Per-item values</h2>",
              _figure("chart-distribution", "Per-item values per condition (dB)", distribution_chart(runs))]
    parts += ["</section>", "</body>", "</html>", ""]
    return "\n".join(parts)
