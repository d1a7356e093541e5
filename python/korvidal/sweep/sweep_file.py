"""The sweep file (TOML): the database, the run mode, the shards, the jobs,
the settings of every point and the grid of settings the points span."""

from __future__ import annotations

import difflib
import hashlib
import json
import os
import re
import tomllib
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import description
from .common import SweepError, control_character

# Whether korvidal reads KORVIDAL_OUTPUTS (a per-run folder for the kept
# decoded outputs of run mode 4): each point of a run mode 4 sweep keeps its
# outputs in its own folder. Without it, a run mode 4 sweep of more than one
# point would have every point write the same files, and is refused.
KORVIDAL_READS_OUTPUTS = True

_SETTING_NAME = re.compile(r"KORVIDAL_[A-Z0-9_]+\Z")
# A variable of the suppressor's own, as an environment holds it.
_VARIABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
_TOP_KEYS = ("database", "run_mode", "shards", "jobs", "settings", "grid", "label")
# The settings whose {NAME} placeholders the point's values fill, and the
# placeholders korvidal and amrns_encoder fill themselves.
_TEMPLATES = ("KORVIDAL_NS_COMMAND", "KORVIDAL_NS_SERVICE_COMMAND", "KORVIDAL_NS_OPTIONS")
_SPLIT_TEMPLATES = ("KORVIDAL_NS_COMMAND", "KORVIDAL_NS_SERVICE_COMMAND")  # split into words at blanks
_OWN_PLACEHOLDERS = ("input", "output", "socket")
_PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")

@dataclass
class Point:
    name: str
    # The settings of this point, [settings] and its grid values, with the
    # {NAME} placeholders of the suppressor's templates filled: KORVIDAL_*
    # settings and the suppressor's own variables.
    settings: Dict[str, str]
    grid: Dict[str, str]  # its grid values alone


def is_setting(name: str) -> bool:
    """Whether `name` is a KORVIDAL_* setting, not a variable of the suppressor's own."""
    return name.startswith("KORVIDAL_")


@dataclass
class Sweep:
    path: str
    database: str
    run_mode: int
    shards: int
    jobs: str  # "auto" or a number
    settings: Dict[str, str]
    grid: Dict[str, List[str]]
    points: List[Point] = field(default_factory=list)


def _value_text(key: str, value: Any) -> str:
    """A setting's value as the environment holds it: one line of text,
    without control characters (an environment cannot hold a NUL, and a
    line break or a tab would stand in the points' names and lines)."""
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise SweepError(f"{key}: must be a string or a number, not {type(value).__name__}")
    text = value if isinstance(value, str) else repr(value) if isinstance(value, float) else str(value)
    control = control_character(text)
    if control is not None:
        raise SweepError(f"{key}: {text!r} holds the control character {control} "
                         "(a setting's value is one line of printable text)")
    return text


def _known_settings() -> List[str]:
    return [str(entry["name"]) for entry in description.description()["settings"] if not entry["prefix"]]


def _own_variable(key: str, name: str) -> str:
    """A name that is no KORVIDAL_* setting: the suppressor's own variable,
    unless it looks like a setting of korvidal's misspelt (it begins with
    KORVIDAL in any case, reads as one with KORVIDAL_ taken off, or is close
    to one), which is refused as it always was."""
    if not _VARIABLE_NAME.match(name):
        raise SweepError(f"{key}.{name}: neither a KORVIDAL_* setting name nor a variable name "
                         "(letters, digits and _, not first a digit)")
    known = _known_settings()
    upper = name.upper()
    if (upper.startswith("KORVIDAL") or "KORVIDAL_" + upper in known
            or difflib.get_close_matches(upper, known, n=1, cutoff=0.8)):
        raise SweepError(f"{key}.{name}: not a KORVIDAL_* setting name")
    return name


def _setting_name(key: str, name: str) -> str:
    if not is_setting(name) or not _SETTING_NAME.match(name):
        return _own_variable(key, name)
    if description.set_by_sweep(name):
        instead = description.sweep_key_instead(name)
        hint = f" (use '{instead}')" if instead else ""
        raise SweepError(f"{key}.{name}: set by the sweep for every task{hint}")
    return name


# The suppressor setting, and the setting with which korvidal starts a
# service itself (and sets KORVIDAL_NS=service where it is unset).
SUPPRESSOR = "KORVIDAL_NS"
SERVICE_COMMAND = "KORVIDAL_NS_SERVICE_COMMAND"
_PLUGIN_PREFIX = "plugin:"


def _suppressor_kind(settings: Dict[str, str]) -> Tuple[str, str]:
    """The kind of suppressor a point's settings choose ("speex", "plugin"
    for plugin:PATH ...) and the value of KORVIDAL_NS that says it."""
    value = settings.get(SUPPRESSOR)
    if value is None:
        value = "service" if SERVICE_COMMAND in settings else description.setting_default(SUPPRESSOR) or ""
    kind = "plugin" if value.startswith(_PLUGIN_PREFIX) else value
    return kind, value


