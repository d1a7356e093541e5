"""korvidal.suppressor, the SDK of the service route: its sample conversions,
and `python3 -m korvidal.suppressor` run as a process and spoken to by a
client written here from the protocol's description (not the SDK's code)."""

from __future__ import annotations

import hashlib
import os
import signal
import socket
import stat
import struct
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

from korvidal.suppressor import to_float, to_int16

PYTHON_DIR = Path(__file__).resolve().parent.parent

FUNCTIONS = """
import threading
import time

import numpy as np

meeting = threading.Barrier(2, timeout=5)


def gain(samples, rate):
    return samples * np.float32(0.5)


def loud(samples, rate):
    return samples * 4.0


def full_scale(samples, rate):
    return np.where(samples > 0, 1.0, -1.0)


def int16_scaled(samples, rate):
    return samples * 32768.0


def booleans(samples, rate):
    return samples > 0


def complex_valued(samples, rate):
    return samples.astype(np.complex64)


def escapes(samples, rate):
    raise RuntimeError("\\x1b[31mred\\x1b[0m\\tand\\x07 a bell")


def fails(samples, rate):
    raise RuntimeError("model not loaded\\nsecond line")


def short(samples, rate):
    return samples[1:]


def wideband(samples, rate):
    return np.repeat(samples, 2), 2 * rate


def stereo(samples, rate):
    return np.stack([samples, samples])


def not_finite(samples, rate):
    out = samples.copy()
    out[:3] = np.nan
    return out


def meets(samples, rate):
    meeting.wait()  # returns only once two items are processed at once
    return samples
"""


def test_samples_go_in_as_fractions_and_come_back_rounded_to_even_and_clipped():
    assert to_float(np.array([-32768, -1, 0, 1, 16384, 32767], dtype=np.int16)).tolist() == [
        -1.0,
        -1 / 32768,
        0.0,
        1 / 32768,
        0.5,
        32767 / 32768,
    ]
    assert to_float(np.array([1], dtype=np.int16)).dtype == np.float32
    values = np.array([0.5, 1.5, 2.5, -0.5, -1.5, 3.49, 1e9, -1e9]) / 32768
    assert to_int16(values).tolist() == [0, 2, 2, 0, -2, 3, 32767, -32768]
    assert to_int16(np.array([1.0, -1.0, 2.0])).tolist() == [32767, -32768, 32767]


def message(kind: int, body: bytes) -> bytes:
    return struct.pack("<IB", len(body) + 1, kind) + body


def receive(connection: socket.socket, count: int) -> bytes:
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError(f"closed after {len(data)} of {count} bytes")
        data += chunk
    return data


def receive_message(connection: socket.socket):
    length, kind = struct.unpack("<IB", receive(connection, 5))
    return kind, receive(connection, length - 1)


def hello(connection: socket.socket, version: int = 1) -> dict:
    """The fields of the answer to a hello of `version`; version 2 on adds
    the identity."""
    connection.sendall(message(1, struct.pack("<I", version)))
    kind, body = receive_message(connection)
    assert kind == 2
    version, delay, rate_count = struct.unpack_from("<IiH", body)
    rates = list(struct.unpack_from(f"<{rate_count}I", body, 10))
    (name_length,) = struct.unpack_from("<H", body, 10 + 4 * rate_count)
    at = 12 + 4 * rate_count
    name = body[at : at + name_length].decode()
    fields = {"version": version, "delay": delay, "rates": rates, "name": name}
    if version == 1:
        assert len(body) == at + name_length
        return fields
    (identity_length,) = struct.unpack_from("<H", body, at + name_length)
    identity = body[at + name_length + 2 :].decode()
    assert len(identity) == identity_length
    return dict(fields, identity=identity)


