#!/usr/bin/env bash
# Times run mode 2 on one core over a synthetic 364-item corpus of 14.45 s
# items (bench/make_bench_corpus) against the I/O floor, measured in one run:
# reading the three files of every item once each (cat, from the page cache).
# Run mode 2 is timed without its run record (the measures alone) and with it
# (each file read once more for its SHA-256); the peak resident memory of the
# run is printed too.
#
#   bench/time_run_mode_2.sh [BUILD_DIR [ROUNDS]]    (default: build, 5 rounds)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
generator="$build/bench/make_bench_corpus"
for file in "$program" "$generator"; do
  [ -x "$file" ] || { echo "missing $file: build with KORVIDAL_BUILD_BENCHMARKS=ON first" >&2; exit 1; }
done

drive=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$drive" "$work"' EXIT
# Distinct items, so that the page cache holds the files a real corpus has.
"$generator" "$drive" 364 >/dev/null
mapfile -t files < <(find "$drive" -type f \( -name '*.vaf' -o -name '*.08m' -o -name '*.08k' \) | sort)

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
run2() {  # run mode 2 on one core, with the given settings
  (cd "$work" && env "$@" KORVIDAL_DRIVE_C="$drive" taskset -c 0 "$program" 2 Results.txt)
}

# Warm the page cache, then time each in turn, in rounds: a shared machine
# slows one timing or another now and then, so each figure is the best of
# its rounds, and the ratios are of those.
rounds=${2:-5}
cat "${files[@]}" >/dev/null
run2 KORVIDAL_RECORD=off
elapsed() {  # seconds that the command takes
  local start end
  start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
  seconds "$start" "$end"
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
floor="" bare="" recorded=""
for ((round = 0; round < rounds; round++)); do
  floor=$(least "$floor" "$(elapsed cat "${files[@]}")")
  bare=$(least "$bare" "$(elapsed run2 KORVIDAL_RECORD=off)")
  recorded=$(least "$recorded" "$(elapsed run2 KORVIDAL_RECORD="$work/record.json")")
done
peak=$( { /usr/bin/time -f '%M' env KORVIDAL_RECORD=off KORVIDAL_DRIVE_C="$drive" taskset -c 0 "$program" 2 \
  "$work/peak.txt" >/dev/null; } 2>&1 | tail -1)

awk -v rounds="$rounds" -v f="$floor" -v b="$bare" -v r="$recorded" -v p="$peak" -v n="${#files[@]}" 'BEGIN {
  printf "best of %d rounds each\n", rounds
  printf "I/O floor (cat of the %d files): %.3f s\n", n, f
  printf "run mode 2, one core, no run record: %.3f s, %.2f times the floor, %.2f ms per item\n", b, b / f, 1000 * b / 364
  printf "run mode 2, one core, with its run record: %.3f s, %.2f times the floor\n", r, r / f
  printf "peak resident memory of run mode 2: %.1f MB\n", p / 1024
}'
grep -A4 'total processed files' "$work/Results.txt"
