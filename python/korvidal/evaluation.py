"""korvidal run from Python on a suppressor given as a function, a command
template or a plug-in, returning the run as the results tools read it:

    import korvidal

    run = korvidal.evaluate(lambda samples, rate: samples * 0.5,
                            database="/data/drive-c", jobs=4)
    run.summary           # the report's aggregates, a DataFrame
    run.items             # one row per item, at the record's full precision
    run.record            # the run record

A function is served for the run by korvidal.suppressor's serve(), in a
process forked from this one (so a lambda or a closure will do), on a Unix
socket in a private folder; the codecs reach it as KORVIDAL_NS=service. A
command template (with {input} and {output}) runs as KORVIDAL_NS=command, a
plug-in file (.so, .dll) as KORVIDAL_NS=plugin:PATH, and "speex" or "webrtc"
as the built-in ones. korvidal's own failure message becomes the text of
EvaluationError.
"""

from __future__ import annotations

import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from contextlib import contextmanager
from typing import Callable, Dict, Iterator, List, Mapping, Optional, Union

from .runs import Run, read_run

Suppressor = Union[Callable, str, "os.PathLike[str]"]

# How long the forked service may take to listen.
_SERVICE_START_SECONDS = 60.0

_PLUGIN_SUFFIXES = (".so", ".dll", ".dylib")
_BUILT_IN = ("speex", "webrtc")


class EvaluationError(Exception):
    """korvidal could not run or failed: the text is its own message (the
    last lines it wrote on standard error), or why it was not started."""


def _suppressor_settings(suppressor: "Union[str, os.PathLike[str]]") -> Dict[str, str]:
    """The KORVIDAL_NS settings of a suppressor that is not a function."""
    text = os.fspath(suppressor)
    if text in _BUILT_IN:
        return {"KORVIDAL_NS": text}
    if text.endswith(_PLUGIN_SUFFIXES) and "{input}" not in text:
        return {"KORVIDAL_NS": "plugin:" + os.path.abspath(text)}
    if "{input}" in text and "{output}" in text:
        return {"KORVIDAL_NS": "command", "KORVIDAL_NS_COMMAND": text}
    raise EvaluationError(f"'{text}' is neither speex, webrtc, a plug-in file (.so, .dll) nor a command template "
                          "with {input} and {output}")


def _serve(process: Callable, socket: str, ready) -> None:
    from .suppressor import serve

    serve(process, socket=socket, ready=ready.set)


@contextmanager
def _served(process: Callable, folder: str) -> Iterator[Dict[str, str]]:
    """`process` served on a socket in `folder` by a forked child, for the
    length of the block; its settings for the codecs."""
    socket = os.path.join(folder, "ns.sock")
    context = multiprocessing.get_context("fork")
    ready = context.Event()
    child = context.Process(target=_serve, args=(process, socket, ready), daemon=True)
    child.start()
    try:
        waited = 0.0
        while not ready.wait(0.1):
            waited += 0.1
            if not child.is_alive():
                raise EvaluationError(f"the suppressor's service ended before it listened (status {child.exitcode})")
            if waited >= _SERVICE_START_SECONDS:
                raise EvaluationError(f"the suppressor's service did not listen within {_SERVICE_START_SECONDS:g} s")
        yield {"KORVIDAL_NS": "service", "KORVIDAL_NS_SERVICE": socket}
    finally:
        if child.is_alive():
            child.terminate()  # SIGTERM: serve() closes and removes its socket
        child.join(10)
        if child.is_alive():
            child.kill()
            child.join()


def _find_korvidal(program: Optional[str]) -> str:
    found = program or shutil.which("korvidal")
    if not found or not os.access(found, os.X_OK):
        raise EvaluationError(f"no korvidal program at {program}" if program else
                              "no korvidal program on PATH: give program=PATH")
    return os.path.abspath(found)


