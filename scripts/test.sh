#!/usr/bin/env bash
# Checks the formatting, builds the project and runs every test: once in a
# normal build, then the Debian package made from it (scripts/test-packages.sh),
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# cross-built for Windows and run under wine (scripts/test-windows.sh, with
# the Windows zip and the check of run modes 1 and 2 against the Linux reports).
# Installs missing Debian packages first when run as root, and makes the
# Python environment of korvidal-report score's libraries in build/venv.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -DKORVIDAL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== formatting =="
"$top/scripts/check-format.sh"
echo "== the measures' Python environment (scripts/python-env.sh, from PyPI) =="
"$top/scripts/python-env.sh" "$top/build/venv"
echo "== tests (RelWithDebInfo) =="
run_suite "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== packages (the Debian package, lintian, its tree run) =="
"$top/scripts/test-packages.sh" "$top/build"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
run_suite "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKORVIDAL_SANITIZE=ON -DKORVIDAL_BUILD_BENCHMARKS=OFF
echo "== Windows (mingw-w64 cross-build, tests under wine) =="
"$top/scripts/test-windows.sh" "$top/build"
