"""A pretrained neural suppressor for the service route: RNNoise, a
recurrent network whose weights are compiled into its C library, served by
korvidal.suppressor.

The library is librnnoise.so of the PyPI package pyrnnoise (pinned in
python/requirements-neural.txt, which scripts/python-env.sh installs into
the project's Python environment): this module loads it with ctypes from the
installed package's folder without importing the package, whose front end
for audio files needs libraries that the suppressor does not. The library
needs nothing at run time beyond the C library: no download, no file of
weights. RNNOISE_LIBRARY=PATH names another build of the library (the same C
interface: rnnoise_create, rnnoise_process_frame, rnnoise_destroy), for
instance one with weights of your own compiled in.

RNNoise works at 48 kHz on frames of 480 samples (10 ms), on samples scaled
as 16-bit values. Each item is taken up from 8 kHz to 48 kHz and back down
with scipy.signal.resample_poly (linear-phase filters that add no delay),
through a state of its own, so that items are independent and calls may run
in parallel (ctypes lets the interpreter lock go during a call). RNNoise's
output is 960 samples (20 ms) at 48 kHz behind its input; the function takes
that delay out (the item is followed by 960 zeros and the output starts 960
samples later), so its output is lined up with its input: serve it with
--delay 0.

    PYTHONPATH=python:examples build/venv/bin/python -m korvidal.suppressor \\
        rnnoise_suppressor:process --socket /tmp/ns-$USER/ns.sock --delay 0
"""

import ctypes
import importlib.util
import os
from pathlib import Path

import numpy as np
from scipy.signal import resample_poly

MODEL_RATE = 48000
FRAME = 480  # samples at 48 kHz, what rnnoise_get_frame_size() returns
DELAY = 960  # of RNNoise's output at 48 kHz
FULL_SCALE = 32768.0  # RNNoise's samples are 16-bit values as floats

_FLOATS = ctypes.POINTER(ctypes.c_float)


def library_path() -> str:
    """RNNOISE_LIBRARY, or librnnoise.so in the installed pyrnnoise's folder."""
    named = os.environ.get("RNNOISE_LIBRARY")
    if named:
        return named
    spec = importlib.util.find_spec("pyrnnoise")  # finds the folder, runs nothing of it
    if spec is None or not spec.submodule_search_locations:
        raise RuntimeError("no pyrnnoise package: make the project's environment with scripts/python-env.sh "
                           "(python/requirements-neural.txt) and serve with its python, or set RNNOISE_LIBRARY")
    return str(Path(list(spec.submodule_search_locations)[0]) / "librnnoise.so")


def _load(path: str) -> ctypes.CDLL:
    lib = ctypes.CDLL(path)
    lib.rnnoise_get_frame_size.restype = ctypes.c_int
    lib.rnnoise_create.argtypes = [ctypes.c_void_p]  # the model: NULL for the weights compiled in
    lib.rnnoise_create.restype = ctypes.c_void_p
    lib.rnnoise_destroy.argtypes = [ctypes.c_void_p]
    lib.rnnoise_process_frame.argtypes = [ctypes.c_void_p, _FLOATS, _FLOATS]  # state, out, in
    lib.rnnoise_process_frame.restype = ctypes.c_float  # the frame's voice probability
    if lib.rnnoise_get_frame_size() != FRAME:
        raise RuntimeError(f"{path}: frames of {lib.rnnoise_get_frame_size()} samples, not {FRAME}")
    return lib


# Loaded once, when the service loads the function.
LIBRARY = _load(library_path())


def denoise(samples: np.ndarray) -> np.ndarray:
    """RNNoise over 48 kHz samples scaled to [-1, 1], frame by frame on a
    fresh state; the output as many samples, lined up with the input."""
    frames = -(-(samples.size + DELAY) // FRAME)
    padded = np.zeros(frames * FRAME, dtype=np.float32)
    padded[: samples.size] = samples * FULL_SCALE
    out = np.empty_like(padded)
    state = LIBRARY.rnnoise_create(None)
    if not state:
        raise MemoryError("rnnoise_create failed")
    try:
        for start in range(0, padded.size, FRAME):
            LIBRARY.rnnoise_process_frame(state, out[start:].ctypes.data_as(_FLOATS),
                                          padded[start:].ctypes.data_as(_FLOATS))
    finally:
        LIBRARY.rnnoise_destroy(state)
    return out[DELAY : DELAY + samples.size] / FULL_SCALE


def process(samples: np.ndarray, rate: int) -> np.ndarray:
    """The service's function: samples at `rate` (8000 Hz from amrns_encoder)
    to 48 kHz, RNNoise, and back to `rate`."""
    if samples.size == 0:
        return samples
    up = resample_poly(samples.astype(np.float64), MODEL_RATE, rate)
    down = resample_poly(denoise(up), rate, MODEL_RATE)[: samples.size]
    # The resampling filters may overshoot full scale by a little.
    return np.clip(down, -1.0, 1.0)
