"""The command line, korvidal-report: tables of a run, the paired comparison
of two runs, the report page. A user's mistake ends with one line on
standard error and status 1; a usage error with status 2."""

from __future__ import annotations

import argparse
import math
import os
import sys
import warnings
from typing import Any, Callable, List, Optional, Sequence

import numpy as np
import pandas as pd

from . import __version__
from .comparison import GATE_ALPHA, GATE_MARGIN_DB, compare, names_in_short
from . import conditions
from .arguments import command_parser
from .compare_command import compare_command, unchecked_notes
from .console import PROGRAM, labels_of, note, notes_of
from .reading import DSN, ResultsError
from .runs import RUN_COLUMNS, read_run, run_row
from .statistics import all_measures, worst_of_run
from .tables import FORMATS, to_text, write


_DESCRIPTION = """\
Tables, paired comparisons and a page with charts from the reports and run
records of korvidal. RUN is a report (its run record beside it, REPORT.json,
is read instead when it is there: full precision) or a run record."""

_EPILOG = """\
commands:
  table RUN      the per-item rows, or the per-condition and group summaries
  compare A B    the paired comparison of two runs over their common items
  html RUN...    one page with the summaries and charts (--listen N: with audio)
  audio RUN ITEM...  the items' clean, noisy and decoded audio as WAV files
  frames RUN ITEM  an item frame by frame: classes, levels, SNR, spectrograms
  sweep SWEEPDIR one row per point of a sweep (korvidal-sweep), the trade-off page
  score RUN...   PESQ, STOI, ESTOI, SI-SDR and DNSMOS of every item's signals

'korvidal-report COMMAND --help' describes each command."""


def _measure_list(text: str) -> List[str]:
    measures = [part.strip() for part in text.split(",") if part.strip()]
    unknown = [m for m in measures if m not in all_measures()]
    if not measures or unknown:
        raise argparse.ArgumentTypeError(
            f"unknown measure {', '.join(unknown) or repr(text)}: choose from {', '.join(all_measures())}"
        )
    return measures


def _number(text: str, convert: Callable[[str], Any], fits: Callable[[Any], bool], what: str) -> Any:
    """An option's number, or the usage error that names what it must be."""
    try:
        value = convert(text)
    except ValueError:
        value = None
    if value is None or not fits(value):
        raise argparse.ArgumentTypeError(f"not {what}: {text!r}")
    return value


def _count(text: str) -> int:
    return int(_number(text, int, lambda value: value >= 1, "a whole number of 1 or more"))


def _margin(text: str) -> float:
    return float(_number(text, float, lambda value: math.isfinite(value) and value >= 0, "a number of dB of 0 or more"))


def _alpha(text: str) -> float:
    return float(_number(text, float, lambda value: 0 < value < 1, "a probability between 0 and 1"))


def _allow_different_inputs(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--allow-different-inputs", action="store_true",
                        help="compare runs whose records hold different clean or noisy files for an item")


