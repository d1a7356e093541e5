#!/usr/bin/env bash
# Times run mode 2 on one job over a synthetic 364-item corpus of 14.45 s
# items (bench/make_bench_corpus) against the I/O floor, measured in one run:
# reading the three files of every item once each (cat, from the page cache).
# Run mode 2 is timed without its run record (the measures alone, one core)
# and with it (the SHA-256 of each file, from the bytes the measures read):
# on the four cores of one job (its worker and the three threads that hash
# its files beside it) and, for comparison, squeezed onto one core. So are
# the SHA-256 of the files alone (bench/hash_files, the core's hasher, one
# core) and, given BASELINE (another build's korvidal, for example the one
# before a change), that program's run mode 2 with and without its record,
# in the same rounds. The peak resident memory of the run is printed too.
#
#   bench/time_run_mode_2.sh [BUILD_DIR [ROUNDS [BASELINE]]]    (default: build, 5 rounds)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
generator="$build/bench/make_bench_corpus"
hasher="$build/bench/hash_files"
baseline=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
for file in "$program" "$generator" "$hasher" ${baseline:+"$baseline"}; do
  [ -x "$file" ] || { echo "missing $file: build with KORVIDAL_BUILD_BENCHMARKS=ON first" >&2; exit 1; }
done

drive=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$drive" "$work"' EXIT
# Distinct items, so that the page cache holds the files a real corpus has.
"$generator" "$drive" 364 >/dev/null
mapfile -t files < <(find "$drive" -type f \( -name '*.vaf' -o -name '*.08m' -o -name '*.08k' \) | sort)

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
run2() {  # run mode 2 of PROGRAM on the cores CORES, with the given settings
  local binary=$1 cores=$2
  shift 2
  (cd "$work" && env "$@" KORVIDAL_DRIVE_C="$drive" taskset -c "$cores" "$binary" 2 Results.txt)
}

# Warm the page cache, then time each in turn, in rounds: a shared machine
# slows one timing or another now and then, so each figure is the best of
# its rounds, and the ratios are of those.
rounds=${2:-5}
cat "${files[@]}" >/dev/null
run2 "$program" 0 KORVIDAL_RECORD=off
elapsed() {  # seconds that the command takes
  local start end
  start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
  seconds "$start" "$end"
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
floor="" hashed="" bare="" recorded="" squeezed="" baseBare="" baseRecorded=""
for ((round = 0; round < rounds; round++)); do
  floor=$(least "$floor" "$(elapsed cat "${files[@]}")")
  hashed=$(least "$hashed" "$(elapsed taskset -c 0 "$hasher" "${files[@]}")")
  bare=$(least "$bare" "$(elapsed run2 "$program" 0 KORVIDAL_RECORD=off)")
  recorded=$(least "$recorded" "$(elapsed run2 "$program" 0-3 KORVIDAL_RECORD="$work/record.json")")
  squeezed=$(least "$squeezed" "$(elapsed run2 "$program" 0 KORVIDAL_RECORD="$work/record.json")")
  if [ -n "$baseline" ]; then
    baseBare=$(least "$baseBare" "$(elapsed run2 "$baseline" 0 KORVIDAL_RECORD=off)")
    baseRecorded=$(least "$baseRecorded" "$(elapsed run2 "$baseline" 0-3 KORVIDAL_RECORD="$work/base-record.json")")
  fi
done
if [ -n "$baseline" ]; then  # the same items, measures and digests in both records
  /usr/bin/python3 -c 'import json, sys; a, b = (json.load(open(f))["items"] for f in sys.argv[1:]); sys.exit(a != b)' \
    "$work/record.json" "$work/base-record.json" || echo "the records of the program and of the baseline differ" >&2
fi
peak=$( { /usr/bin/time -f '%M' env KORVIDAL_RECORD=off KORVIDAL_DRIVE_C="$drive" taskset -c 0 "$program" 2 \
  "$work/peak.txt" >/dev/null; } 2>&1 | tail -1)

awk -v rounds="$rounds" -v f="$floor" -v h="$hashed" -v b="$bare" -v r="$recorded" -v q="$squeezed" -v p="$peak" \
  -v n="${#files[@]}" -v bb="$baseBare" -v br="$baseRecorded" 'BEGIN {
  printf "best of %d rounds each\n", rounds
  printf "I/O floor (cat of the %d files): %.3f s\n", n, f
  printf "SHA-256 of the %d files alone, one core: %.3f s, %.2f times the floor\n", n, h, h / f
  printf "run mode 2, one core, no run record: %.3f s, %.2f times the floor, %.2f ms per item\n", b, b / f, 1000 * b / 364
  printf "run mode 2, one job (four cores), with its run record: %.3f s, %.2f times the floor\n", r, r / f
  printf "run mode 2, one job squeezed onto one core, with its run record: %.3f s, %.2f times the floor\n", q, q / f
  if (bb != "") {
    printf "baseline run mode 2, one core, no run record: %.3f s, %.2f times the floor\n", bb, bb / f
    printf "baseline run mode 2, one job (four cores), with its run record: %.3f s, %.2f times the floor\n", br, br / f
  }
  printf "peak resident memory of run mode 2: %.1f MB\n", p / 1024
}'
grep -A4 'total processed files' "$work/Results.txt"
