"""The facts the package shares with the program: the report's banner, the
test conditions and their aggregate groups, the corpus's folders and file
extensions, the measures' columns, what each run mode does, the noise
suppressor service's protocol and the settings. The build writes them from
the program's own tables into description.json beside this module; they are
read at their first use, never when a module is imported.

Standard library only: the suppressor SDK reads its protocol from here.
"""

from __future__ import annotations

import functools
import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional

DESCRIPTION_FILE = "description.json"


@functools.lru_cache(maxsize=None)
def description() -> Dict[str, Any]:
    """The whole description, read once."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), DESCRIPTION_FILE)
    with open(path, encoding="utf-8") as text:
        value: Dict[str, Any] = json.load(text)
    return value


def report_banner() -> str:
    """The title the report's opening banner carries."""
    return str(description()["report"]["banner"])


def conditions() -> List[Dict[str, Any]]:
    """The test conditions in report order, each with "name", "title",
    "description", "noise", "snr_db", "level_dbov", "amr_mode", "amr_kbps"
    and "items"."""
    return list(description()["conditions"])


def groups() -> List[Dict[str, Any]]:
    """The aggregate groups in report order, each with "name", "kind",
    "title", "banner" and its "conditions"."""
    return list(description()["groups"])


def _folder(key: str) -> str:
    return os.path.join(*description()["corpus"][key])


def corpus_root() -> str:
    """The corpus's folder below drive C, in this system's separators."""
    return _folder("root")


def execs_folder() -> str:
    """The codec programs' folder below drive C."""
    return _folder("execs")


def provenance_folder() -> str:
    """The folder below the corpus root that holds the kept outputs' provenance."""
    return str(description()["corpus"]["provenance_folder"])


def file_extension(kind: str) -> str:
    """The extension of an item's file of `kind`: "clean", "noisy", "amr"
    (the AMR-only decoded output) or "amrns" (the AMR/NS one)."""
    return str(description()["corpus"]["files"][kind])


def count_columns() -> List[str]:
    """The frame counts of the report's item rows."""
    return list(description()["measures"]["counts"])


def row_columns() -> List[str]:
    """The report's item row after the name, in order."""
    return list(description()["measures"]["columns"])


def measures() -> List[str]:
    """The five measures in the order the tools show them."""
    return list(description()["measures"]["measures"])


@dataclass(frozen=True)
class RunMode:
    """What a run mode of the program does."""

    number: int
    runs_codecs: bool  # it runs the codec chain
    measures: bool  # it measures the items
    keeps_outputs: bool  # the decoded outputs stay beside the corpus
    reads_kept_outputs: bool  # it measures outputs kept by an earlier run
    asks_to_confirm: bool  # it asks before it overwrites kept outputs
    temporary_output_names: bool  # the decoded outputs go to temporary names


@functools.lru_cache(maxsize=None)
def run_modes() -> Dict[int, RunMode]:
    """The run modes by number."""
    fields = [name for name in RunMode.__dataclass_fields__ if name != "number"]
    return {
        int(entry["number"]): RunMode(int(entry["number"]), *(bool(entry[name]) for name in fields))
        for entry in description()["run_modes"]
    }


def run_mode(number: Optional[int]) -> Optional[RunMode]:
    """The run mode `number`, None for a number that is none."""
    return run_modes().get(number) if isinstance(number, int) else None


@dataclass(frozen=True)
class Protocol:
    """The noise suppressor service's protocol: its version, its message
    kinds and its limits."""

    version: int  # the newest version the SDK speaks
    oldest_version: int  # the oldest it still speaks
    hello: int
    hello_reply: int
    request: int
    reply: int
    error: int
    delay_unknown: int  # the delay of a hello reply when the service does not know it
    max_message: int  # the longest message (its length field)
    max_delay: int  # the longest delay a service may declare, in samples at 8000 Hz


@functools.lru_cache(maxsize=None)
def protocol() -> Protocol:
    """The protocol as the description gives it."""
    entry = description()["protocol"]
    return Protocol(**{name: int(entry[name]) for name in Protocol.__dataclass_fields__})


def _sweep_setting(name: str) -> Optional[Dict[str, Any]]:
    """The setting `name` is (its own entry, else the family it begins
    with) when a sweep sets it itself; None when a sweep file may set it."""
    entries = description()["settings"]
    exact = [entry for entry in entries if not entry["prefix"] and entry["name"] == name]
    family = [entry for entry in entries if entry["prefix"] and name.startswith(entry["name"])]
    for entry in exact or family:
        if entry["sweep"] is not None:
            return dict(entry)
    return None


def set_by_sweep(name: str) -> bool:
    """Whether a sweep sets the setting `name` itself for every task."""
    return _sweep_setting(name) is not None


def sweep_key_instead(name: str) -> str:
    """The sweep file's key that stands for a setting the sweep sets itself,
    "" when there is none."""
    entry = _sweep_setting(name)
    return str(entry["sweep"]) if entry else ""


def setting_applies_to(name: str) -> Optional[List[str]]:
    """The kinds of suppressor (KORVIDAL_NS) the setting `name` applies to
    (its own entry, else the family it begins with); None when it applies
    to every kind or is no setting of the description."""
    entries = description()["settings"]
    exact = [entry for entry in entries if not entry["prefix"] and entry["name"] == name]
    family = [entry for entry in entries if entry["prefix"] and name.startswith(entry["name"])]
    for entry in exact or family:
        kinds = entry["applies_to"]
        return None if kinds is None else [str(kind) for kind in kinds]
    return None


def setting_default(name: str) -> Optional[str]:
    """The value the setting `name` has when it is unset, None when it has none."""
    for entry in description()["settings"]:
        if not entry["prefix"] and entry["name"] == name:
            return None if entry["default"] is None else str(entry["default"])
    return None


def suppressor_kinds() -> List[str]:
    """The kinds of suppressor that settings apply to, in the order the
    description first names them."""
    kinds: List[str] = []
    for entry in description()["settings"]:
        kinds += [str(kind) for kind in entry["applies_to"] or [] if kind not in kinds]
    return kinds
