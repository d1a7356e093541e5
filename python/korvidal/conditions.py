"""The ten test conditions, the three aggregate groups and the five measures,
named as the report names them."""

from __future__ import annotations

import functools
from typing import Any, Callable, Dict, List, Tuple

from . import description

# The sets' names, titles and columns come from the program's description
# (korvidal.description), read at their first use: each is a function, kept
# once made. The callers take the lists as they are and never change them.


@functools.lru_cache(maxsize=None)
def condition_fields() -> Dict[str, Dict[str, Any]]:
    """The conditions in report order, each with its fields: "name" ("1a"),
    "title" (the report's section header), "description" (the title after
    "Test Condition NAME: "), "noise" ("car", "street"), "snr_db",
    "level_dbov", "amr_mode" ("MR122"), "amr_kbps" ("12.2") and "items"."""
    return {entry["name"]: entry for entry in description.conditions()}


@functools.lru_cache(maxsize=None)
def condition_titles() -> Dict[str, str]:
    """The conditions in report order with their titles as the report's
    section headers give them after "Test Condition NAME: "."""
    return {name: entry["description"] for name, entry in condition_fields().items()}


@functools.lru_cache(maxsize=None)
def condition_names() -> List[str]:
    return list(condition_fields())


@functools.lru_cache(maxsize=None)
def group_conditions() -> Dict[str, List[str]]:
    """The aggregate groups of the report, each with its conditions in the
    order the program adds them."""
    return {group["name"]: list(group["conditions"]) for group in description.groups()}


@functools.lru_cache(maxsize=None)
def group_titles() -> Dict[str, str]:
    """Each group's title ("4 car noise conditions (1a,1b,2a,2b)")."""
    return {group["name"]: group["title"] for group in description.groups()}


@functools.lru_cache(maxsize=None)
def group_banners() -> Dict[str, str]:
    """Each group's summary banner in the report."""
    return {group["name"]: group["banner"] for group in description.groups()}


@functools.lru_cache(maxsize=None)
def group_names() -> List[str]:
    return list(group_conditions())


@functools.lru_cache(maxsize=None)
def set_names() -> List[str]:
    """Conditions, then groups: the sets that the summaries and comparisons cover."""
    return condition_names() + group_names()


@functools.lru_cache(maxsize=None)
def count_columns() -> List[str]:
    """The frame counts among the report's per-item columns."""
    return description.count_columns()


@functools.lru_cache(maxsize=None)
def row_columns() -> List[str]:
    """The report's per-item columns after the name, in order."""
    return description.row_columns()


@functools.lru_cache(maxsize=None)
def item_columns() -> List[str]:
    return ["condition", "name"] + row_columns()


@functools.lru_cache(maxsize=None)
def measures() -> List[str]:
    """The five measures, all in dB, in the order the tools show them."""
    return description.measures()


# The names under which the package offered these as constants: each is
# made at its first use.
_CONSTANTS: Dict[str, Callable[[], Any]] = {
    "CONDITION_FIELDS": condition_fields,
    "CONDITION_TITLES": condition_titles,
    "CONDITIONS": condition_names,
    "GROUP_CONDITIONS": group_conditions,
    "GROUP_TITLES": group_titles,
    "GROUPS": group_names,
    "SETS": set_names,
    "COUNT_COLUMNS": count_columns,
    "ROW_COLUMNS": row_columns,
    "ITEM_COLUMNS": item_columns,
    "MEASURES": measures,
}


def __getattr__(name: str) -> Any:
    if name in _CONSTANTS:
        return _CONSTANTS[name]()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# For each measure, the frame count that its share in a summary section
# counts and the count it is a share of.
SHARE_OF: Dict[str, Tuple[str, str]] = {
    "NPLR": ("Knse", "classified"),
    "SNRI": ("Ktot", "classified"),
    "SNRI_h": ("Ksph", "Ktot"),
    "SNRI_m": ("Kspm", "Ktot"),
    "SNRI_l": ("Kspl", "Ktot"),
}


def higher_is_better(measure: str) -> bool:
    """True for the SNR improvements (a higher SNRI is better), False for
    NPLR (a lower noise power level reduction, i.e. more noise removed, is
    better)."""
    return measure != "NPLR"


def set_title(name: str) -> str:
    """The title of a condition (its noise, SNR, level and mode as the
    report's header writes them) or of a group, with the report's padding
    blanks taken out."""
    titles = condition_titles()
    if name in titles:
        return " ".join(titles[name].split())
    return group_titles()[name]


def set_label_lines(name: str) -> List[str]:
    """A condition's name, noise, SNR, level and mode on lines of their own
    for chart axes ("1a", "CAR NOISE", "@6dB", "-26dBov", "AMR12.2"); a
    group's name and its conditions, four to a line."""
    if name in condition_fields():
        fields = condition_fields()[name]
        return [
            name,
            fields["noise"].upper() + " NOISE",
            f"@{fields['snr_db']}dB",
            f"{fields['level_dbov']}dBov",
            "AMR" + fields["amr_kbps"],
        ]
    members = group_conditions()[name]
    return [name] + [",".join(members[start : start + 4]) for start in range(0, len(members), 4)]
