"""A noise suppressor served to amrns_encoder (KORVIDAL_NS=service): the
suppressor is loaded once and then processes every item of a run.

    from korvidal.suppressor import serve

    def process(samples, rate):      # float32, a 16-bit sample s as s / 32768
        return samples * 0.5         # as many samples, at the same rate

    serve(process, socket="/tmp/my-ns/ns.sock", delay=None)

or, for a function in a module, ``python3 -m korvidal.suppressor
MODULE:FUNCTION --socket PATH`` (``--tcp HOST:PORT`` for TCP).

A returned value v, a real number in [-1, 1], goes back as the 16-bit
sample numpy.rint(v * 32768) (to the nearest integer, ties to even), 1.0
as 32767. The function may return the array, or a pair (array, rate) to
say its rate. An exception in it, a result of another length or rate, or
one that is not a one-channel signal of finite real numbers in [-1, 1]
(booleans, complex numbers and values scaled as 16-bit samples are
refused, not converted) becomes an error reply naming the item; the
service stays up. An error reply's text holds no control characters: an
exception's text or an item's name has them escaped (ESC as \\x1b). Each
connection is served on a thread of its own, and at most ``workers`` calls
of the function run at once (default: one per CPU; ``workers=1`` for a
function that is not thread-safe).

The hello names the service and gives its identity, by default the
SHA-256 of the module file that holds the function (``--identity FILE...``
or ``serve(..., identity=TEXT)`` for others), which korvidal keeps in its
run record. The service speaks protocol version 2 and, to a client of
version 1, version 1.

The protocol is that of include/korvidal/noise_suppressor_service.h; its
version, message kinds and limits come from the package's description
(korvidal.description). Standard library and numpy only.
"""

from __future__ import annotations

import argparse
import hashlib
import importlib
import os
import signal
import socket as sockets
import socketserver
import stat
import struct
import sys
import threading
import unicodedata
from typing import Callable, Iterable, Optional, Sequence, Union

import numpy as np

from .description import protocol

Process = Callable[[np.ndarray, int], object]


class ProtocolError(Exception):
    """A message the service cannot take; the connection is closed."""


def to_float(samples: np.ndarray) -> np.ndarray:
    """16-bit samples as the function gets them: s / 32768, float32."""
    return samples.astype(np.float32) / np.float32(32768.0)


def to_int16(values: np.ndarray) -> np.ndarray:
    """The function's values as 16-bit samples: rint(v * 32768), clipped."""
    scaled = np.rint(np.asarray(values, dtype=np.float64) * 32768.0)
    return np.clip(scaled, -32768, 32767).astype("<i2")


def printable(text: str) -> str:
    """`text` with each control character escaped as Python writes it
    (ESC as \\x1b, a tab as \\t), so that a message cannot drive the
    terminal or the log it reaches."""
    return "".join(
        character.encode("unicode_escape").decode("ascii") if unicodedata.category(character) == "Cc" else character
        for character in text
    )


def _message(kind: int, body: bytes) -> bytes:
    return struct.pack("<IB", len(body) + 1, kind) + body


def _text_message(kind: int, text: str) -> bytes:
    data = text.encode("utf-8")
    return _message(kind, struct.pack("<I", len(data)) + data)


def _read_exactly(stream, count: int) -> Optional[bytes]:
    data = bytearray()
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def _read_message(stream):
    """(type, body), or None at the end of the connection."""
    head = _read_exactly(stream, 5)
    if head is None:
        return None
    length, kind = struct.unpack("<IB", head)
    if length == 0 or length > protocol().max_message:
        raise ProtocolError(f"a message of {length} bytes")
    body = _read_exactly(stream, length - 1)
    if body is None:
        return None
    return kind, body


