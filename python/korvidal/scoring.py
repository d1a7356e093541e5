"""The field's quality and intelligibility measures of a run's items: PESQ
(ITU-T P.862 narrow band, the `pesq` package), STOI and extended STOI
(`pystoi`), SI-SDR (numpy) and the non-intrusive P.835 MOS of DNSMOS (SIG,
BAK, OVRL; `speechmos`), each of the noisy input, the AMR-only output and the
AMR/NS output against the clean speech.

The samples are the ones the program's measures compare: the clean and noisy
files from their first sample, a decoded output from its sample 20, as many
samples as the clean file has (listening.item_files, which also checks each
file against the SHA-256 of the run record). The libraries come from the
project's Python environment (scripts/python-env.sh); a measure whose library
is not installed is left out and named. Items are scored in a pool of
processes, and the scores are kept in a file beside the run record, keyed by
the SHA-256 of the item's four files and the libraries' versions, so that
scoring a run again computes only what changed."""

from __future__ import annotations

import concurrent.futures
import hashlib
import importlib
import importlib.metadata
import importlib.util
import math
import os
import sys
import types
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from . import conditions
from .files import read_json_object, write_json_atomically
from .listening import KINDS, SAMPLE_RATE_HZ, item_files, outputs_not_kept
from .reading import ResultsError
from .runs import Run
from .statistics import paired_interval

# The signals scored against the clean speech, as the tables name them.
SIGNALS: Dict[str, str] = {"noisy": "noisy input", "amr": "AMR-only output", "amrns": "AMR/NS output"}
# The improvement of AMR/NS over AMR-only, as the summaries name it.
IMPROVEMENT = "amrns-amr"

MEASURES: List[str] = ["PESQ", "STOI", "ESTOI", "SI_SDR", "SIG", "BAK", "OVRL"]
ITEM_COLUMNS: List[str] = ["item", "condition", "signal"] + MEASURES
SUMMARY_COLUMNS: List[str] = ["group", "measure", "signal", "n", "mean", "ci_low", "ci_high", "library"]

# DNSMOS's model reads 16 kHz: the 8 kHz samples are resampled by 2/1.
DNSMOS_RATE_HZ = 16000

# The cache's layout; another number makes the cache's entries stale.
_CACHE_VERSION = 1


@dataclass(frozen=True)
class Library:
    """Where a measure comes from: the PyPI distribution and its module."""

    distribution: str
    module: str
    what: str  # how the docs and the summaries describe the computation


# SI-SDR is its one formula in numpy (the scale-invariant SDR of the clean
# speech projected on the signal); numpy is Debian's.
LIBRARIES: Dict[str, Library] = {
    "PESQ": Library("pesq", "pesq", "ITU-T P.862 narrow band, 8 kHz"),
    "STOI": Library("pystoi", "pystoi", "STOI at 8 kHz, resampled to 10 kHz by the library"),
    "ESTOI": Library("pystoi", "pystoi", "extended STOI at 8 kHz, resampled to 10 kHz by the library"),
    "SI_SDR": Library("numpy", "numpy", "scale-invariant SDR in dB"),
    "SIG": Library("speechmos", "speechmos.dnsmos", "DNSMOS P.835 speech quality, resampled to 16 kHz"),
    "BAK": Library("speechmos", "speechmos.dnsmos", "DNSMOS P.835 background quality, resampled to 16 kHz"),
    "OVRL": Library("speechmos", "speechmos.dnsmos", "DNSMOS P.835 overall quality, resampled to 16 kHz"),
}


def use_python_env(folder: str) -> None:
    """Makes the libraries of the Python environment in `folder` (made by
    scripts/python-env.sh from this interpreter) importable as that
    environment's own interpreter imports them: its site-packages first on
    the module path, this interpreter's after it, so that what pip
    installed there wins and Debian's numpy, pandas and scipy, which it did
    not install, stay in use. A folder that is no environment of this
    Python is an error."""
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    if not os.path.isfile(os.path.join(folder, "pyvenv.cfg")):
        raise ResultsError(f"{folder}: not a Python environment (no pyvenv.cfg): make it with scripts/python-env.sh")
    packages = os.path.abspath(os.path.join(folder, "lib", version, "site-packages"))
    if not os.path.isdir(packages):
        raise ResultsError(f"{folder}: no site-packages of {version} in this Python environment: "
                           f"make it again with scripts/python-env.sh for {sys.executable}")
    if packages in sys.path:
        return
    import site

    before = list(sys.path)
    site.addsitedir(packages)  # with its .pth files
    added = [path for path in sys.path if path not in before]
    sys.path[:] = added + before
    importlib.invalidate_caches()


