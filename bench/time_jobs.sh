#!/usr/bin/env bash
# Wall times of run mode 4 and run mode 2 over a 364-item database of the
# demo's realistic length (12 to 15 s items, made by the demo generator) with
# the reference codec chain, with one worker and with one per core
# (KORVIDAL_JOBS=auto), run mode 4 once more with a worker per core and the
# AMR-only half reused (KORVIDAL_REUSE_AMR=1), and the speedups, measured in
# one run.
#
#   bench/time_jobs.sh [BUILD_DIR]    (default: build; needs the tools)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
generator="$build/bin/korvidal-corpus"
for file in "$program" "$generator" "$build/bin/amr_encoder" "$build/bin/amrns_encoder" "$build/bin/amr_decoder"; do
  [ -x "$file" ] || { echo "missing $file: build the project with its tools first" >&2; exit 1; }
done

drive=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$drive" "$work"' EXIT
"$generator" --drive-root "$drive" >/dev/null
KORVIDAL_DRIVE_C="$drive" "$top/scripts/install-codec-chain.sh" "$build" >/dev/null
cores=$(nproc)

# Seconds of one run of `korvidal MODE` with KORVIDAL_JOBS=$2 and
# KORVIDAL_REUSE_AMR=$3 (empty: unset).
timed() {
  local mode=$1 jobs=$2 reuse=${3:-} start end
  start=$(date +%s.%N)
  (cd "$work" && echo y | KORVIDAL_JOBS="$jobs" KORVIDAL_RECORD=off KORVIDAL_DRIVE_C="$drive" \
    env ${reuse:+KORVIDAL_REUSE_AMR=$reuse} "$program" "$mode" "report-$mode-$jobs$reuse.txt" >/dev/null)
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

four_one=$(timed 4 1)
four_all=$(timed 4 auto)
four_reused=$(timed 4 auto 1)  # the AMR-only outputs of the run before are reused
two_one=$(timed 2 1)  # the page cache is warm after run mode 4
two_all=$(timed 2 auto)
cmp -s "$work/report-4-1.txt" "$work/report-4-auto.txt" || { echo "run mode 4: the reports differ" >&2; exit 1; }
cmp -s "$work/report-4-1.txt" "$work/report-4-auto1.txt" || { echo "reuse: the reports differ" >&2; exit 1; }
cmp -s "$work/report-2-1.txt" "$work/report-2-auto.txt" || { echo "run mode 2: the reports differ" >&2; exit 1; }
awk -v c="$cores" -v a="$four_one" -v b="$four_all" -v r="$four_reused" -v x="$two_one" -v y="$two_all" 'BEGIN {
  printf "run mode 4, 364 items: 1 job %.1f s, %d jobs (auto) %.1f s, speedup %.2f\n", a, c, b, a / b
  printf "run mode 4, %d jobs and KORVIDAL_REUSE_AMR=1 on a second run: %.1f s, speedup %.2f over 1 job, %.2f over %d jobs\n", c, r, a / r, b / r, c
  printf "run mode 2, 364 items: 1 job %.2f s, %d jobs (auto) %.2f s, speedup %.2f\n", x, c, y, x / y
}'