class _Service:
    """What every connection shares: the function and the hello reply."""

    def __init__(
        self, process: Process, rates: Sequence[int], delay: Optional[int], name: str, workers: int, identity: str = ""
    ):
        self.process = process
        self.rates = list(rates)
        self.name = name
        self.slots = threading.BoundedSemaphore(workers)
        rate_bytes = b"".join(struct.pack("<I", r) for r in self.rates)
        name_bytes = name.encode("utf-8")
        identity_bytes = identity.encode("utf-8")
        speaks = protocol()
        fields = (
            struct.pack("<i", speaks.delay_unknown if delay is None else delay)
            + struct.pack("<H", len(self.rates))
            + rate_bytes
            + struct.pack("<H", len(name_bytes))
            + name_bytes
        )
        # Version 1 ends with the name; version 2 adds the identity.
        self.hello_replies = {
            1: _message(speaks.hello_reply, struct.pack("<I", 1) + fields),
            2: _message(
                speaks.hello_reply,
                struct.pack("<I", 2) + fields + struct.pack("<H", len(identity_bytes)) + identity_bytes,
            ),
        }

    def _error(self, item: str, problem: str) -> bytes:
        return _text_message(protocol().error, f"item '{printable(item)}': {printable(problem)}")

    def speaks(self, version: int) -> int:
        """The version of a connection whose client speaks up to `version`:
        the newest both speak (ours when there is none: the client then
        gives up)."""
        speaks = protocol()
        return min(version, speaks.version) if version >= speaks.oldest_version else speaks.version

    def answer(self, body: bytes, version: int = 1) -> bytes:
        """The REPLY or ERROR message for a REQUEST body of protocol
        `version` (from 2 on, the reply names the request's item)."""
        if len(body) < 10:
            raise ProtocolError(f"a request of {len(body)} bytes")
        rate, count, item_length = struct.unpack_from("<IIH", body)
        item = body[10 : 10 + item_length].decode("utf-8", "replace")
        if len(body) != 10 + item_length + 2 * count:
            raise ProtocolError(f"a request of {len(body)} bytes for {count} samples")
        if rate not in self.rates:
            accepted = ", ".join(f"{r} Hz" for r in self.rates)
            return self._error(item, f"{rate} Hz, but {self.name} accepts {accepted}")
        samples = np.frombuffer(body, dtype="<i2", count=count, offset=10 + item_length)
        try:
            with self.slots:
                result = self.process(to_float(samples), rate)
        except Exception as error:  # the user's function: its failure is the item's
            return self._error(item, f"{type(error).__name__}: {error}".replace("\n", " "))
        problem, values = _check_result(result, count, rate)
        if problem:
            return self._error(item, problem)
        out = to_int16(values)
        named = struct.pack("<H", item_length) + body[10 : 10 + item_length] if version >= 2 else b""
        return _message(protocol().reply, struct.pack("<II", rate, count) + named + out.tobytes())


def _check_result(result, count: int, rate: int):
    """(problem, values): what is wrong with the function's result, or ''.
    Only real numbers are samples: a boolean or complex array is refused
    before any conversion (which would keep a complex number's real part)."""
    result_rate = rate
    if isinstance(result, tuple):
        if len(result) != 2:
            return f"the function returned a tuple of {len(result)}, not (samples, rate)", None
        result, result_rate = result
    try:
        values = np.asarray(result)
    except (TypeError, ValueError) as error:
        return f"the function returned {type(result).__name__}, not an array of samples ({error})", None
    if values.dtype.kind == "b":
        return "the function returned an array of booleans, not samples", None
    if values.dtype.kind == "c":
        return "the function returned an array of complex numbers, not real samples", None
    if values.dtype.kind not in "iuf":
        try:
            values = np.asarray(result, dtype=np.float64)
        except (TypeError, ValueError) as error:
            return f"the function returned {type(result).__name__}, not an array of samples ({error})", None
    values = values.astype(np.float64, copy=False)
    if result_rate != rate:
        return f"the function returned audio at {result_rate} Hz for an item at {rate} Hz", None
    if values.ndim != 1:
        return f"the function returned an array of shape {values.shape}, not one channel", None
    if values.size != count:
        return f"the function returned {values.size} samples for an item of {count}", None
    bad = int(np.count_nonzero(~np.isfinite(values)))
    if bad:
        return f"the function returned {bad} samples that are not finite", None
    outside = np.flatnonzero((values < -1.0) | (values > 1.0))
    if outside.size:
        first = int(outside[0])
        return (f"the function returned {outside.size} samples outside [-1, 1], the first {values[first]:g} "
                f"at sample {first}"), None
    return "", values