def _check_settings_apply(point: Point) -> None:
    """Refuses a setting of the point that does not apply to the kind of
    suppressor it runs: the codecs would refuse it in every task. A value
    of KORVIDAL_NS that is no kind is left to the codecs to name."""
    kind, value = _suppressor_kind(point.settings)
    if kind not in description.suppressor_kinds():
        return
    for name in point.settings:
        kinds = description.setting_applies_to(name)
        if kinds is not None and kind not in kinds:
            raise SweepError(f"point {point.name}: {name} does not apply to {SUPPRESSOR}={value} "
                             f"(it applies to {', '.join(kinds)})")


def _folder_text(value: str) -> str:
    """A grid value as a part of a folder name."""
    return re.sub(r"[^A-Za-z0-9._+-]", "_", value)


def _varying_words(values: Sequence[str]) -> Dict[str, str]:
    """The words of each value that are not the same in all of them, each
    with the option before it ("--gain 3"), where the values have as many
    words each and more than one; else every value whole."""
    split = [value.split() for value in values]
    counts = {len(words) for words in split}
    if len(values) < 2 or len(counts) != 1 or counts == {1} or counts == {0}:
        return {value: value for value in values}
    varying = [index for index in range(len(split[0])) if len({words[index] for words in split}) > 1]
    shown = {}
    for value, words in zip(values, split):
        parts = []
        for index in varying:
            before = words[index - 1] if index > 0 else ""
            if before.startswith("-") and index - 1 not in varying:
                parts.append(before)
            parts.append(words[index])
        shown[value] = " ".join(parts)
    return shown


def _label_of(grid: Dict[str, str], shown: Dict[str, Dict[str, str]]) -> str:
    parts = [f"{name[len('KORVIDAL_'):] if is_setting(name) else name}={_folder_text(shown[name][value])}"
             for name, value in grid.items() if name in shown]
    return ",".join(parts) if parts else "point"


def point_names(grids: Sequence[Dict[str, str]], label: Optional[str] = None,
                values: Optional[Sequence[Dict[str, str]]] = None) -> List[str]:
    """Readable folder names for points given by their grid values: the
    label template with each {NAME} filled by the point's value of NAME
    (`values`: every value of the point, its grid's by default), else its
    grid values ("NS_SUPPRESS_DB=-6,NS=webrtc"; of values of several
    words, the words that vary); made unique with a digest of the values
    where two would be the same or a name would be too long. A name with a
    digest can equal another point's readable name (the value "1_-1a2b3c4d"
    reads as the name "1 " gets with its digest): that one gets its digest
    too, and digests grow where two begin alike, so that no two points share
    a folder whatever their values."""
    readable = []
    if label is not None:
        for grid, known in zip(grids, values or grids):
            readable.append(_PLACEHOLDER.sub(lambda match: _folder_text(known.get(match.group(1), match.group(0))),
                                             label))
    else:
        keys: Dict[str, List[str]] = {}
        for grid in grids:
            for name, value in grid.items():
                if value not in keys.setdefault(name, []):
                    keys[name].append(value)
        shown = {name: _varying_words(listed) for name, listed in keys.items()}
        readable = [_label_of(grid, shown) for grid in grids]
    digests = [hashlib.sha256(json.dumps(grid, sort_keys=True).encode()).hexdigest() for grid in grids]
    lengths = [8 if len(name) > 120 else 0 for name in readable]  # 0: no digest

    def named(index: int) -> str:
        if not lengths[index]:
            return readable[index]
        return f"{readable[index][:100]}-{digests[index][:lengths[index]]}"

    while True:
        bearers: Dict[str, List[int]] = {}
        for index in range(len(grids)):
            bearers.setdefault(named(index), []).append(index)
        clashes = [indices for indices in bearers.values() if len(indices) > 1]
        if not clashes:
            return [named(index) for index in range(len(grids))]
        for indices in clashes:
            plain = [index for index in indices if not lengths[index]]
            if not plain and min(lengths[index] for index in indices) >= len(digests[indices[0]]):
                raise ValueError("two points with the same grid values")
            for index in plain or indices:
                lengths[index] = 8 if not lengths[index] else lengths[index] + 8


def _check_label(label: Any, keys: Sequence[str]) -> None:
    """A label template: folder-name characters and {NAME} placeholders of
    the keys of [settings] and [grid]."""
    if not isinstance(label, str) or not label:
        raise SweepError("label: must be a template of the points' names, such as \"gain={GAIN}\"")
    for name in _PLACEHOLDER.findall(label):
        if name not in keys:
            raise SweepError(f"label: {{{name}}} is no key of [settings] or [grid]")
    literal = _PLACEHOLDER.sub("", label)
    if re.search(r"[^A-Za-z0-9._+,=-]", literal):
        raise SweepError(f"label: {label!r}: letters, digits and ._+,=- around the {{NAME}} placeholders")


