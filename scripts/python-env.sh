#!/usr/bin/env bash
# Makes the project's Python environment for `korvidal-report score` and the
# neural suppressor example: a venv of Debian's /usr/bin/python3 that sees
# the system's packages (numpy, scipy, pandas, matplotlib stay Debian's), with
# the measures' libraries of python/requirements-measures.txt and the
# pretrained suppressor of python/requirements-neural.txt (without the
# dependencies it declares, which it does not need here) installed from PyPI
# at their exact versions. Usage: scripts/python-env.sh [FOLDER [PYTHON]]
# (default: build/venv of /usr/bin/python3, the interpreter of
# korvidal-report's launcher). Quick when the folder already holds the
# environment of these requirements; made again when they or the interpreter
# changed. korvidal-report finds it through KORVIDAL_PYTHON_ENV=FOLDER.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=${1:-$top/build/venv}
python=${2:-/usr/bin/python3}
requirements=$top/python/requirements-measures.txt
neural=$top/python/requirements-neural.txt

# What the environment was made of: the requirements and the interpreter.
wanted=$( (cat "$requirements" "$neural"; "$python" -c 'import sys; print(sys.version)') | sha256sum | cut -d' ' -f1)
stamp=$folder/korvidal-requirements.sha256
if [[ -f $stamp && $(cat "$stamp") == "$wanted" && -x $folder/bin/python ]]; then
  exit 0
fi

echo "python-env: making $folder from $python, $requirements and $neural" >&2
rm -rf "$folder"
"$python" -m venv --system-site-packages "$folder"
"$folder/bin/python" -m pip install --disable-pip-version-check --no-input --quiet -r "$requirements"
"$folder/bin/python" -m pip install --disable-pip-version-check --no-input --quiet --no-deps -r "$neural"
# Each library imports as the scores use it; the suppressor's library is where
# the example looks for it.
"$folder/bin/python" -c 'import pesq, pystoi, speechmos.dnsmos'
PYTHONPATH=$top/examples "$folder/bin/python" -c 'import rnnoise_suppressor'
echo "$wanted" >"$stamp"
