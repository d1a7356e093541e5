"""The audio of an item as a run saw it: its clean and noisy files and the
two decoded outputs, found through the run's record (drives, the outputs'
folder), checked against the SHA-256 the record holds, and written as
8 kHz mono WAV aligned with the clean file, with a spectrogram of each."""

from __future__ import annotations

import ntpath
import os
import wave
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import conditions, description
from .files import read_json_object, sha256_of, write_json_atomically
from .reading import ParsedRecord, ResultsError
from .runs import Run

SAMPLE_RATE_HZ = 8000

# Decoded sample 20 + i is the codec chain's answer to clean sample i.
DECODED_LEAD_SAMPLES = 20

# The four files of an item (their extensions are the description's): the
# record's name of its digest, and what a listener reads above the player.
KINDS: Dict[str, Dict[str, str]] = {
    "clean": {"digest": "clean", "title": "clean"},
    "noisy": {"digest": "noisy", "title": "noisy"},
    "amr": {"digest": "amr_output", "title": "AMR only"},
    "amrns": {"digest": "amrns_output", "title": "AMR/NS"},
}
INPUT_KINDS = ["clean", "noisy"]
OUTPUT_KINDS = ["amr", "amrns"]


@dataclass
class ItemFile:
    """One file of an item as a run read it: where it lies, and either its
    samples aligned with the clean file or why it cannot stand for the run's
    audio (`problem`)."""

    kind: str
    host_path: Optional[str]
    samples: Optional[np.ndarray] = None
    problem: Optional[str] = None
    # Its SHA-256 where its samples were read; `unchecked` where the record
    # holds none for it (outputs made outside the run): hashed here alone.
    digest: Optional[str] = None
    unchecked: bool = False


def host_path(name: str, drives: Dict[str, str]) -> str:
    """Where a Windows name (C:\\dir\\file) lies on this host: under the
    drive's root from the record, else /mnt/<letter>."""
    if len(name) < 3 or name[1] != ":" or name[2] != "\\":
        raise ResultsError(f"{name}: not a drive-absolute name")
    letter = name[0].upper()
    root = drives.get(letter, f"/mnt/{letter.lower()}")
    return os.path.join(root, name[3:].replace("\\", "/"))


def _file_name(item: str, kind: str) -> str:
    return ntpath.splitext(item)[0] + description.file_extension(kind)


def _locate(record: ParsedRecord, item: str, kind: str) -> str:
    name = _file_name(item, kind)
    if kind in OUTPUT_KINDS and record.outputs:
        # The outputs' folder holds the corpus's layout below the drive.
        return os.path.join(record.outputs, name[3:].replace("\\", "/"))
    return host_path(name, record.drives)


def _read_pcm(path: str) -> np.ndarray:
    """Headerless 16-bit little-endian PCM; a final odd byte is ignored."""
    with open(path, "rb") as handle:
        data = handle.read()
    return np.frombuffer(data[: len(data) - len(data) % 2], dtype="<i2")


def outputs_not_kept(run: Run) -> Optional[str]:
    """Why the run's decoded outputs cannot be heard, or None."""
    record = run.record
    if record is None:
        return "read from its report alone: no run record to find its files"
    mode = description.run_mode(record.run_mode)
    if mode is None or not (mode.keeps_outputs or mode.reads_kept_outputs):  # none where later runs find them
        return f"its decoded outputs were not kept (run mode {record.run_mode})"
    return None


