"""`korvidal-report html`: the page opened in Debian's headless Chromium, its
charts and numbers found in the DOM, no errors in the console, nothing
loaded but the page itself."""

from __future__ import annotations

import io
import re

import numpy as np
from html.parser import HTMLParser

import pytest
from conftest import fixture

import browser
from korvidal import read_report_sections, read_run

pytestmark = pytest.mark.skipif(not browser.available(), reason="Debian's chromium is not installed")


class _PageParts(HTMLParser):
    """The charts (inline SVG in a figure of class "chart"), the texts of
    their <text> elements, and the cells of the tables by (table class and
    run, set, measure)."""

    def __init__(self) -> None:
        super().__init__()
        self.charts = {}
        self.cells = {}
        self.scripts = 0
        self._figure = None
        self._in_text = False
        self._cell = None
        self._table = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "figure" and "chart" in attributes.get("class", ""):
            self._figure = attributes["id"]
            self.charts[self._figure] = {"svg": 0, "texts": []}
        elif tag == "svg" and self._figure:
            self.charts[self._figure]["svg"] += 1
        elif tag == "text" and self._figure:
            self._in_text = True
        elif tag == "table":
            self._table = (attributes.get("class"), attributes.get("data-run") or attributes.get("data-b"))
        elif tag == "td" and "data-set" in attributes:
            self._cell = (self._table, attributes["data-set"], attributes["data-measure"])
            self.cells[self._cell] = ""
        elif tag == "script":
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag == "figure":
            self._figure = None
        elif tag == "text":
            self._in_text = False
        elif tag == "td":
            self._cell = None

    def handle_data(self, data):
        if self._in_text and self._figure:
            self.charts[self._figure]["texts"].append(data)
        if self._cell:
            self.cells[self._cell] += data


def parts_of(dom: str) -> _PageParts:
    parts = _PageParts()
    parts.feed(dom)
    return parts


def assert_picture(png: bytes, width_px: int, height_px: int) -> None:
    from PIL import Image  # Debian's python3-pil, which matplotlib brings

    image = Image.open(io.BytesIO(png))
    assert image.size == (width_px, height_px)
    # Not a blank page: text, table lines and charts give many colours.
    assert len(image.convert("RGB").getcolors(1 << 20)) > 50


# Per chart, the smallest text as the page shows it, in CSS pixels: the
# font size in the SVG's units times the SVG's scale on the page.
_SMALLEST_TEXT_PX = """
Array.from(document.querySelectorAll('figure.chart svg')).map(svg => {
  const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
  const sizes = Array.from(svg.querySelectorAll('text')).map(t => parseFloat(getComputedStyle(t).fontSize));
  return Math.min(...sizes) * scale;
})
"""


def test_page_of_two_runs_in_a_browser(tmp_path, run_cli):
    page = tmp_path / "page.html"
    outcome = run_cli("html", str(fixture("speex.txt")), str(fixture("webrtc.txt")), "-o", str(page))
    assert outcome.status == 0 and outcome.stderr == ""
    text = page.read_text()
    assert "<script" not in text and not re.search(r'(?:src|href)="(?!#)', text)

    visit = browser.visit(str(page), 1200, 1600, evaluate=_SMALLEST_TEXT_PX)
    assert visit.errors == []
    assert visit.requests == [page.resolve().as_uri()]
    assert_picture(visit.screenshot_png, 1200, 1600)

    parts = parts_of(visit.dom)
    assert parts.scripts == 0
    assert set(parts.charts) == {"chart-tradeoff", "chart-distribution", "chart-differences"}
    labels = {
        "chart-tradeoff": ["SNRI (dB; higher is better)", "NPLR (dB; lower: more noise removed)", "DSN = 0"],
        "chart-distribution": ["SNRI (dB)", "NPLR (dB)", "DSN (dB)"],
        "chart-differences": ["SNRI, B - A (dB)", "NPLR, B - A (dB)", "|DSN|, B - A (dB)"],
    }
    for name, chart in parts.charts.items():
        assert chart["svg"] == 1, name
        runs = ["webrtc.txt - speex.txt"] if name == "chart-differences" else ["speex.txt", "webrtc.txt"]
        for label in labels[name] + runs:
            assert label in chart["texts"], (name, label)
        # Conditions by their names, and on the axes with noise, SNR, level and mode.
        marks = ["1a", "10c"] if name == "chart-tradeoff" else ["1a", "10c", "car", "street", "15dB", "-36dBov", "5.9"]
        for label in marks:
            assert label in chart["texts"], (name, label)
    assert min(visit.value) >= 10.0, visit.value

    # Every item outside the whiskers of the box plots is a point that names
    # it: as many titles as outliers, found here with the 1.5 IQR rule.
    outliers = 0
    for run in ["speex.txt", "webrtc.txt"]:
        items = read_run(str(fixture(run))).items
        for measure in ["SNRI", "NPLR", "DSN"]:
            for _, values in items.groupby("condition")[measure]:
                values = values.dropna().to_numpy()
                q1, q3 = np.percentile(values, [25, 75])
                low, high = q1 - 1.5 * (q3 - q1), q3 + 1.5 * (q3 - q1)
                outliers += int(((values < low) | (values > high)).sum())
    svg = text[text.index('id="chart-distribution"'):]
    titles = re.findall(r"<title>([^<]*)</title>", svg)
    assert outliers > 10 and len(titles) == outliers
    assert all(re.match(r"C:\\cprog_c\\.*\.vaf \((1a|1b|2a|2b|3a|3b|4a|4b|10b|10c), (speex|webrtc)\.txt\): "
                        r"(SNRI|NPLR|DSN) -?\d+\.\d\d dB$", title) for title in titles), titles[:3]

    # The summary tables carry the reports' own figures.
    for run in ["speex.txt", "webrtc.txt"]:
        sections = read_report_sections(str(fixture(run))).set_index(["group", "measure"])
        for name, measure in [("1a", "SNRI"), ("4b", "NPLR"), ("car", "SNRI_l"), ("all8", "SNRI_h")]:
            row = sections.loc[(name, measure)]
            expected = f"{row['mean_db']:.2f} ± {row['ci_half_width_db']:.2f}"
            assert parts.cells[(("summary", run), name, measure)] == expected, (run, name, measure)
    # The paired comparison: WebRTC lowers the noise of every set.
    nplr = [value for (table, _, measure), value in parts.cells.items()
            if table == ("comparison", "webrtc.txt") and measure == "NPLR"]
    assert len(nplr) == 13 and all(value.endswith("B better") for value in nplr)


