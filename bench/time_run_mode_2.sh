#!/usr/bin/env bash
# Times one whole run in run mode 2 over a synthetic 364-item corpus of
# 14.45 s items (bench/make_bench_corpus) laid out under a temporary drive C.
#
#   bench/time_run_mode_2.sh [BUILD_DIR]    (default: build)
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
"$generator" "$drive"

# A first run warms the page cache; the second is timed.
(cd "$work" && KORVIDAL_DRIVE_C="$drive" "$program" 2 warm.txt)
start=$(date +%s.%N)
(cd "$work" && KORVIDAL_DRIVE_C="$drive" "$program" 2 Results.txt)
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN {
  t = e - s
  printf "run mode 2 over 364 items (%.1f s of audio): %.3f s, %.2f ms per item, RTF %.5f\n", 364 * 14.45, t, 1000 * t / 364, t / (364 * 14.45)
}'
grep -A4 'total processed files' "$work/Results.txt"
