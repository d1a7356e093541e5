"""An item frame by frame as the run's measures saw it: each 80-sample frame's
class and the levels of its clean frame and of the AMR-only and AMR/NS
samples compared with it, from korvidal-measure --frames (the evaluation's
own classification), with the per-frame SNR of both outputs and a chart of
the levels over time, the classes as bands, above the spectrograms."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
import sys
import tempfile
from typing import Dict, Optional

import numpy as np
import pandas as pd

from .listening import SAMPLE_RATE_HZ, item_files, outputs_not_kept
from .reading import ResultsError
from .runs import Run

PROGRAM = "korvidal-measure"
FRAME_SAMPLES = 80
CLASSES = ["high", "medium", "low", "noise", "none"]
# The record's count of each class.
COUNTS = {"high": "Ksph", "medium": "Kspm", "low": "Kspl", "noise": "Knse"}
_BAND_COLOURS = {"high": "#d62728", "medium": "#ff7f0e", "low": "#f2d43b", "noise": "#1f77b4"}


def find_program(given: Optional[str] = None) -> Optional[str]:
    """korvidal-measure: `given`, else the one beside the running launcher,
    else the one on the PATH; None when there is none."""
    if given:
        return given
    beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0] or ".")), PROGRAM)
    if os.access(beside, os.X_OK) and os.path.isfile(beside):
        return beside
    return shutil.which(PROGRAM)


def measure_frames(program: str, clean: str, amr: str, amrns: str) -> pd.DataFrame:
    """The frames of three files (host paths) as korvidal-measure --frames
    gives them, with each output's per-frame SNR: its frame level against
    the mean energy of its noise-only frames, in dB (no value without
    noise-only frames)."""
    with tempfile.TemporaryDirectory(prefix="korvidal-frames-") as folder:
        target = os.path.join(folder, "frames.csv")
        try:
            done = subprocess.run([program, "--frames", target, clean, amr, amrns], capture_output=True, text=True)
        except OSError as error:
            raise ResultsError(f"{program}: cannot run it: {error.strerror or error}") from None
        if done.returncode != 0:
            lines = done.stderr.strip().splitlines()
            raise ResultsError(lines[-1] if lines else f"{program} ended with status {done.returncode}")
        frames = pd.read_csv(target, dtype={"class": str}, keep_default_na=False)
    noise = frames["class"] == "noise"
    for kind in ("amr", "amrns"):
        level = frames[f"{kind}_db"]
        mean = 10.0 ** (level[noise] / 10.0)
        floor = 10.0 * math.log10(mean.mean()) if len(mean) else math.nan
        frames[f"{kind}_snr_db"] = level - floor
    return frames


def item_frames(run: Run, item: str, program: Optional[str], unrecorded: bool = False) -> pd.DataFrame:
    """The frames of one item of the run, its three files found and checked
    as the audio is (ResultsError naming a file that is not the run's;
    with `unrecorded`, a file the record holds no SHA-256 for is taken)."""
    reason = outputs_not_kept(run)
    if reason:
        raise ResultsError(f"{run.path}: {reason}")
    files = item_files(run, item, ["clean", "amr", "amrns"], unrecorded)
    for entry in files.values():
        if entry.samples is None:
            raise ResultsError(entry.problem or f"{item}: {entry.kind}: not found")
    if program is None:
        raise ResultsError(f"no {PROGRAM} beside korvidal-report or on the PATH (--measure names it)")
    paths = [files[kind].host_path or "" for kind in ("clean", "amr", "amrns")]  # read above: each has one
    frames = measure_frames(program, *paths)
    # The files taken without a digest of the run's to check them against.
    frames.attrs["unchecked"] = [entry.host_path for entry in files.values() if entry.unchecked]
    return frames


def class_counts(frames: pd.DataFrame) -> Dict[str, int]:
    """The frames of each counted class under the record's names."""
    return {count: int((frames["class"] == name).sum()) for name, count in COUNTS.items()}


def frames_csv(frames: pd.DataFrame) -> str:
    return frames.to_csv(index=False, float_format="%.4f", lineterminator="\n")


