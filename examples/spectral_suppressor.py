"""An example suppressor for the service route: spectral subtraction with
numpy, served by korvidal.suppressor.

The noise spectrum is the 20th percentile of each bin's power over the item's
frames (32 ms frames, 50 % overlap, square-root Hann windows on both sides,
so that a gain of 1 gives the input back); the gain of a bin is a Wiener-like
1 - noise / power, smoothed over time and floored at -15 dB. The output is
lined up with the input (delay 0).

Serve it (PYTHONPATH names the project's python/ folder; the function is
loaded once, then every item of a run goes to it):

    PYTHONPATH=python:examples python3 -m korvidal.suppressor \\
        spectral_suppressor:process --socket /tmp/ns-$USER/ns.sock --delay 0

or run this file, which calls serve() itself:

    PYTHONPATH=python python3 examples/spectral_suppressor.py /tmp/ns-$USER/ns.sock
"""

import sys

import numpy as np

FRAME = 256
HOP = FRAME // 2
FLOOR = 10.0 ** (-15.0 / 20.0)
SMOOTHING = 0.6  # of the previous frame's gain

WINDOW = np.sqrt(0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(FRAME) / FRAME))


def process(samples: np.ndarray, rate: int) -> np.ndarray:
    count = samples.size
    # Half a frame of zeros in front, and enough behind for whole frames.
    frames = max(1, -(-(count + HOP) // HOP))
    padded = np.zeros((frames + 1) * HOP, dtype=np.float64)
    padded[HOP : HOP + count] = samples
    starts = np.arange(frames) * HOP
    spectra = np.fft.rfft(np.stack([padded[s : s + FRAME] for s in starts]) * WINDOW, axis=1)
    power = np.abs(spectra) ** 2
    noise = np.percentile(power, 20, axis=0) + 1e-12
    gains = np.maximum(1.0 - noise / np.maximum(power, 1e-12), FLOOR)
    for i in range(1, frames):
        gains[i] = SMOOTHING * gains[i - 1] + (1.0 - SMOOTHING) * gains[i]
    frames_out = np.fft.irfft(spectra * gains, n=FRAME, axis=1) * WINDOW
    out = np.zeros_like(padded)
    for s, frame in zip(starts, frames_out):
        out[s : s + FRAME] += frame
    return out[HOP : HOP + count]


if __name__ == "__main__":
    from korvidal.suppressor import serve

    serve(process, socket=sys.argv[1], delay=0, name="spectral subtraction")