def _filled(point: Point) -> Dict[str, str]:
    """The point's settings with the {NAME} placeholders of the suppressor's
    templates filled by its values of NAME (not {input}, {output} and
    {socket}, which korvidal and amrns_encoder fill). A template split into
    words at blanks cannot take a value with a blank: it is refused."""
    settings = dict(point.settings)
    for template in _TEMPLATES:
        if template not in settings:
            continue

        def value_of(match: "re.Match[str]") -> str:
            name = match.group(1)
            if name in _OWN_PLACEHOLDERS or name not in point.settings or name in _TEMPLATES:
                return match.group(0)
            value = point.settings[name]
            if template in _SPLIT_TEMPLATES and (not value or re.search(r"[ \t]", value)):
                raise SweepError(f"point {point.name}: {template}: the value {value!r} of {{{name}}} would not be "
                                 "one word (the template is split into words at blanks, without quotes)")
            return value

        settings[template] = _PLACEHOLDER.sub(value_of, settings[template])
    return settings


def read_sweep(path: str, database: Optional[str] = None) -> Sweep:
    """Reads and checks a sweep file; SweepError names the file and the key.
    `database` stands for the file's own (a copy kept in a sweep folder,
    whose relative database name means the folder of the original)."""
    try:
        with open(path, "rb") as handle:
            data = tomllib.load(handle)
    except OSError as error:
        raise SweepError(f"{path}: cannot read: {error.strerror or error}") from None
    except tomllib.TOMLDecodeError as error:
        raise SweepError(f"{path}: not a TOML file: {error}") from None
    try:
        if database is not None and "database" in data:
            data["database"] = database
        return _checked_sweep(path, data)
    except SweepError as error:
        raise SweepError(f"{path}: {error}") from None


def _checked_sweep(path: str, data: Dict[str, Any]) -> Sweep:
    for key in data:
        if key not in _TOP_KEYS:
            raise SweepError(f"{key}: unknown key (the keys are {', '.join(_TOP_KEYS)})")
    if "database" not in data:
        raise SweepError("database: missing (the host folder of drive C)")
    database = data["database"]
    if not isinstance(database, str) or not database:
        raise SweepError("database: must be a folder name")
    database = os.path.join(os.path.dirname(os.path.abspath(path)), os.path.expanduser(database))
    database = os.path.normpath(database)
    corpus = description.corpus_root()
    if not os.path.isdir(os.path.join(database, corpus)):
        raise SweepError(f"database: {database} has no corpus folder {corpus}")
    # The run modes that run the codecs; the first is the default.
    modes = [mode.number for mode in description.run_modes().values() if mode.runs_codecs]
    run_mode = data.get("run_mode", modes[0])
    if isinstance(run_mode, bool) or run_mode not in modes:
        raise SweepError(f"run_mode: must be {' or '.join(str(mode) for mode in modes)}, not {run_mode!r}")
    shards = data.get("shards", 1)
    if isinstance(shards, bool) or not isinstance(shards, int) or shards < 1:
        raise SweepError(f"shards: must be a whole number from 1, not {shards!r}")
    jobs = data.get("jobs", "auto")
    if jobs != "auto" and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise SweepError(f"jobs: must be \"auto\" or a whole number from 1, not {jobs!r}")

    settings: Dict[str, str] = {}
    table = data.get("settings", {})
    if not isinstance(table, dict):
        raise SweepError("settings: must be a table of KORVIDAL_* settings")
    for name, value in table.items():
        settings[_setting_name("settings", name)] = _value_text(f"settings.{name}", value)
    grid: Dict[str, List[str]] = {}
    table = data.get("grid", {})
    if not isinstance(table, dict):
        raise SweepError("grid: must be a table of KORVIDAL_* settings, each with a list of values")
    for name, values in table.items():
        key = f"grid.{name}"
        _setting_name("grid", name)
        if name in settings:
            raise SweepError(f"{key}: also in [settings]")
        if not isinstance(values, list) or not values:
            raise SweepError(f"{key}: must be a non-empty list of values")
        texts = [_value_text(key, value) for value in values]
        if len(set(texts)) != len(texts):
            raise SweepError(f"{key}: a value twice")
        grid[name] = texts

    label = data.get("label")
    if label is not None:
        _check_label(label, [*settings, *grid])
    sweep = Sweep(path, database, run_mode, shards, str(jobs), settings, grid)
    combinations: List[Dict[str, str]] = [{}]
    for name, values in grid.items():
        combinations = [{**combination, name: value} for combination in combinations for value in values]
    every = [{**settings, **combination} for combination in combinations]
    for name, combination, values in zip(point_names(combinations, label, every), combinations, every):
        point = Point(name, values, combination)
        point.settings = _filled(point)
        sweep.points.append(point)
    for point in sweep.points:
        _check_settings_apply(point)
    if description.run_modes()[run_mode].keeps_outputs and len(sweep.points) > 1 and not KORVIDAL_READS_OUTPUTS:
        raise SweepError(
            f"run_mode: {run_mode} with {len(sweep.points)} points: this korvidal keeps every point's decoded outputs "
            "in the same files (it does not read KORVIDAL_OUTPUTS yet); sweep in run mode 3, or one point"
        )
    return sweep

