#!/usr/bin/env bash
# Wall times of korvidal-report against what it cannot do without, measured
# in one run, each the median of ROUNDS rounds taken in turn: the start of a
# tool (`korvidal-report table RUN` against `python3 -c "import numpy"`, the
# interpreter and numpy alone) and the page's audio (`html A B --listen 3`
# against `html A B`, the same two runs without audio). A and B are the
# demo's two runs (scripts/demo.sh: demo/Results.txt, the default
# suppressor, and demo/Results-webrtc.txt, run mode 4 with their decoded
# outputs kept).
#
#   bench/time_report.sh [BUILD_DIR [DEMO_DIR [ROUNDS]]]   (default: build, demo, 7 rounds)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
demo=$(cd "${2:-$top/demo}" && pwd)
rounds=${3:-7}
report="$build/bin/korvidal-report"
a="$demo/Results.txt"
b="$demo/Results-webrtc.txt"
for file in "$report" "$a.json" "$b.json"; do
  [ -e "$file" ] || { echo "missing $file: build the project and run scripts/demo.sh first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # the wall time of the command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

names=(numpy table html listen)
for name in "${names[@]}"; do : >"$work/$name"; done
"$report" html "$a" "$b" --listen 3 -o "$work/warm.html"  # the page cache and the interpreter's files
for ((round = 0; round < rounds; ++round)); do
  seconds /usr/bin/python3 -c "import numpy" >>"$work/numpy"
  seconds "$report" table "$a" >>"$work/table"
  seconds "$report" html "$a" "$b" -o "$work/page.html" >>"$work/html"
  seconds "$report" html "$a" "$b" --listen 3 -o "$work/listen.html" >>"$work/listen"
done
declare -A took
for name in "${names[@]}"; do took[$name]=$(median <"$work/$name"); done
echo "median of $rounds rounds, in seconds:"
printf '  python3 -c "import numpy"   %s\n' "${took[numpy]}"
printf '  korvidal-report table A     %s  (%s s more, %s times)\n' "${took[table]}" \
  "$(awk -v t="${took[table]}" -v n="${took[numpy]}" 'BEGIN { printf "%.3f", t - n }')" \
  "$(awk -v t="${took[table]}" -v n="${took[numpy]}" 'BEGIN { printf "%.2f", t / n }')"
printf '  korvidal-report html A B    %s\n' "${took[html]}"
printf '  ... --listen 3              %s  (%s times html)\n' "${took[listen]}" \
  "$(awk -v l="${took[listen]}" -v h="${took[html]}" 'BEGIN { printf "%.2f", l / h }')"