def item_files(run: Run, item: str, kinds: Sequence[str], unrecorded: bool = False) -> Dict[str, ItemFile]:
    """The files of `kinds` of one item of the run, each with its samples
    aligned with the clean file (the clean and noisy files from their first
    sample, a decoded output from sample 20 on, as many samples as the
    clean file has) or with the reason it is not the run's: missing,
    changed since the run (its SHA-256 is not the record's), not recorded,
    or too short. With `unrecorded`, a file whose SHA-256 the record does
    not hold (a run mode 2 over outputs made elsewhere) is read all the
    same, marked `unchecked`."""
    record = run.record
    files: Dict[str, ItemFile] = {}
    not_kept = outputs_not_kept(run)
    clean_length: Optional[int] = None
    for kind in ["clean"] + [k for k in kinds if k != "clean"]:
        if record is None:
            files[kind] = ItemFile(kind, None, problem=not_kept)
            continue
        if kind in OUTPUT_KINDS and not_kept:
            files[kind] = ItemFile(kind, None, problem=not_kept)
            continue
        path = _locate(record, item, kind)
        expected = record.digests.get(item, {}).get(KINDS[kind]["digest"])
        entry = ItemFile(kind, path)
        files[kind] = entry
        if expected is None and not unrecorded:
            entry.problem = f"{path}: the run record holds no SHA-256 for it"
        elif not os.path.isfile(path):
            entry.problem = f"{path}: missing"
        else:
            try:
                digest = sha256_of(path)
                if expected is not None and digest != expected:
                    entry.problem = f"{path}: changed since the run (its SHA-256 is not the run record's)"
                else:
                    entry.samples, entry.digest, entry.unchecked = _read_pcm(path), digest, expected is None
            except OSError as error:
                entry.problem = f"{path}: cannot read: {error.strerror or error}"
        if entry.samples is None:
            continue
        if kind == "clean":
            clean_length = len(entry.samples)
            continue
        if clean_length is None:
            entry.samples, entry.problem = None, f"{path}: not aligned: the clean file cannot be read"
            continue
        start = DECODED_LEAD_SAMPLES if kind in OUTPUT_KINDS else 0
        if len(entry.samples) < start + clean_length:
            entry.problem = (f"{path}: {len(entry.samples)} samples, fewer than the {start + clean_length} "
                             "that cover the clean file")
            entry.samples = None
            continue
        entry.samples = entry.samples[start : start + clean_length]
    return {kind: files[kind] for kind in kinds}


def write_wav(path: str, samples: np.ndarray) -> None:
    """16-bit mono WAV at 8000 Hz."""
    with wave.open(path, "wb") as output:
        output.setnchannels(1)
        output.setsampwidth(2)
        output.setframerate(SAMPLE_RATE_HZ)
        output.writeframes(samples.astype("<i2").tobytes())


# A spectrogram: 256-sample frames every 64 samples (32 ms, 8 ms apart),
# dB from -130 to -20 in matplotlib's "magma", 0 Hz at the bottom, drawn
# as a picture of a fixed size whatever the item's length.
_SPECTROGRAM_FRAME = 256
_SPECTROGRAM_OVERLAP = 192
SPECTROGRAM_DB = (-130.0, -20.0)
SPECTROGRAM_SIZE_PX = (320, 160)


