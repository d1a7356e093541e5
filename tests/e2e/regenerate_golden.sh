#!/usr/bin/env bash
# Regenerates tests/e2e/golden/run_mode_1.txt: the whole report of run mode 1
# over the built-in corpus laid out as empty clean and noisy files (by
# lay_out_empty_corpus, from the program's own corpus table).
#
#   tests/e2e/regenerate_golden.sh [BUILD_DIR]    (default: build)
#
# Read the new file against the report layout (banner, definitions, condition
# headers, rows, database block, ten condition sections, three aggregate
# sections) before committing it: the end-to-end tests take it as the truth.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
lay_out="$build/tests/e2e/lay_out_empty_corpus"
for built in "$program" "$lay_out"; do
  [ -x "$built" ] || { echo "no program at $built: build first" >&2; exit 1; }
done

drive=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$drive" "$work"' EXIT

"$lay_out" "$drive"
(cd "$work" && KORVIDAL_DRIVE_C="$drive" "$program" 1 report.txt)
cp "$work/report.txt" "$here/golden/run_mode_1.txt"
echo "wrote $here/golden/run_mode_1.txt"
