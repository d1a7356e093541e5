"""The ten test conditions, the three aggregate groups and the five measures,
named as the report names them."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, List, Tuple

# The description of the program's corpus and run (its conditions and
# groups among them), which the build writes from the program's tables and
# which lies committed beside these modules.
DESCRIPTION_FILE = Path(__file__).resolve().parent / "description.json"


def _read_description() -> Dict[str, Any]:
    with open(DESCRIPTION_FILE, encoding="utf-8") as text:
        return json.load(text)


_DESCRIPTION = _read_description()

# The conditions in report order, each with its fields: "name" ("1a"),
# "title" (the report's section header), "description" (the title after
# "Test Condition NAME: "), "noise" ("car", "street"), "snr_db", "level_dbov",
# "amr_mode" ("MR122"), "amr_kbps" ("12.2") and "items".
CONDITION_FIELDS: Dict[str, Dict[str, Any]] = {entry["name"]: entry for entry in _DESCRIPTION["conditions"]}

# The conditions in report order with their titles as the report's section
# headers give them after "Test Condition NAME: ".
CONDITION_TITLES: Dict[str, str] = {name: entry["description"] for name, entry in CONDITION_FIELDS.items()}
CONDITIONS: List[str] = list(CONDITION_TITLES)

# The aggregate groups of the report, each with its conditions in the order
# the program adds them.
GROUP_CONDITIONS: Dict[str, List[str]] = {group["name"]: list(group["conditions"]) for group in _DESCRIPTION["groups"]}
_GROUP_KINDS: Dict[str, str] = {"car": "car noise conditions", "street": "street noise conditions", "all8": "conditions"}
GROUP_TITLES: Dict[str, str] = {
    name: f"{len(members)} {_GROUP_KINDS[name]} ({','.join(members)})" for name, members in GROUP_CONDITIONS.items()
}
GROUPS: List[str] = list(GROUP_CONDITIONS)

# Conditions, then groups: the sets that the summaries and comparisons cover.
SETS: List[str] = CONDITIONS + GROUPS

# The report's per-item columns after the name, in order.
COUNT_COLUMNS: List[str] = ["Ksph", "Kspm", "Kspl", "Ktot", "Knse"]
ROW_COLUMNS: List[str] = ["Ksph", "SNRI_h", "Kspm", "SNRI_m", "Kspl", "SNRI_l", "Ktot", "SNRI", "Knse", "NPLR"]
ITEM_COLUMNS: List[str] = ["condition", "name"] + ROW_COLUMNS

# The five measures, all in dB, in the order the tools show them.
MEASURES: List[str] = ["SNRI", "SNRI_h", "SNRI_m", "SNRI_l", "NPLR"]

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
    if name in CONDITION_TITLES:
        return " ".join(CONDITION_TITLES[name].split())
    return GROUP_TITLES[name]


def set_label_lines(name: str) -> List[str]:
    """A condition's name, noise, SNR, level and mode on lines of their own
    for chart axes ("1a", "CAR NOISE", "@6dB", "-26dBov", "AMR12.2"); a
    group's name and its conditions, four to a line."""
    if name in CONDITION_FIELDS:
        fields = CONDITION_FIELDS[name]
        return [
            name,
            fields["noise"].upper() + " NOISE",
            f"@{fields['snr_db']}dB",
            f"{fields['level_dbov']}dBov",
            "AMR" + fields["amr_kbps"],
        ]
    members = GROUP_CONDITIONS[name]
    return [name] + [",".join(members[start : start + 4]) for start in range(0, len(members), 4)]
