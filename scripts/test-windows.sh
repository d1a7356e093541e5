#!/usr/bin/env bash
# The Windows part of the tests, run by scripts/test.sh after the Linux
# builds: cross-builds the project with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# into build-windows/ with warnings as errors, runs the unit and end-to-end
# tests under wine through ctest (a wine prefix of the build folder's own,
# headless, WINEDEBUG=-all), and checks that korvidal.exe under wine writes
# in run modes 1 and 2 the reports of the Linux build, line for line with
# CR LF, byte for byte after the line ends are converted, on corpora made on
# Linux by the project's own corpus builders:
#   run mode 1: the empty corpus of tests/e2e/lay_out_empty_corpus, run by
#               the korvidal.exe of the Windows zip (cpack -G ZIP), unpacked;
#   run mode 2: the demo database at 2 s an item (korvidal-corpus) with the
#               decoded outputs of a Linux run mode 4 with the reference chain.
# The corpus lies in wine's drive C (the prefix's drive_c), where korvidal.exe
# finds C:\cprog_c\... with no drive setting at all.
#
#   scripts/test-windows.sh [LINUX_BUILD_DIR]   (default: build, with the tools)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux_build=$(cd "${1:-$top/build}" && pwd)
build="$top/build-windows"
prefix="$build/wine-prefix"
check="$build/run-mode-check"
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 8)) && jobs=8
started=$SECONDS

for program in "$linux_build/bin/korvidal" "$linux_build/bin/korvidal-corpus" "$linux_build/tests/e2e/lay_out_empty_corpus"; do
  [[ -x "$program" ]] || { echo "test-windows: no $program: build the Linux tree with the tools first" >&2; exit 1; }
done

echo "== Windows: cross-build with mingw-w64 =="
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DKORVIDAL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# One wine server for every test program, ended with this script. Wine's
# own services start with the first program and live as long as the server:
# they are started here, on /dev/null, so that they never hold a test's
# output pipe open (ctest would wait for it).
export WINEPREFIX="$prefix" WINEDEBUG=-all
"$top/cmake/wine-run.sh" "$prefix" "$build/bin/korvidal.exe" -h >/dev/null 2>&1 || true  # makes the prefix
wineserver -k 2>/dev/null || true  # the server the build's test discovery left, if still there
wineserver -p
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true' EXIT
"$top/cmake/wine-run.sh" "$prefix" "$build/bin/korvidal.exe" -h </dev/null >/dev/null 2>&1 || true

echo "== Windows: unit and end-to-end tests under wine =="
# A program start costs about 25 ms under wine, so the end-to-end tests that
# put the whole corpus through the codecs again and again take minutes each
# there. They pass under wine too (a plain ctest in build-windows runs them)
# and run in both Linux builds; this part leaves them out.
long_tests='^(ReuseAmr|Provenance)[.]|^Jobs[.]FourWorkers|^TrustedRuns[.]OneRunAtATime'
long_tests+='|^OutputsFolder[.](TwoSuppressors|TheAmrOnlyHalf|RunsIntoSeparateFolders)'
(cd "$build" && ctest --output-on-failure -j "$jobs" -E "$long_tests")

drive="$prefix/drive_c"
rm -rf "$drive/cprog_c" "$check"
mkdir -p "$check/linux" "$check/windows"
# The programs below see no KORVIDAL_* setting of the caller's.
clean_env=(env)
while IFS='=' read -r name _; do
  [[ "$name" == KORVIDAL_* ]] && clean_env+=(-u "$name")
done < <(env)