class _Handler(socketserver.StreamRequestHandler):
    def handle(self) -> None:
        service: _Service = self.server.service  # type: ignore[attr-defined]
        speaks = protocol()
        try:
            first = _read_message(self.rfile)
            if first is None:
                return
            kind, body = first
            if kind != speaks.hello or len(body) != 4:
                raise ProtocolError(f"a message of type {kind} before the hello")
            (asked,) = struct.unpack("<I", body)
            version = service.speaks(asked)
            self.wfile.write(service.hello_replies[version])
            if version > asked:
                return  # the client sees our version and gives up
            while True:
                message = _read_message(self.rfile)
                if message is None:
                    return
                kind, body = message
                if kind != speaks.request:
                    raise ProtocolError(f"a message of type {kind}")
                self.wfile.write(service.answer(body, version))
        except ProtocolError as error:
            print(f"korvidal.suppressor: {service.name}: closing a connection: {error}", file=sys.stderr)
        except (BrokenPipeError, ConnectionResetError):
            pass


class _UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
    request_queue_size = 128  # every worker of a big run may connect at once


class _TcpServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def _bind_unix(path: str, handler) -> _UnixServer:
    """A server on the socket `path`, mode 0600; a stale socket there (no one
    listening) is replaced, anything else is an error."""
    if os.path.lexists(path):
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            raise OSError(f"{path} exists and is not a socket")
        probe = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        try:
            probe.connect(path)
        except OSError:
            os.unlink(path)
        else:
            raise OSError(f"{path}: another service is listening there")
        finally:
            probe.close()
    old = os.umask(0o177)
    try:
        return _UnixServer(path, handler)
    finally:
        os.umask(old)


def serve(
    process: Process,
    *,
    socket: Optional[str] = None,
    tcp: Optional[str] = None,
    rate: Union[int, Iterable[int]] = 8000,
    delay: Optional[int] = None,
    name: Optional[str] = None,
    workers: Optional[int] = None,
    ready: Optional[Callable[[], None]] = None,
    identity: Optional[str] = None,
) -> None:
    """Serves `process` on the Unix socket `socket` or on `tcp` ("HOST:PORT")
    until SIGTERM or SIGINT, then removes the socket and returns.

    rate: the sampling rate(s) accepted (amrns_encoder sends 8000 Hz).
    delay: the delay of the output in samples at 8000 Hz, or None to let the
    client measure it. name: for messages (default: the function's name).
    workers: the most calls of `process` at once (default: one per CPU).
    ready: called once the service listens.
    identity: what identifies the code and model, sent in the hello and kept
    in korvidal's run record (see files_identity); default: that of the
    module file that holds `process`; "" for none.
    """
    if (socket is None) == (tcp is None):
        raise ValueError("serve needs one of socket=PATH or tcp='HOST:PORT'")
    rates = [rate] if isinstance(rate, int) else list(rate)
    if not rates or any(not isinstance(r, int) or r <= 0 for r in rates):
        raise ValueError(f"rate must be a positive integer or a list of them, not {rate!r}")
    most = protocol().max_delay
    if delay is not None and not (isinstance(delay, int) and 0 <= delay <= most):
        raise ValueError(f"delay must be None or a number of samples from 0 to {most}, not {delay!r}")
    workers = workers if workers is not None else (os.cpu_count() or 1)
    if workers < 1:
        raise ValueError(f"workers must be 1 or more, not {workers}")
    if identity is None:
        source = _module_file(process)
        identity = files_identity([source]) if source else ""
    if len(identity.encode("utf-8")) > 0xFFFF:
        raise ValueError(f"identity must be at most 65535 bytes, not {len(identity.encode('utf-8'))}")
    name = name or str(getattr(process, "__name__", "suppressor"))
    service = _Service(process, rates, delay, name, workers, identity)

    server: socketserver.BaseServer
    if socket is not None:
        server = _bind_unix(socket, _Handler)
        where = socket
    else:
        assert tcp is not None
        host, _, port = tcp.rpartition(":")
        if not host or not port.isdigit():
            raise ValueError(f"tcp must be HOST:PORT, not {tcp!r}")
        tcp_server = _TcpServer((host.strip("[]"), int(port)), _Handler)
        server = tcp_server
        where = f"tcp:{host}:{tcp_server.server_address[1]}"
    server.service = service  # type: ignore[attr-defined]

    stop = threading.Event()

    def end(signum, frame) -> None:
        stop.set()

    previous = {}
    if threading.current_thread() is threading.main_thread():
        for number in (signal.SIGTERM, signal.SIGINT):
            previous[number] = signal.signal(number, end)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    try:
        thread.start()
        print(f"korvidal.suppressor: serving {service.name} on {where}", file=sys.stderr, flush=True)
        if ready is not None:
            ready()
        while not stop.wait(0.2):
            pass
    finally:
        server.shutdown()
        server.server_close()
        if socket is not None and os.path.lexists(socket):
            os.unlink(socket)
        for number, handler in previous.items():
            signal.signal(number, handler)


