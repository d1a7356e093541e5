#!/usr/bin/env bash
# Peak resident memory (/usr/bin/time -f %M) of the encoders on one
# 30-minute item (14.4 million samples, 28.8 MB: the items of a database made
# by korvidal-corpus, end to end): amr_encoder, and amrns_encoder with speex
# under its default delay check (auto), under strict and under
# KORVIDAL_NS_DELAY=160 (the delay given), in this build and, given
# BASELINE_BUILD_DIR, in that one too, with whether the two builds' bitstreams
# and messages agree on the long item and on every item of the database
# (MR122; for amrns_encoder speex under auto and webrtc under strict).
#
#   bench/codec_memory.sh [BUILD_DIR [BASELINE_BUILD_DIR]]   (default: build; needs the tools)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
for file in "$build/bin/korvidal-corpus" "$build/bin/amr_encoder" "$build/bin/amrns_encoder" \
  ${baseline:+"$baseline/bin/amr_encoder" "$baseline/bin/amrns_encoder"}; do
  [ -x "$file" ] || { echo "missing $file: build the project with its tools first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/korvidal-corpus" --drive-root "$work/drive" >/dev/null
find "$work/drive" -name '*.pre' | sort >"$work/items"
head -c $((2 * 8000 * 60 * 30)) < <(xargs cat <"$work/items" 2>/dev/null) >"$work/long.pre"
[ "$(stat -c %s "$work/long.pre")" -eq $((2 * 8000 * 60 * 30)) ] || { echo "the database is shorter than 30 minutes" >&2; exit 1; }

# The encoders' settings: a label, the program, then NAME=value words.
cases=("amr_encoder|amr_encoder"
  "amrns_encoder speex, auto (default)|amrns_encoder"
  "amrns_encoder speex, strict|amrns_encoder KORVIDAL_NS_DELAY=strict"
  "amrns_encoder speex, KORVIDAL_NS_DELAY=160|amrns_encoder KORVIDAL_NS_DELAY=160")

# Encodes $3 into $4 with build $1 and the case's words $2; prints the peak
# resident memory in kB; standard error goes to $4.err.
encode() {
  local bin=$1/bin words=($2)
  env -u KORVIDAL_NS -u KORVIDAL_NS_DELAY -u KORVIDAL_DELAY_LOG "${words[@]:1}" /usr/bin/time -f %M -o "$4.rss" \
    "$bin/${words[0]}" MR122 "$3" "$4" 2>"$4.err"
  cat "$4.rss"
}
megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k * 1024 / 1e6 }'; }

printf '%-45s %12s %12s  %s\n' "peak resident memory, 30-minute item" "this build" "${baseline:+baseline}" "${baseline:+bitstreams}"
for entry in "${cases[@]}"; do
  label=${entry%%|*} words=${entry#*|}
  now=$(encode "$build" "$words" "$work/long.pre" "$work/now.amr")
  line=$(printf '%-45s %12s' "$label" "$(megabytes "$now")")
  if [ -n "$baseline" ]; then
    before=$(encode "$baseline" "$words" "$work/long.pre" "$work/before.amr")
    same=differ
    cmp -s "$work/now.amr" "$work/before.amr" && cmp -s "$work/now.amr.err" "$work/before.amr.err" && same=same
    line+=$(printf ' %12s  %s' "$(megabytes "$before")" "$same")
  fi
  echo "$line"
done

[ -n "$baseline" ] || exit 0
# Every item of the database through both builds.
compared=0 differing=0
for words in "amr_encoder" "amrns_encoder" "amrns_encoder KORVIDAL_NS=webrtc KORVIDAL_NS_DELAY=strict"; do
  while read -r item; do
    encode "$build" "$words" "$item" "$work/now.amr" >/dev/null
    encode "$baseline" "$words" "$item" "$work/before.amr" >/dev/null
    compared=$((compared + 1))
    if ! cmp -s "$work/now.amr" "$work/before.amr" || ! cmp -s "$work/now.amr.err" "$work/before.amr.err"; then
      differing=$((differing + 1))
      echo "differs: $words $item"
    fi
  done <"$work/items"
done
echo "database: $compared encodings of $(wc -l <"$work/items") items compared, $differing differ"
