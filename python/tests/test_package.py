"""The package as a whole: its modules read the program's description at the
first use of a fact, never when they are imported."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parent.parent


def test_importing_every_module_reads_no_description_and_the_first_use_does():
    script = textwrap.dedent("""
        import importlib, pkgutil
        import korvidal, korvidal.sweep
        from korvidal import description
        names = [m.name for m in pkgutil.walk_packages(korvidal.__path__, "korvidal.")
                 if not m.name.endswith("__main__")]
        for name in names:
            importlib.import_module(name)
        assert "korvidal.sweep.slurm" in names and "korvidal.charts" in names, names
        assert description.description.cache_info().currsize == 0, "read at import"
        from korvidal.conditions import GROUPS
        assert GROUPS == ["car", "street", "all8"], GROUPS
        assert description.description.cache_info().currsize == 1
        print(len(names))
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=PYTHON_DIR, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) > 20