def libraries() -> Tuple[Dict[str, str], Dict[str, str]]:
    """The measures that can be computed here, each with its library's name
    and version ("pesq 0.0.4"), and those that cannot, each with the
    distribution that is missing."""
    present: Dict[str, str] = {}
    missing: Dict[str, str] = {}
    for measure, library in LIBRARIES.items():
        try:
            found = importlib.util.find_spec(library.module) is not None
        except ModuleNotFoundError:  # a parent package is missing
            found = False
        if not found:
            missing[measure] = library.distribution
            continue
        try:
            version = importlib.metadata.version(library.distribution)
        except importlib.metadata.PackageNotFoundError:
            version = str(getattr(importlib.import_module(library.module), "__version__", "unknown"))
        present[measure] = f"{library.distribution} {version}"
    return present, missing


def si_sdr(reference: np.ndarray, signal: np.ndarray) -> float:
    """The scale-invariant signal-to-distortion ratio in dB: the reference
    scaled to its projection on the signal, against what remains."""
    reference = np.asarray(reference, dtype=np.float64)
    signal = np.asarray(signal, dtype=np.float64)
    energy = float(np.dot(reference, reference))
    if energy == 0.0:
        return math.nan
    target = float(np.dot(signal, reference)) / energy * reference
    residual = signal - target
    return float(10.0 * np.log10(np.dot(target, target) / np.dot(residual, residual)))


def as_float(samples: np.ndarray) -> np.ndarray:
    """16-bit samples as floats in [-1, 1), the libraries' scale."""
    return np.asarray(samples, dtype=np.float64) / 32768.0


def measure_signal(clean: np.ndarray, signal: np.ndarray, measures: Sequence[str]) -> Dict[str, float]:
    """The `measures` of one signal against the clean speech, both 16-bit
    samples at 8 kHz of the same length; NaN where a library finds no
    value (PESQ of a signal without an utterance)."""
    reference, degraded = as_float(clean), as_float(signal)
    values: Dict[str, float] = {}
    if "PESQ" in measures:
        pesq = importlib.import_module("pesq")
        try:
            values["PESQ"] = float(pesq.pesq(SAMPLE_RATE_HZ, reference, degraded, "nb"))
        except pesq.PesqError:
            values["PESQ"] = math.nan
    if "STOI" in measures or "ESTOI" in measures:
        pystoi = importlib.import_module("pystoi")
        if "STOI" in measures:
            values["STOI"] = float(pystoi.stoi(reference, degraded, SAMPLE_RATE_HZ, extended=False))
        if "ESTOI" in measures:
            values["ESTOI"] = float(pystoi.stoi(reference, degraded, SAMPLE_RATE_HZ, extended=True))
    if "SI_SDR" in measures:
        values["SI_SDR"] = si_sdr(reference, degraded)
    if any(m in measures for m in ("SIG", "BAK", "OVRL")):
        values.update(dnsmos(degraded))
    return {measure: values[measure] for measure in measures}


