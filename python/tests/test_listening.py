"""Listening: the audio of the worst items written beside the page and by
`korvidal-report audio`, found through each run's record and checked
against its SHA-256, on a small database made here by the project's own
programs (1 s items, one shard of 30: 13 items)."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import wave
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

import browser
from conftest import REPOSITORY

SHARD = "0/30"


@dataclass
class Database:
    drive: Path
    work: Path
    speex: Path  # run mode 4, the default suppressor; its .08k overwritten by the WebRTC run
    speex_kept: Path  # the record of a run mode 4 like it, its outputs in a folder of their own
    webrtc: Path  # run mode 4, KORVIDAL_NS=webrtc: the outputs beside the corpus are its
    plain: Path  # run mode 3: outputs not kept


def _measure_program(request) -> str:
    return str(Path(request.config.getoption("--korvidal-report")).resolve().parent / "korvidal-measure")


def _programs(request) -> Path:
    bin_dir = Path(request.config.getoption("--korvidal-report")).resolve().parent
    for program in ("korvidal", "korvidal-corpus", "amr_encoder", "amrns_encoder", "amr_decoder"):
        if not os.access(bin_dir / program, os.X_OK):
            pytest.fail(f"no program at {bin_dir / program}: build the project first")
    return bin_dir


def _evaluate(bin_dir: Path, drive: Path, work: Path, mode: int, report: str, **settings: str) -> Path:
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVIDAL_")}
    env.update(KORVIDAL_DRIVE_C=str(drive), KORVIDAL_SHARD=SHARD, KORVIDAL_JOBS="2", **settings)
    done = subprocess.run([str(bin_dir / "korvidal"), str(mode), report], input="y\n", capture_output=True,
                          text=True, cwd=work, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return work / report


def host(drive: Path, name: str, extension: str) -> Path:
    return drive / (name[3:].rsplit(".", 1)[0] + extension).replace("\\", "/")


@pytest.fixture(scope="session")
def database(request, tmp_path_factory) -> Database:
    bin_dir = _programs(request)
    top = tmp_path_factory.mktemp("listening")
    drive, work = top / "drive-c", top / "run"
    work.mkdir()
    subprocess.run([str(bin_dir / "korvidal-corpus"), "--drive-root", str(drive), "--seconds", "1",
                    "--threads", "4"], check=True, capture_output=True, timeout=300)
    subprocess.run([str(REPOSITORY / "scripts" / "install-codec-chain.sh"), str(bin_dir.parent)], check=True,
                   capture_output=True, env={**os.environ, "KORVIDAL_DRIVE_C": str(drive)}, timeout=60)
    speex = _evaluate(bin_dir, drive, work, 4, "speex.txt")
    # The speexdsp outputs kept in a folder of their own by a run mode 4
    # with KORVIDAL_OUTPUTS, relative to the folder korvidal starts in.
    speex_kept = _evaluate(bin_dir, drive, work, 4, "speex-kept.txt", KORVIDAL_OUTPUTS="../outputs/speex")
    speex_kept = Path(str(speex_kept) + ".json")
    assert json.loads(speex_kept.read_text())["outputs"] == str(top / "outputs" / "speex")
    webrtc = _evaluate(bin_dir, drive, work, 4, "webrtc.txt", KORVIDAL_NS="webrtc")
    plain = _evaluate(bin_dir, drive, work, 3, "plain.txt")
    return Database(drive, work, speex, speex_kept, webrtc, plain)


def read_wav(path: Path) -> np.ndarray:
    with wave.open(str(path), "rb") as audio:
        assert (audio.getnchannels(), audio.getsampwidth(), audio.getframerate()) == (1, 2, 8000)
        return np.frombuffer(audio.readframes(audio.getnframes()), dtype="<i2")


def pcm(path: Path) -> np.ndarray:
    return np.fromfile(path, dtype="<i2")


def expected_audio(drive: Path, name: str, outputs: Path = None) -> dict:
    """The four signals as the measures align them: clean sample i with
    noisy sample i and decoded sample 20 + i."""
    clean = pcm(host(drive, name, ".vaf"))
    n = len(clean)
    decoded = outputs or drive
    return {"clean": clean, "noisy": pcm(host(drive, name, ".pre"))[:n],
            "amr": pcm(host(decoded, name, ".08m"))[20 : 20 + n], "amrns": pcm(host(decoded, name, ".08k"))[20 : 20 + n]}


def _items(run: Path) -> list:
    record = run if run.suffix == ".json" else Path(str(run) + ".json")
    return json.loads(record.read_text())["items"]


def _names(run: Path) -> list:
    return [item["name"] for item in _items(run)]


def test_audio_writes_the_aligned_samples_of_each_item(database, run_cli, tmp_path):
    names = _names(database.webrtc)
    short = names[1].rsplit("\\", 3)[-3:]
    outcome = run_cli("audio", str(database.webrtc), names[0], "\\".join(short), "-o", str(tmp_path / "wav"))
    assert outcome.status == 0, outcome.stderr
    for name in names[:2]:
        condition = next(i["condition"] for i in _items(database.webrtc) if i["name"] == name)
        stem = f"{condition}-{name.rsplit(chr(92), 1)[-1][:-4]}"
        for kind, samples in expected_audio(database.drive, name).items():
            written = read_wav(tmp_path / "wav" / f"{stem}-{kind}.wav")
            assert len(written) == len(samples) > 0 and np.array_equal(written, samples), (name, kind)


@pytest.mark.parametrize("arguments, message", [
    (["audio", "{webrtc}", "C:\\no\\such.vaf", "-o", "{tmp}"], "no item C:\\no\\such.vaf in this run"),
    (["audio", "{plain}", "{first}", "-o", "{tmp}"], "decoded outputs were not kept (run mode 3)"),
    (["html", "{webrtc}", "{speex}", "--label", "one", "-o", "{tmp}/p.html"], "1 labels for 2 runs"),
])
def test_bad_listening_input_is_one_line_and_status_1(database, run_cli, tmp_path, arguments, message):
    values = {"webrtc": str(database.webrtc), "plain": str(database.plain), "speex": str(database.speex),
              "tmp": str(tmp_path), "first": _names(database.webrtc)[0]}
    outcome = run_cli(*[a.format(**values) for a in arguments])
    assert outcome.status == 1
    assert outcome.stderr.count("\n") == 1 and message in outcome.stderr, outcome.stderr


def test_files_changed_missing_or_not_kept_are_named_never_played(database, run_cli, tmp_path):
    # The WebRTC run wrote its .08k over the speexdsp run's: for speex.txt
    # they changed since the run. One .08m is gone for both.
    page = tmp_path / "page.html"
    name = _names(database.speex)[0]
    moved = host(database.drive, name, ".08m")
    saved = tmp_path / "saved.08m"
    shutil.move(moved, saved)
    try:
        outcome = run_cli("html", str(database.speex), str(database.webrtc), "-o", str(page), "--listen", "13")
    finally:
        shutil.move(saved, moved)
    assert outcome.status == 1
    assert outcome.stderr.count("\n") == 1 and "not presented as their runs' audio" in outcome.stderr
    text = page.read_text()
    assert "changed since the run" in text and f"{moved}: missing" in text
    files = sorted(os.listdir(tmp_path / "page_files"))
    # No AMR/NS of the first run (speex.txt) is presented; the second run's all are.
    assert not [f for f in files if f.endswith("-run1-amrns.wav")]
    listed = text.count('<div class="item"')
    assert listed >= 10 and len([f for f in files if f.endswith("-run2-amrns.wav")]) == listed

    outcome = run_cli("html", str(database.plain), "-o", str(tmp_path / "plain.html"), "--listen", "2")
    assert outcome.status == 1 and "decoded outputs were not kept (run mode 3)" in outcome.stderr
    assert outcome.stderr.count("\n") == 1
    assert "not kept (run mode 3)" in (tmp_path / "plain.html").read_text()
    assert not [f for f in os.listdir(tmp_path / "plain_files") if "-run1-" in f]


_WAIT_FOR_AUDIO = """
Promise.all(Array.from(document.querySelectorAll('audio')).map(a => new Promise(done => {
  const report = () => done({src: a.getAttribute('src'), state: a.readyState, duration: a.duration,
                              error: a.error ? a.error.code : null});
  if (a.readyState >= 1 || a.error) { report(); return; }
  a.addEventListener('loadedmetadata', report); a.addEventListener('error', report);
  setTimeout(report, 20000);
})))
"""


def test_page_players_load_their_files_in_chromium(database, run_cli, tmp_path, request):
    if not browser.available():
        pytest.fail(f"no browser at {browser.CHROMIUM}: install chromium")
    page = tmp_path / "results.html"
    outcome = run_cli("html", str(database.speex_kept), str(database.webrtc), "--label", "speexdsp",
                      "--label", "WebRTC", "-o", str(page), "--listen", "3", "--measure", _measure_program(request))
    assert outcome.status == 0, outcome.stderr
    visit = browser.visit(str(page), width_px=1400, evaluate=_WAIT_FOR_AUDIO)
    assert visit.errors == []
    (tmp_path / "results.png").write_bytes(visit.screenshot_png)
    folder = "file://" + str(tmp_path) + "/"
    # data: URLs are the players' own icons, drawn by the browser.
    fetched = [url for url in visit.requests if not url.startswith("data:image/svg+xml")]
    assert fetched and all(url.startswith(folder) for url in fetched), fetched
    listed = visit.dom.count('<div class="item"')
    # Both runs' AMR-only outputs are the same codec chain's: played once,
    # the second run's cell pointing at the first's.
    assert listed >= 7 and len({url for url in fetched if url.endswith(".wav")}) == 5 * listed
    assert visit.dom.count("the same file as speexdsp: AMR only (equal SHA-256)") == listed
    assert not list((tmp_path / "results_files").glob("*-run2-amr.wav"))
    # Each run's frame view of each item, loaded.
    views = {url for url in fetched if url.endswith("-frames.png")}
    assert len(views) == 2 * listed, views
    players = visit.value
    # 3 items of car and street, those of the levels: 5 players each.
    assert len(players) == 5 * listed
    for player in players:
        assert player["error"] is None and player["state"] >= 1, player
        assert player["duration"] == pytest.approx(1.0, abs=0.001), player
    assert "speexdsp" in visit.dom and "WebRTC" in visit.dom
    assert "<h3>car</h3>" in visit.dom and "<h3>street</h3>" in visit.dom
    # The players' files hold the decoded samples, aligned.
    kept = database.work.parent / "outputs" / "speex"
    for wav in sorted((tmp_path / "results_files").glob("*-run1-amrns.wav")):
        stem = wav.name[: -len("-run1-amrns.wav")]
        name = next(n for n in _names(database.webrtc) if n.endswith("\\" + stem.split("-", 1)[1] + ".vaf"))
        speex = expected_audio(database.drive, name, kept)
        webrtc = expected_audio(database.drive, name)
        assert np.array_equal(read_wav(wav), speex["amrns"])
        assert np.array_equal(read_wav(wav.with_name(f"{stem}-run2-amrns.wav")), webrtc["amrns"])
        assert np.array_equal(read_wav(wav.with_name(f"{stem}-clean.wav")), speex["clean"])
        assert not np.array_equal(speex["amrns"], webrtc["amrns"])


def _frame_rows(text: str) -> list:
    lines = text.strip().split("\n")
    header = lines[0].split(",")
    return [dict(zip(header, line.split(","))) for line in lines[1:]]


def test_frame_view_counts_the_records_classes_of_every_item(database, run_cli, tmp_path, request):
    program = _measure_program(request)
    classes = {"high": "Ksph", "medium": "Kspm", "low": "Kspl", "noise": "Knse"}
    for item in _items(database.webrtc):
        outcome = run_cli("frames", str(database.webrtc), item["name"], "--format", "csv", "--measure", program)
        assert outcome.status == 0, outcome.stderr
        rows = _frame_rows(outcome.stdout)
        assert list(rows[0]) == ["frame", "class", "clean_db", "amr_db", "amrns_db", "amr_snr_db", "amrns_snr_db"]
        assert [int(row["frame"]) for row in rows] == list(range(len(rows)))
        assert len(rows) == item["frames"]
        for name, count in classes.items():
            assert sum(row["class"] == name for row in rows) == item[count], (item["name"], name)
        assert {row["class"] for row in rows} <= set(classes) | {"none"}
        assert rows[-1]["class"] == rows[-2]["class"] == "none"
    # An item's levels are those of its files' frames; the chart is a PNG.
    name = _items(database.webrtc)[0]["name"]
    rows = _frame_rows(run_cli("frames", str(database.webrtc), name, "--format", "csv", "--measure", program).stdout)
    clean = pcm(host(database.drive, name, ".vaf")).astype(float) / 32768
    frame = clean[800:880]
    assert float(rows[10]["clean_db"]) == pytest.approx(10 * np.log10(np.sum(frame**2) / 80), abs=1e-3)
    chart = tmp_path / "frames.png"
    outcome = run_cli("frames", str(database.webrtc), name, "-o", str(chart), "--measure", program)
    assert outcome.status == 0 and chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("arguments, message, status", [
    (["frames", "{plain}", "{first}", "--format", "csv"], "decoded outputs were not kept (run mode 3)", 1),
    (["frames", "{webrtc}", "{first}", "--format", "csv", "--measure", "{tmp}/none"], "cannot run it", 1),
    (["frames", "{webrtc}", "{first}"], "-o FILE.png", 2),
])
def test_frame_view_that_cannot_be_drawn_is_one_line(database, run_cli, tmp_path, arguments, message, status):
    values = {"webrtc": str(database.webrtc), "plain": str(database.plain), "tmp": str(tmp_path),
              "first": _names(database.webrtc)[0]}
    outcome = run_cli(*[a.format(**values) for a in arguments])
    assert outcome.status == status and message in outcome.stderr, outcome.stderr
    assert outcome.stderr.count("\n") == 1 if status == 1 else True


def test_outputs_made_elsewhere_are_played_marked_unchecked(database, run_cli, tmp_path, request):
    # A run mode 2 over the decoded outputs of other runs, copied to a
    # database of its own: it never reads the noisy files, so its record
    # holds no SHA-256 of them.
    drive = tmp_path / "drive-c"
    shutil.copytree(database.drive, drive)
    bin_dir = _programs(request)
    work = tmp_path / "run"
    work.mkdir()
    report = _evaluate(bin_dir, drive, work, 2, "outside.txt")
    record = json.loads(Path(str(report) + ".json").read_text())
    assert record["run_mode"] == 2
    page = tmp_path / "outside.html"
    outcome = run_cli("html", str(report), "-o", str(page), "--listen", "1", "--measure", _measure_program(request))
    assert outcome.status == 0, outcome.stderr
    text = page.read_text()
    listed = text.count('<div class="item"')
    assert listed >= 3
    files = os.listdir(tmp_path / "outside_files")
    assert len([f for f in files if f.endswith("-run1-amrns.wav")]) == listed
    assert len([f for f in files if f.endswith("-run1-frames.png")]) == listed
    # The files it measured it holds digests of: those are checked.
    assert text.count('<p class="unchecked">') == listed
    assert len([f for f in files if f.endswith("-noisy.wav")]) == listed
    # A decoded output the record holds no digest of is taken by frames
    # too, named on standard error.
    name = _names(report)[0]
    edited = json.loads(Path(str(report) + ".json").read_text())
    edited["items"][0]["sha256"]["amrns_output"] = None
    lacking = tmp_path / "lacking.json"
    lacking.write_text(json.dumps(edited))
    outcome = run_cli("frames", str(lacking), name, "--format", "csv", "--measure", _measure_program(request))
    assert outcome.status == 0 and outcome.stderr.count("\n") == 1, outcome.stderr
    assert "not checked by the run" in outcome.stderr and outcome.stderr.rstrip().endswith(".08k")
    assert len(_frame_rows(outcome.stdout)) == edited["items"][0]["frames"]
    # A file that contradicts a recorded digest is still refused.
    clean = host(drive, name, ".vaf")
    clean.write_bytes(clean.read_bytes()[:-2] + b"\x01\x00")
    outcome = run_cli("html", str(report), "-o", str(page), "--listen", "13")
    assert outcome.status == 1 and "not presented as their runs' audio" in outcome.stderr


def test_a_spectrogram_shows_a_tone_at_its_frequency_and_silence_dark(tmp_path):
    from PIL import Image

    from korvidal.listening import SPECTROGRAM_SIZE_PX, write_spectrogram

    # 1 s of 1 kHz, then 1 s of silence, at 8000 Hz.
    tone = np.round(8000 * np.sin(2 * np.pi * 1000 * np.arange(8000) / 8000)).astype(np.int16)
    samples = np.concatenate([tone, np.zeros(8000, dtype=np.int16)])
    write_spectrogram(str(tmp_path / "s.png"), samples)
    picture = np.asarray(Image.open(tmp_path / "s.png").convert("L"), dtype=float)
    width, height = SPECTROGRAM_SIZE_PX
    assert picture.shape == (height, width)
    tone_part, silent_part = picture[:, 10 : width // 2 - 10], picture[:, width // 2 + 10 :]
    # 0 Hz at the bottom, 4 kHz at the top: 1 kHz a quarter of the way up.
    assert abs(int(np.argmax(tone_part.mean(axis=1))) - 0.75 * height) <= 3
    assert tone_part.max() > 200 and silent_part.max() == silent_part.min() < 10
    # Shorter than one frame: a picture still, all below the scale.
    write_spectrogram(str(tmp_path / "short.png"), samples[:100])
    short = np.asarray(Image.open(tmp_path / "short.png").convert("L"))
    assert short.shape == (height, width) and short.max() < 10


def test_an_export_into_an_earlier_ones_folder_holds_its_own_run_alone(database, run_cli, tmp_path):
    folder = tmp_path / "wav"
    first, second = _names(database.webrtc)[:2]
    assert run_cli("audio", str(database.webrtc), first, "-o", str(folder)).status == 0
    (folder / "notes.txt").write_text("the listener's own file\n")
    (folder / "other.wav").write_bytes(b"not an export's")
    earlier = sorted(p.name for p in folder.glob("*-*.wav"))
    assert len(earlier) == 4

    outcome = run_cli("audio", str(database.speex_kept), second, "-o", str(folder))
    assert outcome.status == 0, outcome.stderr
    stem = f"{next(i['condition'] for i in _items(database.webrtc) if i['name'] == second)}-" \
           f"{second.rsplit(chr(92), 1)[-1][:-4]}"
    now = sorted(p.name for p in folder.iterdir())
    assert now == sorted([f"{stem}-{kind}.wav" for kind in ("clean", "noisy", "amr", "amrns")]
                         + ["korvidal-audio.json", "notes.txt", "other.wav"])
    assert (folder / "other.wav").read_bytes() == b"not an export's"
    listed = json.loads((folder / "korvidal-audio.json").read_text())
    assert listed["run"] == str(database.speex_kept) and listed["items"] == [second]
    kept = database.work.parent / "outputs" / "speex"
    assert np.array_equal(read_wav(folder / f"{stem}-amrns.wav"), expected_audio(database.drive, second, kept)["amrns"])
