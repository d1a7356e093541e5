"""Suppressor functions for the tests of the service route, served by
korvidal.suppressor (python/korvidal/suppressor.py) and, for the comparison
of the two routes, run as a command by ns_function_command.py."""

import time

import numpy as np


def half(samples, rate):
    """Half the input: 16-bit s comes back as rint(s / 2), ties to even."""
    return samples * np.float32(0.5)


def half_delayed(samples, rate):
    """Half the input, 160 samples late (the end cut off)."""
    out = np.zeros_like(samples)
    out[160:] = samples[:-160] * np.float32(0.5)
    return out


def fails(samples, rate):
    raise ValueError("no model for this item")


def short(samples, rate):
    return samples[: samples.size // 2]


def other_rate(samples, rate):
    return samples, 16000


def sleeps(samples, rate):
    time.sleep(60)
    return samples


def peak_normalised(samples, rate):
    """The input scaled to half full scale by its peak: every output sample
    depends on the whole item."""
    peak = float(np.max(np.abs(samples))) if samples.size else 0.0
    return samples * np.float32(0.5 / peak) if peak > 0 else samples


def looks_ahead(samples, rate):
    """Half the input plus a quarter of the input 239 samples later: an
    output that looks 239 samples ahead."""
    ahead = np.zeros_like(samples)
    ahead[: max(samples.size - 239, 0)] = samples[239:]
    return samples * np.float32(0.5) + ahead * np.float32(0.25)