def request(connection: socket.socket, samples, rate: int = 8000, item: str = "C:\\db\\f1s01c19.pre", version: int = 1):
    """(kind, rate, samples) of a reply, or (kind, text) of an error; from
    version 2 on the reply must name `item`."""
    data = np.asarray(samples, dtype="<i2").tobytes()
    name = item.encode()
    connection.sendall(message(3, struct.pack("<IIH", rate, len(samples), len(name)) + name + data))
    kind, body = receive_message(connection)
    if kind == 5:
        (length,) = struct.unpack_from("<I", body)
        assert length == len(body) - 4
        return kind, body[4:].decode()
    assert kind == 4
    reply_rate, count = struct.unpack_from("<II", body)
    at = 8
    if version >= 2:
        (item_length,) = struct.unpack_from("<H", body, at)
        assert body[at + 2 : at + 2 + item_length] == name
        at += 2 + item_length
    assert len(body) == at + 2 * count
    return kind, reply_rate, np.frombuffer(body, dtype="<i2", offset=at).tolist()


# A sitecustomize that makes pandas, scipy and matplotlib unimportable: the
# SDK is the standard library and numpy alone.
BLOCKER = """
import sys


class _Blocked:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in ("pandas", "scipy", "matplotlib"):
            raise ImportError(f"{name} is blocked by the test")
        return None


sys.meta_path.insert(0, _Blocked())
"""


def sdk_environment(folder: Path, *more: Path) -> dict:
    """The environment of an SDK process: the source tree's python/ folder
    (no build) and `more` on the path, pandas, scipy and matplotlib
    blocked."""
    site = folder / "blocked-site"
    site.mkdir(exist_ok=True)
    (site / "sitecustomize.py").write_text(BLOCKER)
    path = ":".join(str(entry) for entry in (site, PYTHON_DIR, *more))
    return dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")


class Service:
    """python3 -m korvidal.suppressor serving a function of FUNCTIONS, ready
    once it accepts a connection; with the standard library and numpy alone."""

    def __init__(self, folder: Path, function: str, *options: str, name: str = ""):
        (folder / "test_functions.py").write_text(FUNCTIONS)
        self.path = folder / f"{name or function}.sock"
        env = sdk_environment(folder, folder)
        self.process = subprocess.Popen(
            [sys.executable, "-m", "korvidal.suppressor", f"test_functions:{function}", "--socket", str(self.path)]
            + list(options),
            env=env,
            stderr=subprocess.PIPE,
            text=True,
        )
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"the service ended: {self.process.stderr.read()}")
            try:
                self.connect().close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the service did not start")
                time.sleep(0.02)

    def connect(self) -> socket.socket:
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.settimeout(20)
        connection.connect(str(self.path))
        return connection

    def stop(self) -> tuple[int, str]:
        self.process.send_signal(signal.SIGTERM)
        _, err = self.process.communicate(timeout=10)
        return self.process.returncode, err


@pytest.fixture
def serve(tmp_path):
    started = []

    def start(function: str, *options: str) -> Service:
        started.append(Service(tmp_path, function, *options, name=f"{function}-{len(started)}"))
        return started[-1]

    yield start
    for service in started:
        if service.process.poll() is None:
            service.process.kill()
            service.process.wait()


SAMPLES = [-32768, -3, -1, 1, 3, 5, 32767]


def test_hello_then_items_on_one_connection_and_sigterm_removes_the_socket(serve):
    service = serve("gain", "--delay", "160", "--name", "half gain", "--rate", "8000", "--rate", "16000")
    assert stat.S_IMODE(os.stat(service.path).st_mode) == 0o600
    with service.connect() as connection:
        assert hello(connection) == {"version": 1, "delay": 160, "rates": [8000, 16000], "name": "half gain"}
        assert request(connection, SAMPLES) == (4, 8000, [-16384, -2, 0, 0, 2, 2, 16384])
        assert request(connection, SAMPLES[:2], rate=16000) == (4, 16000, [-16384, -2])
        assert request(connection, []) == (4, 8000, [])
    status, err = service.stop()
    assert status == 0
    assert not service.path.exists()
    assert f"serving half gain on {service.path}" in err


def test_defaults_declare_an_unknown_delay_and_8000_hz_and_full_scale_is_taken(serve):
    service = serve("full_scale")
    with service.connect() as connection:
        assert hello(connection) == {"version": 1, "delay": -1, "rates": [8000], "name": "full_scale"}
        assert request(connection, [-16384, -8193, 100, 8192]) == (4, 8000, [-32768, -32768, 32767, 32767])


