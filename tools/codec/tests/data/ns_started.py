"""Suppressor functions for the tests of the services korvidal starts
(KORVIDAL_NS_SERVICE_COMMAND), served by korvidal.suppressor. On import
each service notes its process id as a file in the folder NS_PIDS, so that
a test can tell how many were started and that they are gone."""

import os
import threading

import numpy as np

if os.environ.get("NS_PIDS"):
    open(os.path.join(os.environ["NS_PIDS"], str(os.getpid())), "w").close()

_calls = 0
_lock = threading.Lock()


def _call_number():
    global _calls
    with _lock:
        _calls += 1
        return _calls


def half(samples, rate):
    """Half the input, as ns_functions.half."""
    return samples * np.float32(0.5)


def fails_fifth(samples, rate):
    """Half the input, but an error for the fifth item the service gets."""
    if _call_number() == 5:
        raise ValueError("no model for the fifth item")
    return half(samples, rate)


def dies_fifth(samples, rate):
    """Half the input; the whole service exits with status 3 on the fifth item."""
    if _call_number() == 5:
        print("out of memory on the fifth item", flush=True)
        os._exit(3)
    return half(samples, rate)


def sleeps(samples, rate):
    """Half the input, a second late: the run is still going when a test interrupts it."""
    threading.Event().wait(1.0)
    return half(samples, rate)