def dnsmos(samples: np.ndarray) -> Dict[str, float]:
    """DNSMOS's SIG, BAK and OVRL of 8 kHz float samples: resampled to
    16 kHz (scipy's polyphase filter), the few that the filter carries past
    full scale clipped to [-1, 1], which the model requires."""
    from scipy.signal import resample_poly

    model = importlib.import_module("speechmos.dnsmos")
    _one_thread_sessions(model)
    wide = np.clip(resample_poly(samples, DNSMOS_RATE_HZ // SAMPLE_RATE_HZ, 1), -1.0, 1.0)
    result = model.run(wide, DNSMOS_RATE_HZ)
    return {"SIG": float(result["sig_mos"]), "BAK": float(result["bak_mos"]), "OVRL": float(result["ovrl_mos"])}


def _one_thread_sessions(model: Any) -> None:
    """Has the DNSMOS module make its ONNX Runtime sessions with one thread
    each: a pool of processes already fills the cores, and the runtime's
    own pool of spinning threads per process would only crowd them (five
    times the processor time for the same scores, to the last digits that
    a sum's order changes)."""
    runtime: Any = getattr(model, "ort", None)
    if runtime is None or getattr(runtime, "korvidal_one_thread", False):
        return

    def session(path: str) -> Any:
        options = runtime.SessionOptions()
        options.intra_op_num_threads = 1
        options.inter_op_num_threads = 1
        return runtime.InferenceSession(path, sess_options=options)

    model.ort = types.SimpleNamespace(InferenceSession=session, korvidal_one_thread=True)


# The run a worker process scores items of, given once to each worker.
_WORKER_RUN: Optional[Run] = None


def _start_worker(run: Run) -> None:
    global _WORKER_RUN
    _WORKER_RUN = run
    # One item per process: the libraries' own thread pools would only
    # crowd the cores the pool already fills.
    for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
        os.environ[variable] = "1"


def _score_item(name: str, signals: Sequence[str], measures: Sequence[str]) -> Dict[str, Dict[str, float]]:
    """A worker's task: the measures of each of the item's `signals`, read
    and checked by the worker itself (the samples stay out of the parent,
    which would otherwise hold the whole run's)."""
    assert _WORKER_RUN is not None
    files = item_files(_WORKER_RUN, name, ["clean", *signals])
    clean = files["clean"].samples
    scores: Dict[str, Dict[str, float]] = {}
    for signal in signals:
        samples = files[signal].samples
        if clean is not None and samples is not None:
            scores[signal] = measure_signal(clean, samples, measures)
    return scores


def cache_path(run: Run) -> str:
    """The scores' file beside the run record: RECORD with .json replaced by
    .scores.json (speex.txt.json: speex.txt.scores.json)."""
    record = os.path.abspath(run.record_path or run.path)
    stem = record[: -len(".json")] if record.endswith(".json") else record
    return stem + ".scores.json"


def _cache_key(digests: Dict[str, str]) -> str:
    text = "\n".join(f"{kind} {digests[kind]}" for kind in KINDS)
    return hashlib.sha256(text.encode()).hexdigest()


@dataclass
class Scores:
    """A run's scores: `items` (ITEM_COLUMNS, one row per item and signal, in
    the run's order; NaN where a signal's file is not the run's), the
    libraries that computed them (measure: "pesq 0.0.4"), the measures left
    out for want of their library (measure: distribution), the files that
    could not be scored, named with why, and how many items were computed
    rather than taken from the cache."""

    items: pd.DataFrame
    libraries: Dict[str, str]
    missing: Dict[str, str]
    problems: List[str] = field(default_factory=list)
    computed: int = 0
    cache_problem: Optional[str] = None


def score_run(run: Run, jobs: Optional[int] = None, use_cache: bool = True,
              progress: Optional[Callable[[int, int], None]] = None) -> Scores:
    """The scores of every item of the run (run mode 2 or 4, read from its
    record) as a DataFrame of ITEM_COLUMNS, in a pool of `jobs` processes
    (default: the cores this process may use); `progress(done, total)` is
    called as items are done. Raises ResultsError when the run's outputs
    cannot be found."""
    reason = outputs_not_kept(run)
    if reason:
        raise ResultsError(f"{run.path}: {reason}")
    present, missing = libraries()
    measures = [m for m in MEASURES if m in present]
    path = cache_path(run)
    cached = read_json_object(path) if use_cache else None
    entries: Dict[str, Any] = {}
    if cached is not None and cached.get("version") == _CACHE_VERSION and isinstance(cached.get("items"), dict):
        entries = cached["items"]

    names = list(run.items["name"])
    item_conditions = dict(zip(run.items["name"], run.items["condition"]))
    problems: List[str] = []
    results: Dict[str, Dict[str, Dict[str, float]]] = {}
    keys: Dict[str, str] = {}
    tasks: Dict[str, List[str]] = {}  # item: its signals to score
    record = run.record
    assert record is not None  # outputs_not_kept says so otherwise
    for name in names:
        files = item_files(run, name, list(KINDS))
        for kind, entry in files.items():
            if entry.samples is None:
                problems.append(f"{name}: {kind}: {entry.problem}")
        clean = files["clean"].samples
        if clean is None:
            continue
        signals = [signal for signal in SIGNALS if files[signal].samples is not None]
        if not measures or not signals:
            continue
        if len(signals) < len(SIGNALS):
            tasks[name] = signals  # scored, not kept: a file is not the run's
            continue
        # Every file checked out: its SHA-256 is the record's.
        keys[name] = _cache_key({kind: str(record.digests[name][KINDS[kind]["digest"]]) for kind in KINDS})
        kept = entries.get(keys[name])
        if (isinstance(kept, dict) and kept.get("libraries") == {m: present[m] for m in measures}
                and isinstance(kept.get("scores"), dict)):
            results[name] = {s: {m: float(kept["scores"][s][m]) for m in measures} for s in SIGNALS}
        else:
            tasks[name] = signals

    total, done = len(names), len(names) - len(tasks)
    if progress and tasks:
        progress(done, total)
    if tasks:
        workers = max(1, min(jobs or len(os.sched_getaffinity(0)), len(tasks)))
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers, initializer=_start_worker,
                                                    initargs=(run,)) as pool:
            futures = {pool.submit(_score_item, name, signals, measures): name for name, signals in tasks.items()}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
                done += 1
                if progress:
                    progress(done, total)

    cache_problem = None
    if keys and tasks:
        for name, key in keys.items():
            if name in results:
                entries[key] = {"libraries": {m: present[m] for m in measures}, "scores": results[name]}
        try:
            write_json_atomically(path, {"version": _CACHE_VERSION, "items": entries})
        except OSError as error:
            cache_problem = f"{path}: cannot keep the scores: {error.strerror or error}"

    rows = []
    for name in names:
        for signal in SIGNALS:
            values = results.get(name, {}).get(signal, {})
            rows.append({"item": name, "condition": item_conditions[name], "signal": signal,
                         **{m: values.get(m, math.nan) for m in measures}})
    frame = pd.DataFrame(rows, columns=["item", "condition", "signal"] + measures)
    return Scores(frame, {m: present[m] for m in measures}, missing, problems, len(tasks), cache_problem)


def improvements(items: pd.DataFrame) -> pd.DataFrame:
    """Per item the improvement of AMR/NS over AMR-only: its measures minus
    the AMR-only output's (columns item, condition and the measures)."""
    measures = [m for m in MEASURES if m in items.columns]
    amr = items[items["signal"] == "amr"].set_index("item")
    amrns = items[items["signal"] == "amrns"].set_index("item")
    difference = amrns[measures] - amr.loc[amrns.index, measures]
    difference.insert(0, "condition", amrns["condition"])
    return difference.reset_index()


def summarize_scores(items: pd.DataFrame, libraries_used: Dict[str, str]) -> pd.DataFrame:
    """Per condition and group (1a ... 10c, car, street, all8), measure and
    signal (noisy, amr, amrns, and amrns-amr: the paired improvement) the
    items' mean with its 95% Student t interval (statistics.paired_interval)
    and the library that computed the measure (SUMMARY_COLUMNS)."""
    measures = [m for m in MEASURES if m in items.columns]
    gains = improvements(items).assign(signal=IMPROVEMENT)
    every = pd.concat([items, gains[["item", "condition", "signal"] + measures]], ignore_index=True)
    sets = {name: [name] for name in conditions.condition_names()}
    sets.update(conditions.group_conditions())
    rows = []
    for group, members in sets.items():
        in_set = every[every["condition"].isin(members)]
        for measure in measures:
            for signal in list(SIGNALS) + [IMPROVEMENT]:
                values = in_set.loc[in_set["signal"] == signal, measure].dropna().to_numpy(dtype=np.float64)
                interval = paired_interval(values)
                rows.append({"group": group, "measure": measure, "signal": signal, "n": interval["n"],
                             "mean": interval["mean"], "ci_low": interval["low"], "ci_high": interval["high"],
                             "library": libraries_used.get(measure, "")})
    return pd.DataFrame(rows, columns=SUMMARY_COLUMNS)
