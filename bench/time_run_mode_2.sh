#!/usr/bin/env bash
# Times run mode 2 over synthetic corpora (bench/make_bench_corpus), every
# figure from the same run, in interleaved rounds:
#
# - Over 364 items of 14.45 s, against the I/O floor (reading the three
#   files of every item once each with cat, from the page cache): run mode 2
#   without its run record on one core (the measures alone); with it on the
#   four cores of one job (its worker and the three threads that hash its
#   files beside it) and the same run pinned to one core (where the worker
#   hashes in its own loop), both with their processor time; and those two
#   again while LOAD busy loops (default 8: two a core) share the job's four
#   cores, as other builds load a shared machine. So are the SHA-256 of the
#   files alone (bench/hash_files, the core's hasher, one core) and, given
#   BASELINE (another build's korvidal, for example the one before a change),
#   that program's runs with the record, free and pinned, in the same rounds.
# - The cost per second of audio of run mode 2 on one core without the
#   record and on one job with it, over 364 items of 1 minute against 13
#   items of 30 minutes (shard 0 of 28: about as much audio), BASELINE's too.
#
# Each figure is the best of its rounds (a shared machine slows one timing
# or another now and then), and the ratios are of those. The peak resident
# memory of run mode 2 on a 30-minute item is printed too.
#
#   bench/time_run_mode_2.sh [BUILD_DIR [ROUNDS [BASELINE]]]    (default: build, 5 rounds; LOAD=8)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
generator="$build/bench/make_bench_corpus"
hasher="$build/bench/hash_files"
timed="$top/bench/timed.py"
baseline=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
load=${LOAD:-8}
for file in "$program" "$generator" "$hasher" ${baseline:+"$baseline"}; do
  [ -x "$file" ] || { echo "missing $file: build with KORVIDAL_BUILD_BENCHMARKS=ON first" >&2; exit 1; }
done

drive=$(mktemp -d)
minutes=$(mktemp -d)
halfHours=$(mktemp -d)
work=$(mktemp -d)
spinners=()
cleanUp() {
  for spinner in "${spinners[@]}"; do kill "$spinner" 2>/dev/null || true; done
  rm -rf "$drive" "$minutes" "$halfHours" "$work"
}
trap cleanUp EXIT
# Distinct items, so that the page cache holds the files a real corpus has;
# the long items are two distinct ones, linked.
"$generator" "$drive" 364 >/dev/null
"$generator" "$minutes" 8 60 >/dev/null
"$generator" "$halfHours" 2 1800 >/dev/null
mapfile -t files < <(find "$drive" -type f \( -name '*.vaf' -o -name '*.08m' -o -name '*.08k' \) | sort)
shortAudio=$(/usr/bin/python3 -c 'print(364 * 14.45)')
minuteAudio=$((364 * 60))
halfHourAudio=$((13 * 1800))
halfHourShard=0/28

# "WALL CPU" of run mode 2 of PROGRAM over DRIVE on the cores CORES, with the
# given settings.
run2() {
  local binary=$1 root=$2 cores=$3
  shift 3
  (cd "$work" && env "$@" KORVIDAL_DRIVE_C="$root" "$timed" taskset -c "$cores" "$binary" 2 Results.txt)
}
record="KORVIDAL_RECORD=$work/record.json"

# Best (least) of each figure over the rounds, by name: best[NAME] is "WALL CPU".
declare -A best
note() {  # NAME "WALL CPU"
  local name=$1 wall cpu
  read -r wall cpu <<<"$2"
  if [ -z "${best[$name]:-}" ] || awk -v a="${best[$name]%% *}" -v b="$wall" 'BEGIN { exit !(b < a) }'; then
    best[$name]="$wall $cpu"
  fi
}
startLoad() {
  for ((i = 0; i < load; i++)); do
    taskset -c 0-3 /usr/bin/python3 -c 'while True: pass' &
    spinners+=($!)
  done
}
stopLoad() {
  for spinner in "${spinners[@]}"; do kill "$spinner" 2>/dev/null || true; done
  for spinner in "${spinners[@]}"; do wait "$spinner" 2>/dev/null || true; done
  spinners=()
}

