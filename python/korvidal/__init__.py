"""KORVIDAL's results tools: the program's reports and run records as pandas
DataFrames, their summaries as the report forms them, the paired comparison
of two runs, and a page with charts.

Importing the package loads nothing else: each name below comes from its
module at its first use, so that the suppressor SDK (korvidal.suppressor)
runs with the standard library and numpy alone."""

from __future__ import annotations

import importlib
from typing import Any, Dict

# The project's version: the launchers that the build and the installation
# write (korvidal-report, korvidal-sweep) set it before they import anything else.
__version__ = "unknown"

# Each name of the package and the module that holds it.
_HOMES: Dict[str, str] = {
    "Comparison": "comparison",
    "compare": "comparison",
    "EvaluationError": "evaluation",
    "evaluate": "evaluation",
    "Gate": "comparison",
    "gate": "comparison",
    "worst_items": "comparison",
    "ResultsError": "reading",
    "read_record": "reading",
    "read_report": "reading",
    "read_report_sections": "reading",
    "Run": "runs",
    "read_run": "runs",
    "summarize": "statistics",
    "worst_of_run": "statistics",
}

__all__ = sorted(_HOMES)


def __getattr__(name: str) -> Any:
    if name not in _HOMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{_HOMES[name]}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list:
    return sorted(list(globals()) + list(_HOMES))