@pytest.mark.parametrize(
    "function, rate, text",
    [
        ("fails", 8000, "item 'C:\\db\\f1s01c19.pre': RuntimeError: model not loaded second line"),
        ("short", 8000, "item 'C:\\db\\f1s01c19.pre': the function returned 6 samples for an item of 7"),
        (
            "wideband",
            8000,
            "item 'C:\\db\\f1s01c19.pre': the function returned audio at 16000 Hz for an item at 8000 Hz",
        ),
        ("stereo", 8000, "item 'C:\\db\\f1s01c19.pre': the function returned an array of shape (2, 7), not one channel"),
        ("not_finite", 8000, "item 'C:\\db\\f1s01c19.pre': the function returned 3 samples that are not finite"),
        (
            "loud",
            8000,
            "item 'C:\\db\\f1s01c19.pre': the function returned 2 samples outside [-1, 1], the first -4 at sample 0",
        ),
        (
            "int16_scaled",
            8000,
            "item 'C:\\db\\f1s01c19.pre': the function returned 5 samples outside [-1, 1], the first -32768 at "
            "sample 0",
        ),
        ("booleans", 8000, "item 'C:\\db\\f1s01c19.pre': the function returned an array of booleans, not samples"),
        (
            "complex_valued",
            8000,
            "item 'C:\\db\\f1s01c19.pre': the function returned an array of complex numbers, not real samples",
        ),
        (
            "escapes",
            8000,
            "item 'C:\\db\\f1s01c19.pre': RuntimeError: \\x1b[31mred\\x1b[0m\\tand\\x07 a bell",
        ),
        ("gain", 16000, "item 'C:\\db\\f1s01c19.pre': 16000 Hz, but gain accepts 8000 Hz"),
    ],
)
def test_a_failed_item_is_an_error_reply_naming_it_and_the_service_stays_up(serve, function, rate, text):
    service = serve(function)
    with service.connect() as connection:
        hello(connection)
        assert request(connection, SAMPLES, rate=rate) == (5, text)
        assert request(connection, SAMPLES, rate=rate) == (5, text)  # the same connection still works
    with service.connect() as connection:
        hello(connection)
        assert request(connection, SAMPLES, rate=rate)[0] == 5
    status, err = service.stop()
    assert status == 0
    assert "Warning" not in err  # nothing converted behind the function's back


def test_an_item_name_with_control_characters_comes_back_escaped(serve):
    service = serve("gain")
    with service.connect() as connection:
        hello(connection)
        assert request(connection, SAMPLES, rate=16000, item="C:\\db\\\x1b]0;x\x07.pre") == (
            5,
            "item 'C:\\db\\\\x1b]0;x\\x07.pre': 16000 Hz, but gain accepts 8000 Hz",
        )


def test_version_two_adds_the_identity_and_names_the_item_in_the_reply(serve, tmp_path):
    service = serve("gain", "--delay", "160")
    module = (tmp_path / "test_functions.py").read_bytes()
    identity = f"test_functions.py sha256:{hashlib.sha256(module).hexdigest()}"
    for asked in (2, 3):  # a newer client is answered in the newest version both speak
        with service.connect() as connection:
            assert hello(connection, version=asked) == {
                "version": 2,
                "delay": 160,
                "rates": [8000],
                "name": "gain",
                "identity": identity,
            }
            assert request(connection, SAMPLES[:3], item="a\u00e9.pre", version=2) == (4, 8000, [-16384, -2, 0])
            assert request(connection, [7], item="b.pre", version=2) == (4, 8000, [4])

    weights = b"\x00\x01"
    (tmp_path / "weights.bin").write_bytes(weights)
    given = serve("gain", "--identity", str(tmp_path / "weights.bin"), str(tmp_path / "test_functions.py"))
    with given.connect() as connection:
        assert hello(connection, version=2)["identity"] == (
            f"weights.bin sha256:{hashlib.sha256(weights).hexdigest()}, {identity}"
        )