def _relay(stream, keep: List[str], progress: Optional[Callable[[str], None]]) -> None:
    """korvidal's standard error as it comes: each progress line (ended by a
    carriage return) to `progress`, or to this process's standard error, the
    other lines kept for the message."""
    pending = ""
    while True:
        chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
        if not chunk:
            break
        text = chunk.decode("utf-8", "replace")
        if progress is None:
            sys.stderr.write(text)
            sys.stderr.flush()
        pending += text
        while True:
            ends = [at for at in (pending.find("\r"), pending.find("\n")) if at >= 0]
            if not ends:
                break
            at = min(ends)
            line, ending, pending = pending[:at], pending[at], pending[at + 1:]
            if ending == "\r":
                if progress is not None and line.strip():
                    progress(line)
            elif line.strip():
                keep.append(line)
    if pending.strip():
        keep.append(pending)


def evaluate(
    suppressor: Suppressor,
    *,
    database: str,
    run_mode: int = 3,
    jobs: Optional[Union[int, str]] = None,
    outputs: Optional[str] = None,
    report: Optional[str] = None,
    program: Optional[str] = None,
    settings: Optional[Mapping[str, str]] = None,
    progress: Optional[Callable[[str], None]] = None,
) -> Run:
    """Runs korvidal `run_mode` on the database whose drive C is the folder
    `database` (its codec chain installed there), with `suppressor`: a
    function (samples, rate) -> samples as korvidal.suppressor serves, a
    command template, a plug-in file, or "speex"/"webrtc". Returns the run,
    read from its report and record.

    jobs: KORVIDAL_JOBS (a number or "auto"). outputs: KORVIDAL_OUTPUTS.
    report: where the report goes (its record beside it); default a
    temporary folder removed once the run is read. program: the korvidal
    program (default: the one on PATH). settings: any other settings of
    korvidal and amrns_encoder. progress: called with each progress line
    (KORVIDAL_PROGRESS=1), e.g. to move a notebook's bar; without it the
    progress line is drawn on standard error when that is a terminal, as
    korvidal draws it. Run mode 4's question is answered yes.

    Raises EvaluationError with korvidal's message when it fails."""
    korvidal = _find_korvidal(program)
    environment = dict(os.environ)
    for name in [name for name in environment if name.startswith("KORVIDAL_NS")]:
        del environment[name]
    environment.update(settings or {})
    environment["KORVIDAL_DRIVE_C"] = os.path.abspath(database)
    if jobs is not None:
        environment["KORVIDAL_JOBS"] = str(jobs)
    if outputs is not None:
        environment["KORVIDAL_OUTPUTS"] = os.path.abspath(outputs)
    if progress is not None:
        environment["KORVIDAL_PROGRESS"] = "1"
    with tempfile.TemporaryDirectory(prefix="korvidal-evaluate-") as folder:
        report_path = os.path.abspath(report) if report else os.path.join(folder, "Results.txt")
        with (_served(suppressor, folder) if callable(suppressor) else _as_is(_suppressor_settings(suppressor))) as ns:
            environment.update(ns)
            status, message = _run(korvidal, run_mode, report_path, environment, progress)
        if status != 0:
            raise EvaluationError(message or f"korvidal {run_mode} ended with status {status}")
        return read_run(report_path)


@contextmanager
def _as_is(settings: Dict[str, str]) -> Iterator[Dict[str, str]]:
    yield settings


def _run(korvidal: str, run_mode: int, report: str, environment: Dict[str, str],
         progress: Optional[Callable[[str], None]]):
    """korvidal run from the report's folder; its status and its message."""
    kept: List[str] = []
    try:
        child = subprocess.Popen([korvidal, str(run_mode), report], cwd=os.path.dirname(report), env=environment,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except OSError as error:
        raise EvaluationError(f"cannot start {korvidal} in {os.path.dirname(report)}: {error.strerror}") from None
    relay = threading.Thread(target=_relay, args=(child.stderr, kept, progress), daemon=True)
    relay.start()
    try:
        assert child.stdin is not None
        child.stdin.write(b"y\n" if run_mode == 4 else b"")
        child.stdin.close()
    except BrokenPipeError:
        pass
    status = child.wait()
    relay.join()
    return status, "\n".join(kept[-3:])
