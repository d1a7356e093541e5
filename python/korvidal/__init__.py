"""KORVIDAL's results tools: the program's reports and run records as pandas
DataFrames, their summaries as the report forms them, the paired comparison
of two runs, and a page with charts."""

from .comparison import Comparison, compare, worst_items
from .reading import ResultsError, read_record, read_report, read_report_sections
from .runs import Run, read_run
from .statistics import summarize, worst_of_run

__all__ = [
    "Comparison",
    "ResultsError",
    "Run",
    "compare",
    "read_record",
    "read_report",
    "read_report_sections",
    "read_run",
    "summarize",
    "worst_items",
    "worst_of_run",
]
