"""The ten test conditions, the three aggregate groups and the five measures,
named as the report names them."""

from __future__ import annotations

from typing import Dict, List, Tuple

# The conditions in report order with their titles as the report's section
# headers give them after "Test Condition NAME: ".
CONDITION_TITLES: Dict[str, str] = {
    "1a": "CAR NOISE@6dB,     Level = -26dBov, AMR12.2",
    "1b": "CAR NOISE@6dB,     Level = -26dBov, AMR5.9",
    "2a": "CAR NOISE@12dB,    Level = -26dBov, AMR12.2",
    "2b": "CAR NOISE@12dB,    Level = -26dBov, AMR5.9",
    "3a": "STREET NOISE@9dB,  Level = -26dBov, AMR12.2",
    "3b": "STREET NOISE@9dB,  Level = -26dBov, AMR5.9",
    "4a": "STREET NOISE@15dB, Level = -26dBov, AMR12.2",
    "4b": "STREET NOISE@15dB, Level = -26dBov, AMR5.9",
    "10b": "CAR NOISE@6dB,     Level = -36dBov, AMR12.2",
    "10c": "CAR NOISE@6dB,     Level = -16dBov, AMR12.2",
}
CONDITIONS: List[str] = list(CONDITION_TITLES)

# The aggregate groups of the report, each with its conditions in the order
# the program adds them.
GROUP_CONDITIONS: Dict[str, List[str]] = {
    "car": ["1a", "1b", "2a", "2b"],
    "street": ["3a", "3b", "4a", "4b"],
    "all8": ["1a", "1b", "2a", "2b", "3a", "3b", "4a", "4b"],
}
GROUP_TITLES: Dict[str, str] = {
    "car": "4 car noise conditions (1a,1b,2a,2b)",
    "street": "4 street noise conditions (3a,3b,4a,4b)",
    "all8": "8 conditions (1a,1b,2a,2b,3a,3b,4a,4b)",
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
    """The title of a condition ("CAR NOISE@6dB, Level = -26dBov, AMR12.2")
    or of a group, with the report's padding blanks taken out."""
    if name in CONDITION_TITLES:
        return " ".join(CONDITION_TITLES[name].split())
    return GROUP_TITLES[name]


def set_label_lines(name: str) -> List[str]:
    """A condition's name, noise, SNR, level and mode on lines of their own
    for chart axes ("1a", "CAR NOISE", "@6dB", "-26dBov", "AMR12.2"); a
    group's name and its conditions, four to a line."""
    if name in CONDITION_TITLES:
        noise, level, mode = (part.strip() for part in CONDITION_TITLES[name].split(","))
        kind, snr = noise.split("@")
        return [name, kind, "@" + snr, level.replace("Level = ", ""), mode]
    members = GROUP_CONDITIONS[name]
    return [name] + [",".join(members[start : start + 4]) for start in range(0, len(members), 4)]