def _build_parser() -> argparse.ArgumentParser:
    parser, commands = command_parser(PROGRAM, _DESCRIPTION, _EPILOG, __version__)

    table = commands.add_parser(
        "table",
        help="tables of one run",
        description="The per-item rows of a run (condition, name and the report's columns), or the summaries "
        "per condition or per group, one row per set and measure, with n, mean, standard deviation and the "
        "95% confidence interval in dB: the numbers of the report's own sections.",
    )
    table.add_argument("run", metavar="RUN", help="a report or run record")
    table.add_argument("--by", choices=("item", "condition", "group", "run"), default="item",
                       help="item rows (default), condition summaries (1a ... 10c), group summaries "
                       "(car, street, all8), or one row of what was evaluated (the run's suppressor and status)")
    table.add_argument("--format", choices=FORMATS, default="csv", help="output format (default: csv)")
    table.add_argument("--worst", metavar="N", type=_count,
                       help="instead: per group the N items of lowest SNRI, highest NPLR and DSN farthest from 0")

    comparison = commands.add_parser(
        "compare",
        help="paired comparison of two runs",
        description="Pairs the items of runs A and B by name and gives, for each condition and group and each "
        "measure, the mean of B - A with its 95% Student t interval, the items better and worse and a verdict "
        "(higher SNRI is better, lower NPLR is better; for DSN = SNRI + NPLR the difference is |B| - |A|, "
        "closer to 0 is better). Items in one run only and measures undefined in one run are counted on "
        "standard error and left out. Runs whose records give an item different clean or noisy files are "
        "refused. When either run is a report without its record, both are compared at the report's two "
        "decimals, and a mean difference of 0.00 is no difference.",
    )
    comparison.add_argument("a", metavar="A", help="the reference run (report or run record)")
    comparison.add_argument("b", metavar="B", help="the run compared with it")
    comparison.add_argument("--format", choices=("text",) + FORMATS, default="text",
                            help="output format (default: text)")
    comparison.add_argument("--fail-if-worse", metavar="MEASURE[,MEASURE]", type=_measure_list,
                            help="end with status 1 when B is significantly worse by more than the margin in any "
                            f"condition or group on any of these measures ({', '.join(all_measures())}), with "
                            "Holm's correction over all the sets and measures tested; also when either run is "
                            "incomplete, items are left out or the inputs cannot be checked")
    comparison.add_argument("--margin", metavar="DB", type=_margin,
                            help="with --fail-if-worse: a mean worsening of at most DB is never worse (default: "
                            f"{GATE_MARGIN_DB:g}, above what the two-decimal rounding of both runs can give)")
    comparison.add_argument("--alpha", metavar="P", type=_alpha,
                            help="with --fail-if-worse: the family-wise error over the sets and measures tested "
                            f"(default: {GATE_ALPHA:g})")
    comparison.add_argument("--worst", metavar="N", type=_count,
                            help="instead of the table: per group and measure the N items with the largest paired "
                            "differences each way, with names, conditions and both values (as text each item by "
                            "the shortest ending of its name that is its own, the whole names listed below)")
    _allow_different_inputs(comparison)
    comparison.add_argument("--allow-incomplete", action="store_true",
                            help="let --fail-if-worse pass runs that did not complete or items left out")
    comparison.add_argument("--allow-unchecked-inputs", action="store_true",
                            help="let --fail-if-worse judge runs whose inputs cannot be checked (a report without "
                            "its run record)")
    comparison.set_defaults(usage_error=comparison.error)

    page = commands.add_parser(
        "html",
        help="a page with summaries and charts",
        description="Writes one HTML page (no network, no scripts): the runs with their suppressors, settings "
        "and chains, the trade-off of SNRI against NPLR per condition and group, the summary table of each run, "
        "with two runs or more the paired differences of each run against the first and the items behind them, "
        "the per-item values with every outlier named, and with --listen the audio of the worst items.",
    )
    page.add_argument("runs", metavar="RUN", nargs="+", help="reports or run records")
    page.add_argument("-o", "--output", metavar="PAGE.html", required=True, help="the page to write")
    page.add_argument("--label", metavar="TEXT", action="append",
                      help="the name of a run on the page, once per run in order (default: the file names)")
    page.add_argument("--worst", metavar="N", type=_count, default=5,
                      help="the items named per group and measure in the page's tables (default: 5)")
    page.add_argument("--listen", metavar="N", type=_count,
                      help="writes PAGE_files/ beside the page with the audio and spectrograms of the N worst "
                      "items of each group, shown with players, and each run's frame view of them")
    page.add_argument("--measure", metavar="PROGRAM",
                      help="with --listen: the korvidal-measure that draws the frame views (default: the one "
                      "beside korvidal-report, else on the PATH)")
    _allow_different_inputs(page)

    audio = commands.add_parser(
        "audio",
        help="an item's audio as WAV files",
        description="Writes the clean, noisy, AMR-only and AMR/NS audio of each item as the run saw it, 8 kHz "
        "mono 16-bit WAV aligned with the clean file (a decoded output from its sample 20 on, as many samples "
        "as the clean file has): DIR/COND-NAME-clean.wav, -noisy.wav, -amr.wav, -amrns.wav. The files are found "
        "through the run record and checked against its SHA-256. DIR holds one run's export: the files an "
        "earlier export listed in DIR/korvidal-audio.json are removed first.",
    )
    audio.add_argument("run", metavar="RUN", help="a report with its record, or a run record (run mode 2 or 4)")
    audio.add_argument("items", metavar="ITEM", nargs="+",
                       help="an item's name as the report gives it, or an ending of it only one item has")
    audio.add_argument("-o", "--output", metavar="DIR", required=True, help="the folder to write")

    frames = commands.add_parser(
        "frames",
        help="an item frame by frame",
        description="An item of a run frame by frame, as the run's measures classified it (korvidal-measure "
        "--frames, the evaluation's own code): each 80-sample frame's class (high, medium, low, noise, or none "
        "for a frame of no class) and the levels of the clean frame and of the AMR-only and AMR/NS samples "
        "compared with it, in dB, and each output's SNR (its frame level against the mean energy of its "
        "noise-only frames). The files are found through the run record and checked against its SHA-256. "
        "With -o FILE.png a chart: the levels over time with the classes as bands, the SNR of both outputs and "
        "the spectrograms below; with --format csv one row per frame.",
    )
    frames.add_argument("run", metavar="RUN", help="a report with its record, or a run record (run mode 2 or 4)")
    frames.add_argument("item", metavar="ITEM",
                        help="an item's name as the report gives it, or an ending of it only one item has")
    frames.add_argument("-o", "--output", metavar="FILE", help="the chart (PNG) or, with --format csv, the table")
    frames.add_argument("--format", choices=("png", "csv"), default="png", help="output format (default: png)")
    frames.add_argument("--measure", metavar="PROGRAM",
                        help="the korvidal-measure to run (default: the one beside korvidal-report, else on the PATH)")
    frames.set_defaults(usage_error=frames.error)

    sweep = commands.add_parser(
        "sweep",
        help="the points of a sweep",
        description="One row per point of a sweep folder (korvidal-sweep run) with its settings and, per group, "
        "SNRI, NPLR and DSN (SNRI + NPLR per item) with their 95% intervals; with -o a page with the trade-off "
        "chart (SNRI against NPLR, the Pareto front marked) and the table.",
    )
    sweep.add_argument("root", metavar="SWEEPDIR", help="the sweep's folder")
    sweep.add_argument("--format", choices=("text", "csv", "markdown"), default="text",
                       help="output format (default: text)")
    sweep.add_argument("-o", "--output", metavar="PAGE.html", help="also write the page")

    score = commands.add_parser(
        "score",
        help="the field's quality and intelligibility measures of every item",
        description="Scores every item of each run against its clean speech: the noisy input, the AMR-only and "
        "the AMR/NS output (aligned as the program's measures align them, each file checked against the run "
        "record's SHA-256) with PESQ (ITU-T P.862 narrow band), STOI, extended STOI, SI-SDR and DNSMOS's SIG, "
        "BAK and OVRL; prints per condition and group each signal's mean and the improvement of AMR/NS over "
        "AMR-only (amrns-amr) with their 95% intervals, or with --format csv one row per item and signal. "
        "The libraries come from the Python environment that KORVIDAL_PYTHON_ENV names (scripts/python-env.sh "
        "makes it); a measure whose library is missing is named and left out. The scores are kept beside the "
        "run record (RUN.scores.json) and computed again only for files that changed.",
    )
    score.add_argument("runs", metavar="RUN", nargs="+",
                       help="reports with their records, or run records (run mode 2 or 4)")
    score.add_argument("--format", choices=("text", "csv"), default="text", help="output format (default: text)")
    score.add_argument("--jobs", metavar="N", type=_count,
                       help="processes scoring items at once (default: the cores available)")
    return parser


