#!/usr/bin/env bash
# Regenerates tests/e2e/golden/run_mode_1.txt: the whole report of run mode 1
# over the built-in corpus laid out as empty clean and noisy files.
#
#   tests/e2e/regenerate_golden.sh [BUILD_DIR]    (default: build)
#
# Read the new file against the report layout (banner, definitions, condition
# headers, rows, database block, ten condition sections, three aggregate
# sections) before committing it: the end-to-end tests take it as the truth.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
program="$(cd "${1:-$top/build}" && pwd)/app/korvidal"
[ -x "$program" ] || { echo "no program at $program: build first" >&2; exit 1; }

drive=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$drive" "$work"' EXIT

# The 364 base names of the corpus, from the corpus table:
# condition exp lab set first last suffix.
while read -r exp lab set first last suffix; do
  for letter in f m; do
    for number in 1 2; do
      for ((index = first; index <= last; ++index)); do
        dir="$drive/cprog_c/Kelvaron/ns_amr/hlabC/exp$exp/lab$lab/nsxx"
        mkdir -p "$dir"
        : > "$dir/$letter$number$set${index}c$suffix.vaf"
        : > "$dir/$letter$number$set${index}c$suffix.pre"
      done
    done
  done
done <<'TABLE'
03a f s0 1 7 19
05a c s0 1 6 15
05a c s1 2 2 15
10a c s0 1 6 19
10a c s1 3 3 19
04a c s0 1 6 15
04a c s1 2 2 15
05b c s0 6 9 15
05b c s1 0 2 15
04b c s0 6 9 15
04b c s1 0 2 15
03b f s0 1 7 19
05a c s0 1 6 21
05a c s1 2 2 21
04a c s0 1 6 21
04a c s1 2 2 21
05b c s0 6 9 21
05b c s1 0 2 21
04b c s0 6 9 21
04b c s1 0 2 21
10a c s0 1 6 13
10a c s1 3 3 13
10a c s0 1 6 25
10a c s1 3 3 25
TABLE

(cd "$work" && KORVIDAL_DRIVE_C="$drive" "$program" 1 report.txt)
cp "$work/report.txt" "$here/golden/run_mode_1.txt"
echo "wrote $here/golden/run_mode_1.txt"