def files_identity(paths: Sequence[str]) -> str:
    """The identity of the files `paths`, in their order: "NAME sha256:HEX"
    for each, NAME its file name, joined by ", "."""
    parts = []
    for path in paths:
        digest = hashlib.sha256()
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
        parts.append(f"{os.path.basename(path)} sha256:{digest.hexdigest()}")
    return ", ".join(parts)


def _module_file(process: Process) -> Optional[str]:
    """The file of the module that holds `process`, when it has one."""
    module = sys.modules.get(getattr(process, "__module__", None) or "")
    path = getattr(module, "__file__", None)
    return path if isinstance(path, str) and os.path.isfile(path) else None


def _load(target: str) -> Process:
    module_name, _, function_name = target.partition(":")
    if not module_name or not function_name:
        raise SystemExit(f"korvidal.suppressor: '{target}' is not MODULE:FUNCTION")
    try:
        module = importlib.import_module(module_name)
    except Exception as error:
        raise SystemExit(f"korvidal.suppressor: cannot import {module_name}: {type(error).__name__}: "
                         f"{printable(str(error))}")
    function = getattr(module, function_name, None)
    if not callable(function):
        raise SystemExit(f"korvidal.suppressor: {module_name} has no function {function_name}")
    return function


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m korvidal.suppressor",
        description="Serves FUNCTION(samples, rate) of MODULE as a noise suppressor service for amrns_encoder.",
    )
    parser.add_argument("target", metavar="MODULE:FUNCTION")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--socket", metavar="PATH", help="the Unix socket to listen on (made mode 0600)")
    where.add_argument("--tcp", metavar="HOST:PORT", help="listen on TCP: unauthenticated, loopback or trusted networks only")
    parser.add_argument("--rate", type=int, action="append", help="an accepted sampling rate (default 8000)")
    parser.add_argument("--delay", type=int, help="the output's delay in samples (default: unknown, measured)")
    parser.add_argument("--name", help="the service's name in messages (default: FUNCTION)")
    parser.add_argument("--workers", type=int, help="the most items processed at once (default: one per CPU)")
    parser.add_argument(
        "--identity",
        metavar="FILE",
        nargs="+",
        help="files whose SHA-256 identify the suppressor in the hello (default: the module of FUNCTION)",
    )
    args = parser.parse_args(argv)
    sys.path.insert(0, os.getcwd())
    process = _load(args.target)
    try:
        identity = files_identity(args.identity) if args.identity else None
        serve(
            process,
            socket=args.socket,
            tcp=args.tcp,
            rate=args.rate or 8000,
            delay=args.delay,
            name=args.name,
            workers=args.workers,
            identity=identity,
        )
    except (OSError, ValueError) as error:
        print(f"korvidal.suppressor: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