def _table(arguments: argparse.Namespace) -> int:
    run = read_run(arguments.run)
    notes_of(run)
    if arguments.worst:
        frame = worst_of_run(run.items, arguments.worst)
    elif arguments.by == "item":
        frame = run.items[conditions.item_columns() + [DSN]]
    elif arguments.by == "run":
        frame = pd.DataFrame([run_row(run)], columns=RUN_COLUMNS)
        frame["run_mode"] = frame["run_mode"].astype("Int64")
    else:
        wanted = conditions.condition_names() if arguments.by == "condition" else conditions.group_names()
        frame = run.summary[run.summary["group"].isin(wanted)]
    sys.stdout.write(write(frame, arguments.format))
    return 0


def _html(arguments: argparse.Namespace) -> int:
    from .page import render_page  # matplotlib only where a page is drawn

    labels = labels_of(arguments.runs)
    if arguments.label is not None:
        if len(arguments.label) != len(arguments.runs):
            raise ResultsError(f"{len(arguments.label)} labels for {len(arguments.runs)} runs: give --label once per run")
        labels = arguments.label
    runs = [read_run(path, label) for path, label in zip(arguments.runs, labels)]
    for run in runs:
        notes_of(run)
    comparisons = [compare(runs[0], run, allow_different_inputs=arguments.allow_different_inputs)
                   for run in runs[1:]]
    for comparison in comparisons:
        unchecked_notes(comparison)
    listening = None
    status = 0
    if arguments.listen:
        from .listening import prepare_listening

        stem = arguments.output[: -len(".html")] if arguments.output.endswith(".html") else arguments.output
        from .frames import find_program

        listening = prepare_listening(runs, arguments.listen, stem + "_files",
                                      measure_program=find_program(arguments.measure))
        for problem in listening.run_problems:
            note(problem)
        if listening.file_problems:
            problems = listening.file_problems
            note(f"{len(problems)} {'file is' if len(problems) == 1 else 'files are'} not presented as their "
                  f"runs' audio (named on the page): {names_in_short(problems)}")
        if listening.run_problems or listening.file_problems:
            status = 1
    page = render_page(runs, comparisons, worst=arguments.worst, listening=listening)
    try:
        with open(arguments.output, "w", encoding="utf-8") as handle:
            handle.write(page)
    except OSError as error:
        raise ResultsError(f"{arguments.output}: cannot write the page: {error.strerror or error}") from None
    return status


