"""usage: ns_function_command.py MODULE:FUNCTION INPUT.wav OUTPUT.wav

A suppressor function of korvidal.suppressor's kind run as a command, with
the SDK's own sample conversions, so that one function can be compared
through the command route and the service route. The SDK is imported from
this repository's python/ folder (importing the package loads nothing else)."""

import importlib
import os
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.join(HERE, "..", "..", "..", "..", "python")


def main():
    target, input_path, output_path = sys.argv[1:4]
    sys.path.insert(0, PYTHON_DIR)
    from korvidal import suppressor as sdk
    module_name, _, function_name = target.partition(":")
    function = getattr(importlib.import_module(module_name), function_name)
    with wave.open(input_path, "rb") as file:
        rate = file.getframerate()
        samples = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
    out = sdk.to_int16(function(sdk.to_float(samples), rate))
    with wave.open(output_path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(out.tobytes())


if __name__ == "__main__":
    main()
