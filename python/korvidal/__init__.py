"""KORVIDAL's results tools: the program's reports and run records as pandas
DataFrames, their summaries as the report forms them, the paired comparison
of two runs, and a page with charts."""

# The project's version: the launchers that the build and the installation
# write (korvidal-report, korvidal-sweep) set it before they import anything else.
__version__ = "unknown"

from .comparison import Comparison, compare, worst_items  # noqa: E402
from .reading import ResultsError, read_record, read_report, read_report_sections  # noqa: E402
from .runs import Run, read_run  # noqa: E402
from .statistics import summarize, worst_of_run  # noqa: E402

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