def _audio(arguments: argparse.Namespace) -> int:
    from .listening import write_item_audio

    run = read_run(arguments.run)
    notes_of(run)
    problems = write_item_audio(run, arguments.items, arguments.output)
    for problem in problems:
        note(problem)
    return 1 if problems else 0


def _frames(arguments: argparse.Namespace) -> int:
    from .frames import draw_frames, find_program, frame_samples, frames_csv, item_frames
    from .listening import find_item

    if arguments.format == "png" and not arguments.output:
        arguments.usage_error("-o FILE.png: the chart is a file (--format csv writes the table to standard output)")
    run = read_run(arguments.run)
    notes_of(run)
    item = find_item(run, arguments.item)
    frames = item_frames(run, item, find_program(arguments.measure), unrecorded=True)
    unchecked = frames.attrs.get("unchecked", [])
    if unchecked:
        note(f"not checked by the run (its record holds no SHA-256 for {'it' if len(unchecked) == 1 else 'them'}): "
              f"{names_in_short(unchecked)}")
    try:
        if arguments.format == "csv":
            if arguments.output:
                with open(arguments.output, "w", encoding="utf-8", newline="") as handle:
                    handle.write(frames_csv(frames))
            else:
                sys.stdout.write(frames_csv(frames))
        else:
            draw_frames(frames, frame_samples(run, item), arguments.output, title=item)
    except OSError as error:
        raise ResultsError(f"{arguments.output}: cannot write it: {error.strerror or error}") from None
    return 0


