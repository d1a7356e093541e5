"""Makes the README's picture of the report page: the page of the given runs
(default: the speexdsp and WebRTC fixtures, labelled so) opened in headless
Chromium as the page test opens it, the top of it saved as a small palette
PNG.

    /usr/bin/python3 python/tests/make_page_picture.py [RUN...] [--label TEXT]... [-o docs/report-page.png]
"""

from __future__ import annotations

import argparse
import io
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))

import browser  # noqa: E402

from korvidal.page import render_page  # noqa: E402
from korvidal.runs import read_run  # noqa: E402

# Pixels: the run table and the trade-off chart.
_WIDTH_PX = 1100
_HEIGHT_PX = 1450
_COLOURS = 96


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="*")
    parser.add_argument("--label", action="append", help="a run's name on the page, once per run")
    parser.add_argument("-o", "--output", default=str(HERE.parent.parent / "docs" / "report-page.png"))
    arguments = parser.parse_args()

    from PIL import Image

    if not arguments.runs:
        # Named from the top of the checkout, as the page then shows them,
        # whichever folder the checkout is in.
        top = HERE.parent.parent
        arguments.output = str(Path(arguments.output).resolve())
        os.chdir(top)
        arguments.runs = [str((HERE / "fixtures" / name).relative_to(top)) for name in ("speex.txt", "webrtc.txt")]
        arguments.label = arguments.label or ["speexdsp", "WebRTC"]
    labels = arguments.label or [None] * len(arguments.runs)
    if len(labels) != len(arguments.runs):
        parser.error("give --label once per run")
    runs = [read_run(path, label) for path, label in zip(arguments.runs, labels)]
    with tempfile.TemporaryDirectory() as folder:
        page = Path(folder) / "page.html"
        page.write_text(render_page(runs), encoding="utf-8")
        visit = browser.visit(str(page), _WIDTH_PX, _HEIGHT_PX)
    if visit.errors:
        print("\n".join(visit.errors), file=sys.stderr)
        return 1
    picture = Image.open(io.BytesIO(visit.screenshot_png)).convert("RGB")
    picture = picture.quantize(colors=_COLOURS, method=Image.Quantize.MEDIANCUT)
    Path(arguments.output).parent.mkdir(parents=True, exist_ok=True)
    picture.save(arguments.output, optimize=True)
    print(f"wrote {arguments.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