rounds=${2:-5}
cat "${files[@]}" >/dev/null
run2 "$program" "$drive" 0 KORVIDAL_RECORD=off >/dev/null
for ((round = 0; round < rounds; round++)); do
  note floor "$("$timed" cat "${files[@]}")"
  note hashed "$("$timed" taskset -c 0 "$hasher" "${files[@]}")"
  note bare "$(run2 "$program" "$drive" 0 KORVIDAL_RECORD=off)"
  for binary in program ${baseline:+baseline}; do
    note "$binary.free" "$(run2 "${!binary}" "$drive" 0-3 "$record")"
    note "$binary.pinned" "$(run2 "${!binary}" "$drive" 0 "$record")"
    note "$binary.minute.bare" "$(run2 "${!binary}" "$minutes" 0 KORVIDAL_RECORD=off)"
    note "$binary.halfHour.bare" "$(run2 "${!binary}" "$halfHours" 0 KORVIDAL_RECORD=off KORVIDAL_SHARD=$halfHourShard)"
    note "$binary.minute.free" "$(run2 "${!binary}" "$minutes" 0-3 "$record")"
    note "$binary.halfHour.free" "$(run2 "${!binary}" "$halfHours" 0-3 "$record" KORVIDAL_SHARD=$halfHourShard)"
  done
  startLoad
  for binary in program ${baseline:+baseline}; do
    note "$binary.loadedFree" "$(run2 "${!binary}" "$drive" 0-3 "$record")"
    note "$binary.loadedPinned" "$(run2 "${!binary}" "$drive" 0 "$record")"
  done
  stopLoad
done
if [ -n "$baseline" ]; then  # the same items, measures and digests in both records
  run2 "$program" "$drive" 0-3 "KORVIDAL_RECORD=$work/program.json" >/dev/null
  run2 "$baseline" "$drive" 0-3 "KORVIDAL_RECORD=$work/baseline.json" >/dev/null
  /usr/bin/python3 -c 'import json, sys; a, b = (json.load(open(f))["items"] for f in sys.argv[1:]); sys.exit(a != b)' \
    "$work/program.json" "$work/baseline.json" || echo "the records of the program and of the baseline differ" >&2
fi
peak=$( { /usr/bin/time -f '%M' env KORVIDAL_RECORD=off KORVIDAL_DRIVE_C="$halfHours" KORVIDAL_SHARD=$halfHourShard \
  taskset -c 0 "$program" 2 "$work/peak.txt" >/dev/null; } 2>&1 | tail -1)

{
  echo "rounds $rounds files ${#files[@]} load $load peak $peak"
  echo "audio $shortAudio $minuteAudio $halfHourAudio"
  for name in "${!best[@]}"; do echo "$name ${best[$name]}"; done
} | /usr/bin/python3 -c '
import sys
lines = sys.stdin.read().split("\n")
rounds, files, load, peak = (lines[0].split()[i] for i in (1, 3, 5, 7))
short, minute, halfHour = (float(x) for x in lines[1].split()[1:])
best = {}
for line in lines[2:]:
    if line:
        name, wall, cpu = line.split()
        best[name] = (float(wall), float(cpu))
floor = best["floor"][0]
def run(label, name):
    wall, cpu = best[name]
    return f"{label}: {wall:.3f} s, {wall / floor:.2f} times the floor, {cpu:.3f} s of processor time"
print(f"best of {rounds} interleaved rounds each")
print(f"I/O floor (cat of the {files} files of 364 items of 14.45 s): {floor:.3f} s")
print(run("SHA-256 of the files alone, one core", "hashed"))
perItem = 1000 * best["bare"][0] / 364
print(run("run mode 2, one core, no run record", "bare") + f", {perItem:.2f} ms per item")
for binary in ("program", "baseline"):
    if binary + ".free" not in best:
        continue
    who = "" if binary == "program" else "baseline "
    free, pinned = best[binary + ".free"], best[binary + ".pinned"]
    loadedFree, loadedPinned = best[binary + ".loadedFree"], best[binary + ".loadedPinned"]
    print(run(f"{who}run mode 2 with its record, one job (four cores)", binary + ".free"))
    print(run(f"{who}run mode 2 with its record, pinned to one core", binary + ".pinned"))
    print(f"  {who}one job against pinned: wall {free[0] / pinned[0]:.2f}, processor time {free[1] / pinned[1]:.2f}")
    print(f"  {who}with {load} busy loops on the four cores: one job {loadedFree[0]:.3f} s, pinned {loadedPinned[0]:.3f} s"
          f" (wall {loadedFree[0] / loadedPinned[0]:.2f}, processor time {loadedFree[1] / loadedPinned[1]:.2f})")
    for kind, label in (("bare", "one core, no run record"), ("free", "one job, with its record")):
        m = best[binary + ".minute." + kind][0] / minute * 1e6
        h = best[binary + ".halfHour." + kind][0] / halfHour * 1e6
        print(f"  {who}run mode 2, {label}: {m:.1f} us per second of audio at 1-minute items,"
              f" {h:.1f} us at 30-minute items ({h / m:.2f} times)")
print(f"peak resident memory of run mode 2 on 30-minute items: {int(peak) / 1024:.1f} MB")
'
grep -A4 'total processed files' "$work/Results.txt"
