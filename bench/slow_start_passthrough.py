"""A pass-through suppressor function for bench/time_service.sh, served by
korvidal.suppressor: its module takes 1 s to load (standing in for a model's
imports and weights), then it returns the audio unchanged."""

import time

time.sleep(1.0)


def process(samples, rate):
    return samples
