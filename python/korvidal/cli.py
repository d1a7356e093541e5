"""The command line, korvidal-report: tables of a run, the paired comparison
of two runs, the report page. A user's mistake ends with one line on
standard error and status 1; a usage error with status 2."""

from __future__ import annotations

import argparse
import math
import os
import sys
from typing import List, Optional, Sequence

from . import __version__
from .comparison import B_WORSE, Comparison, compare
from .conditions import CONDITIONS, GROUPS, ITEM_COLUMNS, MEASURES
from .reading import ResultsError
from .runs import Run, read_run
from .tables import FORMATS, to_text, write

PROGRAM = "korvidal-report"

_DESCRIPTION = """\
Tables, paired comparisons and a page with charts from the reports and run
records of korvidal. RUN is a report (its run record beside it, REPORT.json,
is read instead when it is there: full precision) or a run record."""

_EPILOG = """\
commands:
  table RUN      the per-item rows, or the per-condition and group summaries
  compare A B    the paired comparison of two runs over their common items
  html RUN...    one self-contained page with the summaries and charts

'korvidal-report COMMAND --help' describes each command."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # usage errors: one line, status 2
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def _measure_list(text: str) -> List[str]:
    measures = [part.strip() for part in text.split(",") if part.strip()]
    unknown = [m for m in measures if m not in MEASURES]
    if not measures or unknown:
        raise argparse.ArgumentTypeError(
            f"unknown measure {', '.join(unknown) or repr(text)}: choose from {', '.join(MEASURES)}"
        )
    return measures


def _build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROGRAM, description=_DESCRIPTION, epilog=_EPILOG,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    table = commands.add_parser(
        "table",
        help="tables of one run",
        description="The per-item rows of a run (condition, name and the report's columns), or the summaries "
        "per condition or per group, one row per set and measure, with n, mean, standard deviation and the "
        "95% confidence interval in dB: the numbers of the report's own sections.",
    )
    table.add_argument("run", metavar="RUN", help="a report or run record")
    table.add_argument("--by", choices=("item", "condition", "group"), default="item",
                       help="item rows (default), condition summaries (1a ... 10c) or group summaries "
                       "(car, street, all8)")
    table.add_argument("--format", choices=FORMATS, default="csv", help="output format (default: csv)")

    comparison = commands.add_parser(
        "compare",
        help="paired comparison of two runs",
        description="Pairs the items of runs A and B by name and gives, for each condition and group and each "
        "measure, the mean of B - A with its 95% Student t interval, the items better and worse and a verdict "
        "(higher SNRI is better, lower NPLR is better). Items in one run only and measures undefined in one "
        "run are named on standard error and left out.",
    )
    comparison.add_argument("a", metavar="A", help="the reference run (report or run record)")
    comparison.add_argument("b", metavar="B", help="the run compared with it")
    comparison.add_argument("--format", choices=("text",) + FORMATS, default="text",
                            help="output format (default: text)")
    comparison.add_argument("--fail-if-worse", metavar="MEASURE[,MEASURE]", type=_measure_list,
                            help="end with status 1 when B is significantly worse in any condition or group on "
                            f"any of these measures ({', '.join(MEASURES)})")

    page = commands.add_parser(
        "html",
        help="a page with summaries and charts",
        description="Writes one self-contained HTML page (no network, no scripts): the summary table per "
        "condition and group of each run, charts of the means with their intervals, of the per-item values, "
        "and with two runs or more the paired differences of each run against the first.",
    )
    page.add_argument("runs", metavar="RUN", nargs="+", help="reports or run records")
    page.add_argument("-o", "--output", metavar="PAGE.html", required=True, help="the page to write")
    return parser


def _labels(paths: Sequence[str]) -> List[str]:
    """Short names for the runs: file names, or the paths as given when two
    runs share a file name."""
    names = [os.path.basename(path) for path in paths]
    return names if len(set(names)) == len(names) else list(paths)


def _note(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr)


def _notes_for(run: Run) -> None:
    for note in run.notes:
        _note(f"note: {note}")
    if run.status != "complete":
        _note(f"note: {run.path}: the run did not complete ({run.status}): {len(run.items)} items")


def _table(arguments: argparse.Namespace) -> int:
    run = read_run(arguments.run)
    _notes_for(run)
    if arguments.by == "item":
        frame = run.items[ITEM_COLUMNS]
    else:
        wanted = CONDITIONS if arguments.by == "condition" else GROUPS
        frame = run.summary[run.summary["group"].isin(wanted)]
    sys.stdout.write(write(frame, arguments.format))
    return 0


def _signed(value: Optional[float]) -> str:
    return "" if value is None or math.isnan(value) else f"{value:+.2f}"


def _comparison_text(comparison: Comparison) -> str:
    def source(run: Run) -> str:
        where = f"run record {run.record_path}" if run.record_path else "report rows, two decimals"
        return f"{run.path} ({where}, {len(run.items)} items)"

    frame = comparison.table.copy()
    frame["95% CI (dB)"] = [
        "" if math.isnan(low) else f"[{_signed(low)}, {_signed(high)}]"
        for low, high in zip(frame["ci_low_db"], frame["ci_high_db"])
    ]
    frame = frame.rename(columns={"mean_difference_db": "B - A (dB)"})
    frame = frame[["group", "measure", "n", "B - A (dB)", "95% CI (dB)", "better", "worse", "verdict"]]
    table = to_text(frame, {"B - A (dB)": _signed})
    return f"A: {source(comparison.a)}\nB: {source(comparison.b)}\n\n{table}"


def _left_out_notes(comparison: Comparison) -> None:
    for names, run in ((comparison.only_in_a, comparison.a), (comparison.only_in_b, comparison.b)):
        if names:
            items = "item" if len(names) == 1 else "items"
            _note(f"left out: {len(names)} {items} only in {run.path}: {', '.join(names)}")
    for measure in MEASURES:
        undefined = comparison.undefined[comparison.undefined["measure"] == measure]
        if not undefined.empty:
            named = ", ".join(f"{row.name} (undefined in {row.side})" for row in undefined.itertuples())
            _note(f"left out of {measure}: {named}")


def _compare(arguments: argparse.Namespace) -> int:
    labels = _labels([arguments.a, arguments.b])
    a, b = read_run(arguments.a, labels[0]), read_run(arguments.b, labels[1])
    _notes_for(a)
    _notes_for(b)
    comparison = compare(a, b)
    _left_out_notes(comparison)
    if arguments.format == "text":
        sys.stdout.write(_comparison_text(comparison))
    else:
        sys.stdout.write(write(comparison.table, arguments.format))
    sys.stdout.flush()
    if arguments.fail_if_worse:
        table = comparison.table
        worse = table[table["measure"].isin(arguments.fail_if_worse) & (table["verdict"] == B_WORSE)]
        if not worse.empty:
            where = "; ".join(
                f"{measure} in {', '.join(worse.loc[worse['measure'] == measure, 'group'])}"
                for measure in MEASURES
                if (worse["measure"] == measure).any()
            )
            _note(f"{b.path} is significantly worse than {a.path}: {where}")
            return 1
    return 0


def _html(arguments: argparse.Namespace) -> int:
    from .page import render_page  # matplotlib only where a page is drawn

    labels = _labels(arguments.runs)
    runs = [read_run(path, label) for path, label in zip(arguments.runs, labels)]
    for run in runs:
        _notes_for(run)
    page = render_page(runs)
    try:
        with open(arguments.output, "w", encoding="utf-8") as handle:
            handle.write(page)
    except OSError as error:
        raise ResultsError(f"{arguments.output}: cannot write the page: {error.strerror or error}") from None
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = _build_parser()
    arguments = parser.parse_args(argv)
    commands = {"table": _table, "compare": _compare, "html": _html}
    try:
        return commands[arguments.command](arguments)
    except ResultsError as error:
        _note(str(error))
        return 1
    except BrokenPipeError:
        # The reader went away (| head): nothing more to say.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        return 130
