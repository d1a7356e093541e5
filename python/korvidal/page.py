"""The report page: one HTML file (no network, no scripts) with the runs and
their settings, the summary tables of one or more runs and charts as inline
SVG drawn with matplotlib: the trade-off of SNRI against NPLR per condition
and group with the 95% intervals, with two runs or more the paired
differences against the first run, the distribution of the per-item values
per condition with every outlier named, the items with the largest
differences, and, when asked, the audio of the worst items (in a folder
beside the page)."""

from __future__ import annotations

import html
import math
import urllib.parse
from typing import List, Optional, Sequence

from . import conditions
from .charts import differences_chart, distribution_chart, tradeoff_chart
from .comparison import B_WORSE, Comparison, compare, worst_items
from .conditions import set_title
from .listening import SPECTROGRAM_DB, SPECTROGRAM_SCALE, Listening
from .reading import DSN
from .runs import Run
from .statistics import all_measures, worst_of_run

# The page's style sheet, shared with the sweep's page.
STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1em; max-width: 1120px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; } h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; white-space: nowrap; }
th { background: #f0f0f0; } td.set, td.title, td.text, th.text { text-align: left; }
td.title, td.text { white-space: normal; } td.title { min-width: 12em; } td.chain { font-size: 0.9em; }
div.wide { overflow-x: auto; }
table.comparison td, table.comparison th, table.sweep th { white-space: normal; }
table.comparison td { min-width: 6em; } span.value { white-space: nowrap; }
table.sweep th { overflow-wrap: anywhere; min-width: 4.5em; }
body:has(table.sweep) { max-width: 1360px; }
tr.group td { background: #f7f7f7; font-weight: bold; }
td.better { color: #106010; } td.worse { color: #a01010; }
p.note { color: #a05000; }
figure { margin: 1em 0 2em; } figcaption { font-weight: bold; margin-bottom: 0.3em; }
svg { max-width: 100%; height: auto; }
details { margin: 0.4em 0; } summary { cursor: pointer; }
div.item { border-top: 1px solid #ccc; padding: 0.5em 0; }
div.players { display: grid; grid-template-columns: repeat(4, 1fr); gap: 0.5em; }
div.player { font-size: 0.85em; min-width: 0; } div.player img, div.player audio { width: 100%; display: block; }
p.problem { color: #a01010; overflow-wrap: anywhere; }
p.unchecked { color: #a05000; font-size: 0.9em; overflow-wrap: anywhere; }
p.same { color: #555; font-style: italic; }
a.large { display: none; }
a.large:target { display: flex; position: fixed; inset: 0; background: rgba(0, 0, 0, 0.8); z-index: 10;
                 align-items: center; justify-content: center; flex-direction: column; color: #fff; }
a.large:target img { max-width: 95vw; max-height: 85vh; width: auto; }
a.large span { margin-top: 0.5em; white-space: nowrap; } a.large:target { text-decoration: none; }
div.frames { display: grid; grid-template-columns: repeat(2, 1fr); gap: 0.5em; margin-top: 0.5em; }
div.frames img { width: 100%; display: block; }
span.scale img { width: 12em; height: 0.8em; vertical-align: middle; margin: 0 0.3em; }
"""

def _mean_cell(mean: float, half_width: float) -> str:
    if math.isnan(mean):
        return "no value"
    return f"{mean:.2f} ± {half_width:.2f}"


def _summary_table(run: Run) -> str:
    head = "".join(f"<th>{m} (dB)</th>" for m in all_measures())
    lines = [
        f'<table class="summary" data-run="{html.escape(run.label)}">',
        f'<tr><th class="text">Set</th><th class="text">Noise, level, mode</th><th>files</th><th>n (SNRI)</th>{head}</tr>',
    ]
    summary = run.summary.set_index(["group", "measure"])
    for name in conditions.set_names():
        cells = []
        for measure in all_measures():
            row = summary.loc[(name, measure)]
            mean, half = row["mean_db"], row["ci_half_width_db"]
            cells.append(
                f'<td data-set="{name}" data-measure="{measure}">{html.escape(_mean_cell(mean, half))}</td>'
            )
        first = summary.loc[(name, conditions.measures()[0])]
        css = "group" if name not in conditions.condition_names() else "condition"
        lines.append(
            f'<tr class="{css}"><td class="set">{name}</td><td class="title">{html.escape(set_title(name))}</td>'
            f'<td>{first["files"]}</td><td>{first["n"]}</td>{"".join(cells)}</tr>'
        )
    lines.append("</table>")
    return "\n".join(lines)


def _signed(value: float) -> str:
    return "" if math.isnan(value) else f"{value:+.2f}"


def _comparison_table(comparison: Comparison) -> str:
    head = "".join(f"<th>{'|DSN|' if m == DSN else m}, B - A (dB)</th>" for m in all_measures())
    lines = [
        f'<table class="comparison" data-a="{html.escape(comparison.a.label)}" '
        f'data-b="{html.escape(comparison.b.label)}">',
        f"<tr><th>Set</th><th>pairs (SNRI)</th>{head}</tr>",
    ]
    table = comparison.table.set_index(["group", "measure"])
    for name in conditions.set_names():
        cells = []
        for measure in all_measures():
            row = table.loc[(name, measure)]
            verdict = row["verdict"]
            css = {"B better": "better", "B worse": "worse"}.get(verdict, "same")
            interval = ""
            if not math.isnan(row["ci_low_db"]):
                interval = f" [{_signed(row['ci_low_db'])}, {_signed(row['ci_high_db'])}]"
            if row["n"]:
                text = f'<span class="value">{html.escape(_signed(row["mean_difference_db"]))}</span>'
                if interval:
                    text += f' <span class="value">{html.escape(interval.strip())}</span>'
            else:
                text = "no pairs"
            cells.append(
                f'<td class="{css}" data-set="{name}" data-measure="{measure}" title="{html.escape(verdict)}">'
                f"{text}<br>{html.escape(verdict)}</td>"
            )
        pairs = table.loc[(name, conditions.measures()[0]), "n"]
        css = "group" if name not in conditions.condition_names() else "condition"
        lines.append(f'<tr class="{css}"><td class="set">{name}</td><td>{pairs}</td>{"".join(cells)}</tr>')
    lines.append("</table>")
    return "\n".join(lines)


def _chain(run: Run) -> List[str]:
    """Each codec program of the run with the first 12 digits of its SHA-256."""
    if run.record is None or not run.record.codec_programs:
        return []
    parts = []
    for program in run.record.codec_programs:
        name = str(program.get("name", "")).split("\\")[-1]
        digest = program.get("sha256")
        parts.append(f"{name} {digest[:12] if isinstance(digest, str) else 'missing'}")
    return parts


def _run_rows(runs: Sequence[Run]) -> str:
    lines = ['<table class="runs">',
             '<tr><th class="text">Run</th><th class="text">Read from</th><th class="text">Suppressor and settings</th>'
             '<th class="text">Codec chain (SHA-256)</th><th class="text">Status</th><th>items</th></tr>']
    for run in runs:
        source = run.record_path if run.record_path else f"{run.report_path} (the report's two decimals)"
        status = run.status + (f": {run.message.strip()}" if run.message else "")
        lines.append(
            f'<tr><td class="text">{html.escape(run.label)}</td><td class="text">{html.escape(source)}</td>'
            f'<td class="text">{html.escape(run.suppressor_text())}</td>'
            f'<td class="text chain">{"<br>".join(html.escape(part) for part in _chain(run))}</td>'
            f'<td class="text">{html.escape(status)}</td><td>{len(run.items)}</td></tr>'
        )
    lines.append("</table>")
    return "\n".join(lines)


def _value(value: float) -> str:
    return "nan" if math.isnan(value) else f"{value:.2f}"


def _worst_pairs_tables(comparison: Comparison, count: int) -> str:
    """Per group, the items with the largest paired differences of each
    measure, both ways, in a fold of their own."""
    worst = worst_items(comparison, count)
    parts = []
    for group in conditions.group_names():
        rows = worst[worst["group"] == group]
        lines = [f'<details class="worst" data-group="{group}"><summary>{group}: the {count} items with the largest '
                 f"differences per measure, each way</summary>",
                 '<table class="worst"><tr><th class="text">measure</th><th class="text">direction</th>'
                 '<th class="text">condition</th><th class="text">item</th><th>A (dB)</th><th>B (dB)</th>'
                 "<th>B - A (dB)</th></tr>"]
        for row in rows.itertuples(index=False):
            css = "worse" if row.direction == B_WORSE else "better"
            shown = "|DSN|" if row.measure == DSN else row.measure
            lines.append(f'<tr><td class="text">{shown}</td><td class="text {css}">{html.escape(row.direction)}</td>'
                         f'<td class="text">{row.condition}</td><td class="text">{html.escape(row.name)}</td>'
                         f"<td>{_value(row.a_db)}</td><td>{_value(row.b_db)}</td>"
                         f"<td>{_signed(row.difference_db)}</td></tr>")
        lines += ["</table>", "</details>"]
        parts.append("\n".join(lines))
    return "\n".join(parts)


def _worst_run_table(run: Run, count: int) -> str:
    worst = worst_of_run(run.items, count)
    lines = [f'<details class="worst-run" data-run="{html.escape(run.label)}"><summary>{html.escape(run.label)}: '
             f"per group the {count} items of lowest SNRI, highest NPLR and DSN farthest from 0</summary>",
             '<table class="worst-run"><tr><th class="text">group</th><th class="text">measure</th>'
             '<th class="text">condition</th><th class="text">item</th><th>value (dB)</th></tr>']
    for row in worst.itertuples(index=False):
        lines.append(f'<tr><td class="text">{row.group}</td><td class="text">{row.measure}</td>'
                     f'<td class="text">{row.condition}</td><td class="text">{html.escape(row.name)}</td>'
                     f"<td>{_value(row.value_db)}</td></tr>")
    lines += ["</table>", "</details>"]
    return "\n".join(lines)


def _scale(listening: Listening) -> str:
    picture = urllib.parse.quote(f"{listening.folder_name}/{SPECTROGRAM_SCALE}")
    low, high = SPECTROGRAM_DB
    return (f'<span class="scale">{low:g} dB<img src="{picture}" alt="colour scale of the spectrograms">'
            f"{high:g} dB</span>")


def _listening_section(listening: Listening) -> List[str]:
    parts = ['<section id="listening">', "<h2>Listening</h2>",
             f"<p>{html.escape(listening.how_chosen)} Each file is 8 kHz mono WAV aligned with the clean file "
             "(a decoded output from its sample 20 on), beside its spectrogram (0 to 4 kHz from the bottom up, "
             f"{_scale(listening)}; a click shows it larger); the files are in "
             f"{html.escape(listening.folder_name)}/. Below each item, each run's frame view: the levels of "
             "the clean frame and of both outputs over time with the classes of the measures as bands, the "
             "per-frame SNR of both outputs, and the spectrograms.</p>"]
    for problem in listening.run_problems:
        parts.append(f'<p class="problem">{html.escape(problem)}</p>')
    for group, items in listening.groups:
        parts.append(f"<h3>{html.escape(group)}</h3>")
        for item in items:
            parts.append(f'<div class="item" data-item="{html.escape(item.name)}">')
            parts.append(f"<p><b>{html.escape(item.name)}</b> ({item.condition}) {html.escape(item.why)}</p>")
            # The clean and noisy file, then each run's two outputs, one run a
            # row, so that the runs line up column by column.
            parts.append('<div class="players">')
            for index, cell in enumerate(item.cells):
                if index >= 4 and index % 2 == 0:
                    parts.append('<div class="spacer"></div><div class="spacer"></div>')
                parts.append('<div class="player">')
                parts.append(f"<div>{html.escape(cell.title)}</div>")
                if cell.wav:
                    source = urllib.parse.quote(f"{listening.folder_name}/{cell.wav}")
                    picture = urllib.parse.quote(f"{listening.folder_name}/{cell.png}")
                    parts.append(f'<audio controls preload="auto" src="{source}"></audio>')
                    image = f'<img src="{picture}" alt="spectrogram: {html.escape(cell.title)}">'
                    if cell.large:
                        anchor = "large-" + cell.large[: -len(".png")]
                        large = urllib.parse.quote(f"{listening.folder_name}/{cell.large}")
                        parts.append(f'<a href="#{anchor}">{image}</a>')
                        parts.append(f'<a class="large" id="{anchor}" href="#_"><img src="{large}" '
                                     f'alt="spectrogram: {html.escape(cell.title)}, larger">'
                                     f"<span>{html.escape(item.name)}: {html.escape(cell.title)} "
                                     f"{_scale(listening)}</span></a>")
                    else:
                        parts.append(image)
                    if cell.unchecked:
                        parts.append(f'<p class="unchecked">not checked by the run: its record holds no SHA-256 '
                                     f"for it (SHA-256 here {cell.unchecked[:12]}…)</p>")
                elif cell.same_as:
                    parts.append(f'<p class="same">the same file as {html.escape(cell.same_as)} (equal SHA-256): '
                                 "played there</p>")
                else:
                    parts.append(f'<p class="problem">{html.escape(cell.problem or "")}</p>')
                parts.append("</div>")
            parts.append("</div>")
            if item.frames:
                parts.append('<div class="frames">')
            for view in item.frames:
                parts.append('<div class="view">')
                if view.png:
                    picture = urllib.parse.quote(f"{listening.folder_name}/{view.png}")
                    anchor = "large-" + view.png[: -len(".png")]
                    image = f'<img src="{picture}" alt="frame view: {html.escape(view.title)}">'
                    parts.append(f'<a href="#{anchor}">{image}</a>')
                    parts.append(f'<a class="large" id="{anchor}" href="#_">{image}</a>')
                else:
                    parts.append(f'<p class="problem">{html.escape(view.title)}: {html.escape(view.problem or "")}</p>')
                parts.append("</div>")
            if item.frames:
                parts.append("</div>")
            parts.append("</div>")
    parts.append("</section>")
    return parts


def _figure(identifier: str, caption: str, svg: str) -> str:
    return f'<figure class="chart" id="{identifier}">\n<figcaption>{html.escape(caption)}</figcaption>\n{svg}\n</figure>'


def render_page(runs: Sequence[Run], comparisons: Optional[Sequence[Comparison]] = None, worst: int = 5,
                listening: Optional[Listening] = None) -> str:
    """The whole page for `runs` (one or more); with two runs or more, each
    later run is compared with the first (`comparisons`, made here when not
    given). `worst` items per group and measure are named in the tables;
    `listening` (made by listening.prepare_listening) adds the players."""
    if comparisons is None:
        comparisons = [compare(runs[0], run) for run in runs[1:]]
    labels = ", ".join(run.label for run in runs)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en">',
        "<head>",
        '<meta charset="utf-8">',
        f"<title>KORVIDAL results: {html.escape(labels)}</title>",
        f"<style>{STYLE}</style>",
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
        "(lower is better: more noise removed); DSN = SNRI + NPLR: the change of the speech level "
        "(about 0 when the suppressor leaves speech alone, negative when it attenuates speech with the noise; "
        "closer to 0 is better).</p>",
        _figure("chart-tradeoff", "SNRI against NPLR per condition and group, one marker per run (dB)",
                tradeoff_chart(runs)),
    ]
    for run in runs:
        parts += [f"<h3>{html.escape(run.label)}</h3>", f'<div class="wide">{_summary_table(run)}</div>']
    parts.append("</section>")
    if comparisons:
        parts += ['<section id="comparison">', "<h2>Paired comparison</h2>",
                  "<p>Mean of the per-item differences B - A over the items of both runs, with its 95% "
                  "Student t interval, in dB. For DSN the difference is of |DSN|: negative when B changes the "
                  "speech level less than A.</p>",
                  _figure("chart-differences", "Paired differences per condition and group (dB)",
                          differences_chart(comparisons))]
        for comparison in comparisons:
            parts += [f"<h3>A: {html.escape(comparison.a.label)}, B: {html.escape(comparison.b.label)}</h3>",
                      f'<div class="wide">{_comparison_table(comparison)}</div>']
            if comparison.unchecked:
                alone = " and ".join(run.label for run in comparison.unchecked)
                what = "a report without its run record" if len(comparison.unchecked) == 1 else \
                    "reports without their run records"
                parts.append(f'<p class="note">{html.escape(alone)}: {what}. Both runs '
                             "are compared at the report's precision (two decimals), a mean difference of 0.00 "
                             "is no difference, and their inputs (the clean and noisy files) are not checked "
                             "against each other.</p>")
            left_out = len(comparison.only_in_a) + len(comparison.only_in_b)
            if left_out:
                parts.append(f'<p class="note">{left_out} items are in one run only and left out of the pairs.</p>')
            parts.append(_worst_pairs_tables(comparison, worst))
        parts.append("</section>")
    parts += ['<section id="distribution">', "<h2>Per-item values</h2>",
              _figure("chart-distribution", "Per-item values per condition (dB); each outlier names its item",
                      distribution_chart(runs))]
    parts += [_worst_run_table(run, worst) for run in runs]
    parts.append("</section>")
    if listening is not None:
        parts += _listening_section(listening)
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)