def _sweep(arguments: argparse.Namespace) -> int:
    from .sweep_report import sweep_command

    sys.stdout.write(sweep_command(arguments.root, arguments.format, arguments.output))
    return 0


def _interval(mean: float, low: float, high: float) -> str:
    if math.isnan(mean):
        return ""
    if math.isnan(low):
        return f"{mean:.3f}"
    return f"{mean:.3f} [{low:.3f}, {high:.3f}]"


def _score(arguments: argparse.Namespace) -> int:
    from . import scoring

    environment = os.environ.get("KORVIDAL_PYTHON_ENV")
    if environment:
        scoring.use_python_env(environment)
    labels = labels_of(arguments.runs)
    runs = [read_run(path, label) for path, label in zip(arguments.runs, labels)]
    _, missing = scoring.libraries()
    for distribution in dict.fromkeys(missing.values()):
        left_out = [m for m, d in missing.items() if d == distribution]
        note(f"{', '.join(left_out)} left out: the library {distribution} is not installed (scripts/python-env.sh "
              "makes the environment that KORVIDAL_PYTHON_ENV names)")
    status = 0
    for index, run in enumerate(runs):
        notes_of(run)
        progress = None
        if sys.stderr.isatty():
            def progress(done: int, total: int, label: str = run.label) -> None:
                sys.stderr.write(f"\r{PROGRAM}: scoring {label}: {done}/{total} items")
                if done == total:
                    sys.stderr.write("\n")
                sys.stderr.flush()
        scores = scoring.score_run(run, jobs=arguments.jobs, progress=progress)
        if scores.problems:
            status = 1
            note(f"{run.path}: {len(scores.problems)} {'file is' if len(scores.problems) == 1 else 'files are'} "
                  f"not the run's, their signals not scored: {names_in_short(scores.problems)}")
        if scores.cache_problem:
            note(f"note: {scores.cache_problem}")
        if arguments.format == "csv":
            frame = scores.items
            if len(runs) > 1:
                frame = frame.assign(run=run.label)[["run"] + list(frame.columns)]
            text = write(frame, "csv")
            sys.stdout.write(text if index == 0 else text.split("\n", 1)[1])
            continue
        summary = scoring.summarize_scores(scores.items, scores.libraries)
        rows = []
        for (group, measure), part in summary.groupby(["group", "measure"], sort=False):
            cells = {signal: _interval(row.mean, row.ci_low, row.ci_high) for row, signal in
                     zip(part.itertuples(index=False), part["signal"])}
            rows.append({"group": group, "measure": measure, "n": int(part["n"].max()), **cells,
                         "library": part["library"].iloc[0]})
        frame = pd.DataFrame(rows, columns=["group", "measure", "n", *scoring.SIGNALS, scoring.IMPROVEMENT, "library"])
        where = {m: scoring.LIBRARIES[m].what for m in scores.libraries}
        sys.stdout.write(f"{'' if index == 0 else chr(10)}{run.path}: {len(run.items)} items, "
                         f"{scores.computed} scored now, {len(run.items) - scores.computed} from {scoring.cache_path(run)}\n")
        for measure, library in scores.libraries.items():
            sys.stdout.write(f"  {measure}: {library} ({where[measure]})\n")
        sys.stdout.write("Means with their 95% intervals (Student t); amrns-amr: AMR/NS minus AMR-only per item.\n\n")
        sys.stdout.write(to_text(frame))
    return status


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = _build_parser()
    arguments = parser.parse_args(argv)
    commands = {"table": _table, "compare": compare_command, "html": _html, "audio": _audio, "frames": _frames,
                "sweep": _sweep, "score": _score}
    try:
        # Empty sets and nan values are the tools' own business: the
        # libraries' warnings about them (numpy's, matplotlib's) say nothing
        # to a user.
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            return commands[arguments.command](arguments)
    except ResultsError as error:
        note(str(error))
        return 1
    except BrokenPipeError:
        # The reader went away (| head): nothing more to say.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        return 130