def _bands(axes, frames: pd.DataFrame) -> None:
    """The classes as coloured bands behind a plot over time."""
    classes = frames["class"].to_numpy()
    start = 0
    for index in range(1, len(classes) + 1):
        if index == len(classes) or classes[index] != classes[start]:
            colour = _BAND_COLOURS.get(classes[start])
            if colour:
                axes.axvspan(start * FRAME_SAMPLES / SAMPLE_RATE_HZ, index * FRAME_SAMPLES / SAMPLE_RATE_HZ,
                             color=colour, alpha=0.18, linewidth=0)
            start = index


def draw_frames(frames: pd.DataFrame, samples: Dict[str, np.ndarray], path: str, title: str = "") -> None:
    """A PNG: the three levels over time with the classes as bands, the
    per-frame SNR of both outputs, then the spectrograms of `samples`
    (clean, amr, amrns, those given) on the same time axis, each with its
    colour bar."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot
    from matplotlib.patches import Patch

    from .listening import KINDS, SPECTROGRAM_DB, spectrogram_db

    kinds = [kind for kind in ("clean", "amr", "amrns") if kind in samples]
    rows = 2 + len(kinds)
    figure, axes = pyplot.subplots(rows, 2, figsize=(11, 1.7 * rows + 0.6), sharex="col", squeeze=False,
                                   gridspec_kw={"width_ratios": [60, 1]})
    time = (frames["frame"].to_numpy() + 0.5) * FRAME_SAMPLES / SAMPLE_RATE_HZ
    duration = len(frames) * FRAME_SAMPLES / SAMPLE_RATE_HZ
    levels = axes[0][0]
    _bands(levels, frames)
    for column, label, colour in (("clean_db", "clean", "#222222"), ("amr_db", "AMR only", "#1f77b4"),
                                  ("amrns_db", "AMR/NS", "#2ca02c")):
        levels.plot(time, frames[column], label=label, color=colour, linewidth=0.8)
    levels.set_ylabel("level (dB)")
    handles = levels.get_legend_handles_labels()[0] + [
        Patch(color=colour, alpha=0.35, label=name) for name, colour in _BAND_COLOURS.items()]
    levels.legend(handles=handles, loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize=7, ncol=7,
                  frameon=False, borderaxespad=0.1)
    snr = axes[1][0]
    _bands(snr, frames)
    snr.plot(time, frames["amr_snr_db"], label="AMR only", color="#1f77b4", linewidth=0.8)
    snr.plot(time, frames["amrns_snr_db"], label="AMR/NS", color="#2ca02c", linewidth=0.8)
    snr.axhline(0.0, color="#888888", linewidth=0.5)
    snr.set_ylabel("SNR (dB)")
    snr.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize=7, ncol=2, frameon=False, borderaxespad=0.1)
    for row in (0, 1):
        axes[row][1].axis("off")
    low, high = SPECTROGRAM_DB
    for row, kind in enumerate(kinds, start=2):
        image = axes[row][0].imshow(spectrogram_db(samples[kind]), aspect="auto", cmap="magma", vmin=low,
                                    vmax=high, extent=(0.0, duration, 0.0, SAMPLE_RATE_HZ / 2000.0))
        axes[row][0].set_ylabel(f"{KINDS[kind]['title']}\nkHz")
        figure.colorbar(image, cax=axes[row][1], label="dB")
    axes[-1][0].set_xlabel("time (s)")
    axes[0][0].set_xlim(0.0, duration)
    if title:
        levels.set_title(title, fontsize=8, loc="left", pad=14)
    figure.tight_layout()
    figure.savefig(path, format="png", dpi=80)
    pyplot.close(figure)


def frame_samples(run: Run, item: str, unrecorded: bool = False) -> Dict[str, np.ndarray]:
    """The clean and decoded samples of an item, aligned, those that check out."""
    files = item_files(run, item, ["clean", "amr", "amrns"], unrecorded)
    return {kind: entry.samples for kind, entry in files.items() if entry.samples is not None}