def test_an_unknown_version_is_answered_with_ours_and_a_bad_message_closes_the_connection(serve):
    service = serve("gain")
    with service.connect() as connection:
        assert hello(connection, version=0)["version"] == 2
        assert connection.recv(1) == b""
    with service.connect() as connection:
        hello(connection)
        connection.sendall(message(9, b"?"))
        assert connection.recv(1) == b""
    with service.connect() as connection:  # still serving
        hello(connection)
        assert request(connection, [2]) == (4, 8000, [1])
    status, err = service.stop()
    assert status == 0
    assert "closing a connection: a message of type 9" in err


def call_twice_at_once(service: Service):
    first, second = service.connect(), service.connect()
    try:
        hello(first)
        hello(second)
        for connection in (first, second):
            data = np.asarray(SAMPLES, dtype="<i2").tobytes()
            connection.sendall(message(3, struct.pack("<IIH", 8000, len(SAMPLES), 1) + b"x" + data))
        return [receive_message(connection)[0] for connection in (first, second)]
    finally:
        first.close()
        second.close()


def test_connections_are_served_at_once_unless_one_worker_is_asked_for(serve):
    # The function returns only when two calls meet; one worker at a time
    # makes the first call's wait run out.
    assert call_twice_at_once(serve("meets")) == [4, 4]
    assert sorted(call_twice_at_once(serve("meets", "--workers", "1"))) == [5, 5]


def test_a_stale_socket_is_replaced_and_a_live_one_is_refused(tmp_path, serve):
    stale = tmp_path / "gain-0.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(stale))
    listener.close()  # the file stays, nobody listens
    service = serve("gain")
    with service.connect() as connection:
        assert hello(connection)["name"] == "gain"
    env = dict(os.environ, PYTHONPATH=f"{PYTHON_DIR}:{tmp_path}", PYTHONDONTWRITEBYTECODE="1")
    second = subprocess.run(
        [sys.executable, "-m", "korvidal.suppressor", "test_functions:gain", "--socket", str(service.path)],
        env=env,
        capture_output=True,
        text=True,
        timeout=30,
    )
    assert second.returncode == 1
    assert second.stderr.endswith(f"korvidal.suppressor: {service.path}: another service is listening there\n")
    assert service.path.exists()


@pytest.mark.parametrize(
    "target, message",
    [
        ("test_functions", "korvidal.suppressor: 'test_functions' is not MODULE:FUNCTION\n"),
        ("test_functions:absent", "korvidal.suppressor: test_functions has no function absent\n"),
        ("no_such_module:f", "korvidal.suppressor: cannot import no_such_module: ModuleNotFoundError:"),
        ("clears_screen:f", "korvidal.suppressor: cannot import clears_screen: RuntimeError: \\x1b[2Jgone\n"),
    ],
)
def test_a_function_that_cannot_be_loaded_is_named(tmp_path, target, message):
    (tmp_path / "test_functions.py").write_text(textwrap.dedent(FUNCTIONS))
    (tmp_path / "clears_screen.py").write_text('raise RuntimeError("\\x1b[2Jgone")\n')
    env = dict(os.environ, PYTHONPATH=f"{PYTHON_DIR}:{tmp_path}", PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(
        [sys.executable, "-m", "korvidal.suppressor", target, "--socket", str(tmp_path / "s.sock")],
        env=env,
        capture_output=True,
        text=True,
        timeout=30,
    )
    assert result.returncode == 1
    assert result.stderr.startswith(message)
    assert not (tmp_path / "s.sock").exists()


def test_the_sdk_runs_without_pandas_scipy_or_a_build(tmp_path):
    env = sdk_environment(tmp_path)
    blocked = subprocess.run([sys.executable, "-c", "import scipy"], env=env, cwd=tmp_path,
                             capture_output=True, text=True)
    assert blocked.returncode != 0 and "scipy is blocked by the test" in blocked.stderr
    shown = subprocess.run([sys.executable, "-m", "korvidal.suppressor", "--help"], env=env, cwd=tmp_path,
                           capture_output=True, text=True)
    assert (shown.returncode, shown.stderr) == (0, "")
    assert shown.stdout.startswith("usage: python3 -m korvidal.suppressor [-h]")
    assert "MODULE:FUNCTION" in shown.stdout