# Runs korvidal RUN_MODE under Linux (drive C at the prefix's drive_c) and
# the Windows program WINDOWS_PROGRAM (korvidal.exe) under wine (drive C is
# wine's own), then compares the reports.
compare_run_mode() {
  local run_mode=$1 windows_program=$2 report="report-$1.txt"
  (cd "$check/linux" && "${clean_env[@]}" KORVIDAL_DRIVE_C="$drive" "$linux_build/bin/korvidal" "$run_mode" "$report") \
    || { echo "test-windows: korvidal $run_mode failed on Linux" >&2; return 1; }
  (cd "$check/windows" && "${clean_env[@]}" "$top/cmake/wine-run.sh" "$prefix" "$windows_program" "$run_mode" "$report") \
    || { echo "test-windows: korvidal.exe $run_mode failed under wine" >&2; return 1; }
  local windows="$check/windows/$report" linux="$check/linux/$report"
  local lines crlf_lines carriage_returns
  lines=$(tr -cd '\n' <"$windows" | wc -c)
  crlf_lines=$(grep -c $'\r$' "$windows" || true)
  carriage_returns=$(tr -cd '\r' <"$windows" | wc -c)
  if ((lines == 0 || crlf_lines != lines || carriage_returns != lines)); then
    echo "test-windows: run mode $run_mode: $crlf_lines of $lines lines of the Windows report end with CR LF" >&2
    return 1
  fi
  if ! sed 's/\r$//' "$windows" | cmp -s - "$linux"; then
    echo "test-windows: run mode $run_mode: the Windows report differs from the Linux report:" >&2
    sed 's/\r$//' "$windows" | diff - "$linux" | head -20 >&2
    return 1
  fi
  echo "run mode $run_mode: $lines lines, CR LF on every one, the Linux report byte for byte after conversion"
}

echo "== Windows: the zip (cpack -G ZIP) =="
# Unpacked, it holds the two programs, a short README and the licence; its
# korvidal.exe runs run mode 1 below.
rm -rf "$build/packages"
(cd "$build" && cpack -G ZIP -B "$build/packages" >"$build/packages.log" 2>&1) \
  || { echo "test-windows: cpack -G ZIP failed: $(tail -5 "$build/packages.log")" >&2; exit 1; }
zips=("$build"/packages/korvidal-*-win64.zip)
[[ ${#zips[@]} -eq 1 && -f "${zips[0]}" ]] || { echo "test-windows: cpack made no korvidal-VERSION-win64.zip" >&2; exit 1; }
mkdir -p "$check/zip"
(cd "$check/zip" && cmake -E tar xf "${zips[0]}")
zip_top=$(basename "${zips[0]}" .zip)
zip_files=$(cd "$check/zip" && find . -type f | sort | tr '\n' ' ')
expected_files="./$zip_top/LICENSE.txt ./$zip_top/README.txt ./$zip_top/korvidal-identity.exe ./$zip_top/korvidal-merge.exe ./$zip_top/korvidal.exe "
if [[ "$zip_files" != "$expected_files" ]]; then
  echo "test-windows: the zip holds '$zip_files', not '$expected_files'" >&2
  exit 1
fi
merge_help=$("$top/cmake/wine-run.sh" "$prefix" "$check/zip/$zip_top/korvidal-merge.exe" --help </dev/null)
[[ "$merge_help" == "usage: korvidal-merge "* ]] || { echo "test-windows: korvidal-merge.exe of the zip gives no usage" >&2; exit 1; }
echo "$(basename "${zips[0]}"): $zip_files"

echo "== Windows: run modes 1 and 2 under wine against Linux =="
"$linux_build/tests/e2e/lay_out_empty_corpus" "$drive"
compare_run_mode 1 "$check/zip/$zip_top/korvidal.exe"

"$linux_build/bin/korvidal-corpus" --drive-root "$drive" --seconds 2 >"$check/generate.log"
KORVIDAL_DRIVE_C="$drive" "$top/scripts/install-codec-chain.sh" "$linux_build" >/dev/null
(cd "$check/linux" && echo y | "${clean_env[@]}" KORVIDAL_DRIVE_C="$drive" KORVIDAL_JOBS=auto \
  "$linux_build/bin/korvidal" 4 report-4.txt >/dev/null)
compare_run_mode 2 "$build/bin/korvidal.exe"

echo "Windows part took $((SECONDS - started)) s"