def spectrogram_db(samples: np.ndarray) -> np.ndarray:
    """The samples' power spectral density in dB, one column per frame
    (Hann window), the lowest frequency in the last row; a single column
    below the scale when the item is shorter than one frame."""
    from matplotlib import mlab

    signal = samples.astype(np.float64) / 32768.0
    if len(signal) < _SPECTROGRAM_FRAME:
        return np.full((_SPECTROGRAM_FRAME // 2 + 1, 1), -np.inf)
    power, _, _ = mlab.specgram(signal, NFFT=_SPECTROGRAM_FRAME, Fs=SAMPLE_RATE_HZ, noverlap=_SPECTROGRAM_OVERLAP)
    with np.errstate(divide="ignore"):
        return np.flipud(10.0 * np.log10(power))


LARGE_SPECTROGRAM_SIZE_PX = (960, 400)


def write_spectrogram(path: str, samples: np.ndarray, size: Tuple[int, int] = SPECTROGRAM_SIZE_PX) -> None:
    """A PNG of the samples' spectrogram, 0 to 4 kHz from the bottom up over
    the item's time from left to right, drawn directly as an image (no axes:
    the page names what it shows)."""
    import matplotlib
    from PIL import Image  # Debian's python3-pil, which matplotlib depends on

    low, high = SPECTROGRAM_DB
    colours = matplotlib.colormaps["magma"]
    scaled = np.clip((spectrogram_db(samples) - low) / (high - low), 0.0, 1.0)
    picture = Image.fromarray(colours(scaled, bytes=True)[:, :, :3], "RGB")
    picture.resize(size, Image.BILINEAR).save(path, format="PNG", compress_level=1)


def find_item(run: Run, wanted: str) -> str:
    """The item of the run named `wanted`: its whole name, or an ending of it
    after a backslash that only one item has (f1s01c19.vaf,
    exp03a\\labf\\nsxx\\f1s01c19.vaf)."""
    names: List[str] = list(run.items["name"])
    if wanted in names:
        return wanted
    matches = [name for name in names if name.lower().endswith("\\" + wanted.lower())]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise ResultsError(f"{run.path}: no item {wanted} in this run")
    raise ResultsError(f"{run.path}: {len(matches)} items end in {wanted}: name more of it ({matches[0]}, ...)")


def wav_stem(run: Run, item: str, taken: Optional[set] = None) -> str:
    """A short file stem for an item: its condition and base name, made
    unique among `taken`."""
    condition = run.items.loc[run.items["name"] == item, "condition"].iloc[0]
    stem = f"{condition}-{ntpath.splitext(ntpath.basename(item))[0]}"
    if taken is not None:
        candidate, number = stem, 2
        while candidate in taken:
            candidate, number = f"{stem}-{number}", number + 1
        taken.add(candidate)
        stem = candidate
    return stem


def listening_sets() -> List[Tuple[str, List[str]]]:
    """The sets the items heard come from, N of each, worst first: each
    group that holds no other group (car, street), then the conditions of
    no group, which differ from the others in their level alone."""
    groups = conditions.group_conditions()
    smallest = [(name, members) for name, members in groups.items()
                if not any(other != name and set(held) <= set(members) for other, held in groups.items())]
    grouped = {condition for _, members in smallest for condition in members}
    rest = [condition for condition in conditions.condition_names() if condition not in grouped]
    return smallest + ([(f"levels ({', '.join(rest)})", rest)] if rest else [])


@dataclass
class Cell:
    """One player: its title and WAV and spectrogram in the folder, or why
    the run's file is not presented."""

    title: str
    wav: Optional[str] = None
    png: Optional[str] = None
    problem: Optional[str] = None
    unchecked: Optional[str] = None  # the SHA-256 hashed here, for a file the run record holds none for
    large: Optional[str] = None  # the spectrogram at a larger size
    same_as: Optional[str] = None  # the title of the cell with the same file (equal SHA-256), played there


@dataclass
class ListenItem:
    name: str
    condition: str
    why: str
    cells: List[Cell]
    frames: List[Cell] = field(default_factory=list)  # each run's frame view (png), or why there is none


@dataclass
class Listening:
    folder_name: str
    how_chosen: str
    run_problems: List[str]  # runs whose outputs cannot be heard at all
    groups: List[Tuple[str, List[ListenItem]]]  # (title, [ListenItem])
    file_problems: List[str]  # files missing, changed or short, named


def _items(count: int) -> str:
    return "item" if count == 1 else f"{count} items"


def _chosen_items(runs: Sequence[Run], count: int) -> tuple:
    """Per listening group the `count` worst items: by the paired SNRI
    difference of the second run against the first, else by the first
    run's SNRI; with why each was chosen."""
    first = runs[0].items
    if len(runs) > 1:
        second = runs[1].items
        paired = first.merge(second, on=["name", "condition"], suffixes=("_a", "_b"))
        paired = paired.assign(key=paired["SNRI_b"] - paired["SNRI_a"]).dropna(subset=["key"])
        how = (f"Per group the {_items(count)} where {runs[1].label} has the lowest SNRI against {runs[0].label} "
               "(the paired difference B - A).")

        def why(row) -> str:
            return f"SNRI {row.SNRI_a:.2f} dB in {runs[0].label}, {row.SNRI_b:.2f} dB in {runs[1].label} ({row.key:+.2f})"
    else:
        paired = first.assign(key=first["SNRI"]).dropna(subset=["key"])
        how = f"Per group the {_items(count)} of lowest SNRI."

        def why(row) -> str:
            return f"SNRI {row.key:.2f} dB"
    groups = []
    for title, members in listening_sets():
        chosen = paired[paired["condition"].isin(members)].sort_values("key", kind="stable")[:count]
        groups.append((title, [(row.name, row.condition, why(row)) for row in chosen.itertuples(index=False)]))
    return how, groups


def _write_cell(folder: str, stem: str, title: str, entry: ItemFile) -> Cell:
    if entry.samples is None:
        return Cell(title, problem=entry.problem)
    write_wav(os.path.join(folder, stem + ".wav"), entry.samples)
    write_spectrogram(os.path.join(folder, stem + ".png"), entry.samples)
    write_spectrogram(os.path.join(folder, stem + "-large.png"), entry.samples, LARGE_SPECTROGRAM_SIZE_PX)
    return Cell(title, wav=stem + ".wav", png=stem + ".png", large=stem + "-large.png",
                unchecked=entry.digest if entry.unchecked else None)


def write_spectrogram_scale(path: str) -> None:
    """The spectrograms' colour bar: a PNG strip from the lowest dB on the
    left to the highest on the right."""
    import matplotlib
    from PIL import Image

    strip = matplotlib.colormaps["magma"](np.linspace(0.0, 1.0, 256)[np.newaxis, :], bytes=True)[:, :, :3]
    Image.fromarray(strip, "RGB").resize((256, 12), Image.NEAREST).save(path, format="PNG")


SPECTROGRAM_SCALE = "spectrogram-scale.png"


def _frame_view(run: Run, name: str, folder: str, stem: str, title: str, program: Optional[str]) -> Cell:
    """The run's frame view of an item as a PNG in the folder, or why not."""
    from .frames import draw_frames, frame_samples, item_frames

    try:
        frames = item_frames(run, name, program, unrecorded=True)
        draw_frames(frames, frame_samples(run, name, unrecorded=True), os.path.join(folder, stem + ".png"),
                    title=f"{title}: {name}")
    except ResultsError as error:
        return Cell(title, problem=f"no frame view: {error}")
    return Cell(title, png=stem + ".png")


def prepare_listening(runs: Sequence[Run], count: int, folder: str, measure_program: Optional[str] = None) -> Listening:
    """Writes into `folder` the WAV files and spectrograms of the worst
    items of each group: their clean and noisy files, and each run's AMR-only
    and AMR/NS output, with each run's frame view of the item where
    `measure_program` (korvidal-measure) is given; returns what the page
    shows. A file the run record holds no SHA-256 for is played, marked
    unchecked; a decoded output equal to one already shown (the same
    SHA-256) is played once."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise ResultsError(f"{folder}: cannot make the listening folder: {error.strerror or error}") from None
    how, chosen = _chosen_items(runs, count)
    run_problems = [f"{run.label}: {reason}: its AMR-only and AMR/NS audio cannot be heard"
                    for run in runs if (reason := outputs_not_kept(run))]
    file_problems: List[str] = []
    taken: set = set()
    groups = []
    write_spectrogram_scale(os.path.join(folder, SPECTROGRAM_SCALE))
    for title, items in chosen:
        listed = []
        for name, condition, why in items:
            stem = wav_stem(runs[0], name, taken)
            cells: List[Cell] = []
            views: List[Cell] = []
            shown: Dict[Tuple[str, str], str] = {}  # (kind, SHA-256): the title it is played under
            present = [run for run in runs if (run.items["name"] == name).any()]
            present_ids = {id(run) for run in present}
            inputs = {run.label: item_files(run, name, INPUT_KINDS, unrecorded=True) for run in present}
            for kind in INPUT_KINDS:
                # The inputs are the database's: the first run whose file checks out.
                entries = [files[kind] for files in inputs.values()]
                entry = next((e for e in entries if e.samples is not None), entries[0])
                if entry.problem and entry.host_path:
                    file_problems.append(f"{name}: {entry.problem}")
                cells.append(_write_cell(folder, f"{stem}-{kind}", KINDS[kind]["title"], entry))
            for index, run in enumerate(runs, start=1):
                if id(run) not in present_ids:
                    cells += [Cell(f"{run.label}: {KINDS[k]['title']}", problem=f"{name} is not in {run.label}")
                              for k in OUTPUT_KINDS]
                    continue
                outputs = item_files(run, name, OUTPUT_KINDS, unrecorded=True)
                for kind in OUTPUT_KINDS:
                    entry = outputs[kind]
                    heard_as = f"{run.label}: {KINDS[kind]['title']}"
                    if entry.problem and entry.host_path:
                        file_problems.append(f"{run.label}: {entry.problem}")
                    earlier = shown.get((kind, entry.digest)) if kind == "amr" and entry.digest else None
                    if earlier is not None:
                        cells.append(Cell(heard_as, same_as=earlier))
                        continue
                    cells.append(_write_cell(folder, f"{stem}-run{index}-{kind}", heard_as, entry))
                    if entry.digest:
                        shown[(kind, entry.digest)] = heard_as
                if measure_program is not None and not outputs_not_kept(run):
                    views.append(_frame_view(run, name, folder, f"{stem}-run{index}-frames", run.label,
                                             measure_program))
            listed.append(ListenItem(name, condition, why, cells, views))
        groups.append((title, listed))
    return Listening(os.path.basename(folder), how, run_problems, groups, file_problems)


# The list an export of `audio` leaves in its folder: the run and the files
# it wrote, so that the next export into that folder removes them first.
EXPORT_LIST = "korvidal-audio.json"


def _remove_earlier_export(folder: str, keep: Sequence[str]) -> None:
    """Removes the files an earlier export listed in the folder, but those in
    `keep`; a file it did not write (not in its list) is never touched."""
    earlier = read_json_object(os.path.join(folder, EXPORT_LIST))
    listed = earlier.get("files") if earlier else None
    for name in listed if isinstance(listed, list) else []:
        if not isinstance(name, str) or name in keep or os.path.basename(name) != name or not name.endswith(".wav"):
            continue
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
        except OSError as error:
            raise ResultsError(f"{folder}: cannot remove {name} of the earlier export: {error.strerror or error}") from None


def write_item_audio(run: Run, items: Sequence[str], folder: str) -> List[str]:
    """Writes the four WAV files of each item (STEM-clean.wav, -noisy.wav,
    -amr.wav, -amrns.wav) into `folder`, which then holds this run's export
    alone: the files of an earlier export there (EXPORT_LIST) are removed
    and the list names this run and its files. Returns the files that could
    not be written as the run's, named with why."""
    names = [find_item(run, wanted) for wanted in items]
    reason = outputs_not_kept(run)
    if reason:
        raise ResultsError(f"{run.path}: {reason}")
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise ResultsError(f"{folder}: cannot make the folder: {error.strerror or error}") from None
    problems = []
    taken: set = set()
    written: Dict[str, np.ndarray] = {}
    for name in names:
        stem = wav_stem(run, name, taken)
        for kind, entry in item_files(run, name, list(KINDS)).items():
            if entry.samples is None:
                problems.append(entry.problem or f"{name}: {kind}: not found")
                continue
            written[f"{stem}-{kind}.wav"] = entry.samples
    _remove_earlier_export(folder, list(written))
    try:
        write_json_atomically(os.path.join(folder, EXPORT_LIST),
                              {"run": os.path.abspath(run.path),
                               "record": run.record_path and os.path.abspath(run.record_path),
                               "items": names, "files": list(written)})
        for file_name, samples in written.items():
            write_wav(os.path.join(folder, file_name), samples)
    except OSError as error:
        raise ResultsError(f"{folder}: cannot write the audio: {error.strerror or error}") from None
    return problems