def test_page_of_one_cut_off_run_in_a_browser(tmp_path, run_cli):
    page = tmp_path / "cut.html"
    outcome = run_cli("html", str(fixture("cutoff.txt")), "-o", str(page))
    assert outcome.status == 0
    # The note alone: no library's warning about the sets without values.
    assert outcome.stderr.count("\n") == 1 and "did not complete (failed)" in outcome.stderr
    visit = browser.visit(str(page), 900, 700)
    assert visit.errors == []
    parts = parts_of(visit.dom)
    assert set(parts.charts) == {"chart-tradeoff", "chart-distribution"}
    assert "did not complete (failed)" in visit.dom
    assert parts.cells[(("summary", "cutoff.txt"), "4a", "SNRI")] == "no value"
    assert parts.cells[(("summary", "cutoff.txt"), "car", "SNRI")] == "0.00 ± 0.16"
    assert_picture(visit.screenshot_png, 900, 700)


def test_the_browser_check_sees_errors_and_outside_requests(tmp_path):
    # What the checks above rely on: a page that fails and reaches out is seen doing so.
    page = tmp_path / "bad.html"
    page.write_text('<html><body><p>x</p><script src="http://127.0.0.1:9/lib.js"></script>'
                    '<script>console.error("boom"); undefinedFunction();</script></body></html>')
    visit = browser.visit(str(page), 400, 300)
    assert any("boom" in error for error in visit.errors)
    assert any("undefinedFunction" in error for error in visit.errors)
    assert "http://127.0.0.1:9/lib.js" in visit.requests


def test_trade_off_labels_of_close_markers_do_not_overlap():
    from korvidal.charts import label_offsets

    # Markers on top of one another and side by side, as the conditions of
    # a suppressor that changes little lie; labels 10 pt high.
    anchors = [(100.0, 100.0)] * 4 + [(104.0, 101.0), (108.0, 99.0), (300.0, 300.0)]
    sizes = [(6.2 * len(text), 10.0) for text in ("10b", "1b", "3b", "4a", "10c", "2b", "car")]
    offsets = label_offsets(anchors, sizes)
    boxes = [(x + dx, y + dy, x + dx + w, y + dy + h) for (x, y), (dx, dy), (w, h) in zip(anchors, offsets, sizes)]
    for i, a in enumerate(boxes):
        for j, b in enumerate(boxes[:i]):
            assert not (a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]), (i, j, a, b)
    # A label alone stays beside its marker, to its upper right.
    assert offsets[-1] == (4.0, 1.0)


# Per table of the page, how far it reaches past the width it is given.
_TABLE_OVERFLOW_PX = """
Array.from(document.querySelectorAll('table')).map(t => ({
  cls: t.className, over: t.getBoundingClientRect().width - t.parentElement.clientWidth,
  page: document.documentElement.scrollWidth - document.documentElement.clientWidth}))
"""


def test_page_tables_fit_a_1400_pixel_window(tmp_path, run_cli):
    page = tmp_path / "page.html"
    runs = [str(fixture(name)) for name in ("speex.txt", "webrtc.txt")]
    assert run_cli("html", *runs, runs[0], "--label", "a", "--label", "b", "--label", "c", "-o", str(page)).status == 0
    visit = browser.visit(str(page), 1400, 1000, evaluate=_TABLE_OVERFLOW_PX)
    assert visit.errors == []
    tables = visit.value
    assert {"comparison", "summary"} <= {t["cls"] for t in tables}
    assert all(t["over"] <= 0.5 and t["page"] <= 0 for t in tables), tables
