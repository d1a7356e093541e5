"""A command suppressor for the tests of the command route.

usage: ns_command.py MODE GAIN_DB DELAY_SAMPLES INPUT OUTPUT

INPUT and OUTPUT are 16-bit mono files: WAV when the name ends in .wav, else
headerless little-endian PCM at 8000 Hz. MODE says what to do:
  gain     OUTPUT = the input times GAIN_DB, after DELAY_SAMPLES zeros (so
           DELAY_SAMPLES longer than the input)
  rate     the same, written at 16000 Hz (each sample twice)
  short    the same, cut to half its length
  stereo   the same, as two identical channels
  fail     exit with status 3 and write nothing
  signal   end by SIGKILL
  sleep    sleep for a minute
  nothing  exit with status 0 and write nothing
Standard library only, for Debian's /usr/bin/python3.
"""

import math
import os
import signal
import struct
import sys
import time
import wave


def read_samples(path):
    if path.endswith(".wav"):
        with wave.open(path, "rb") as file:
            assert file.getnchannels() == 1 and file.getsampwidth() == 2
            data = file.readframes(file.getnframes())
    else:
        with open(path, "rb") as file:
            data = file.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def write_samples(path, samples, rate_hz=8000, channels=1):
    frames = [s for s in samples for _ in range(channels)]
    data = struct.pack("<%dh" % len(frames), *frames)
    if path.endswith(".wav"):
        with wave.open(path, "wb") as file:
            file.setnchannels(channels)
            file.setsampwidth(2)
            file.setframerate(rate_hz)
            file.writeframes(data)
    else:
        with open(path, "wb") as file:
            file.write(data)


def main():
    mode, gain_db, delay, input_path, output_path = sys.argv[1:6]
    if mode == "fail":
        sys.exit(3)
    if mode == "signal":
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "sleep":
        time.sleep(60)
    if mode == "nothing":
        return
    gain = 10.0 ** (float(gain_db) / 20.0)
    samples = [0] * int(delay) + [
        max(-32768, min(32767, math.floor(gain * s + 0.5))) for s in read_samples(input_path)
    ]
    if mode == "rate":
        write_samples(output_path, [s for s in samples for _ in range(2)], rate_hz=16000)
    elif mode == "short":
        write_samples(output_path, samples[: len(samples) // 2])
    elif mode == "stereo":
        write_samples(output_path, samples, channels=2)
    else:
        write_samples(output_path, samples)


if __name__ == "__main__":
    main()
