"""A command suppressor for the tests of the command route.

usage: ns_command.py MODE GAIN_DB DELAY_SAMPLES INPUT OUTPUT

INPUT and OUTPUT are 16-bit mono files: WAV when the name ends in .wav, else
headerless little-endian PCM at 8000 Hz. MODE says what to do:
  gain     OUTPUT = the input times GAIN_DB, after DELAY_SAMPLES zeros (so
           DELAY_SAMPLES longer than the input)
  rate     the same, written at 16000 Hz (each sample twice)
  short    the same, cut to half its length
  stereo   the same, as two identical channels
  doubled  the same at 16000 Hz (each sample twice) under an 8000 Hz header
  float    the same as 32-bit float WAV, four times louder (beyond +-1)
  longsize the same, its header's data size 1000 bytes more than it holds
  halfsize the same, its header's data size half what it holds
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


def write_float_wav(path, values, rate_hz=8000):
    data = struct.pack("<%df" % len(values), *values)
    fmt = struct.pack("<HHIIHH", 3, 1, rate_hz, rate_hz * 4, 4, 32)
    with open(path, "wb") as file:
        file.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        file.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        file.write(b"data" + struct.pack("<I", len(data)) + data)


def set_data_size(path, change):
    """Rewrites the data chunk's size of the 16-bit WAV file at `path`."""
    with open(path, "r+b") as file:
        content = file.read()
        at = content.index(b"data") + 4
        size = struct.unpack("<I", content[at : at + 4])[0]
        file.seek(at)
        file.write(struct.pack("<I", change(size)))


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
    elif mode == "doubled":
        write_samples(output_path, [s for s in samples for _ in range(2)])
    elif mode == "float":
        write_float_wav(output_path, [4.0 * s / 32768.0 for s in samples])
    elif mode == "longsize":
        write_samples(output_path, samples)
        set_data_size(output_path, lambda size: size + 1000)
    elif mode == "halfsize":
        write_samples(output_path, samples)
        set_data_size(output_path, lambda size: size // 2)
    else:
        write_samples(output_path, samples)


if __name__ == "__main__":
    main()
