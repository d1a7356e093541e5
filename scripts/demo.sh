#!/usr/bin/env bash
# The demo in one command: installs what is missing, builds, generates the
# demo test database once, installs the reference codec chain where the
# evaluation program looks for it, evaluates the default noise suppressor and
# WebRTC in run mode 4, each keeping its decoded outputs in a folder of its
# own, prints the aggregate results and the comparison, and writes the page
# with the audio of the worst items of both.
#
# Everything lives in demo/ inside the checkout (git ignores it):
#   demo/build/           the build
#   demo/drive-c/         drive C as the program sees it (KORVIDAL_DRIVE_C):
#                         the database below cprog_c/Kelvaron/ns_amr/hlabC,
#                         the codec chain in cprog_c/Kelvaron/execs
#   demo/database.stamp   the settings the database was made with (korvidal-corpus)
#   demo/generate.log     what korvidal-corpus said (saturated samples per item,
#                         the table of levels and SNRs)
#   demo/run/             the program's working folder (bit.tmp, *.tmp)
#   demo/outputs/speex/, demo/outputs/webrtc/
#                         each suppressor's decoded outputs (.08m, .08k) and
#                         their provenance, in the database's layout below
#                         drive C (KORVIDAL_OUTPUTS), for later run-mode-2 runs
#   demo/Results.txt, demo/Results-webrtc.txt
#                         the whole reports
#   demo/results.html, demo/results_files/
#                         the page, and the audio and spectrograms it plays
# A second run reuses the database when its stamp still matches.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo="$top/demo"
build="$demo/build"
drive="$demo/drive-c"
report="$demo/Results.txt"
outputs="$demo/outputs"
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

echo "== Debian packages =="
"$top/scripts/install-deps.sh"

echo "== build =="
mkdir -p "$demo"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVIDAL_BUILD_TESTS=OFF \
  -DKORVIDAL_BUILD_BENCHMARKS=OFF -DKORVIDAL_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target korvidal korvidal_corpus amr_encoder amrns_encoder amr_decoder \
  korvidal_description \
  >"$demo/build.log" || { tail -40 "$demo/build.log" >&2; exit 1; }

echo "== demo test database =="
# korvidal-corpus's whole output, with the items that saturated, stays in
# demo/generate.log; the terminal gets the progress and the table of levels
# and SNRs.
"$build/bin/korvidal-corpus" --drive-root "$drive" --stamp "$demo/database.stamp" --reuse \
  | tee "$demo/generate.log" | grep --line-buffered -v '^saturated: '
saturated=$(grep -c '^saturated: ' "$demo/generate.log" || true)
if ((saturated > 0)); then
  echo "$saturated items have samples saturated at 16 bits: see $demo/generate.log"
fi

echo "== reference codec chain =="
KORVIDAL_DRIVE_C="$drive" "$top/scripts/install-codec-chain.sh" "$build"

echo "== evaluation of speexdsp (the default): korvidal 4 with a worker per core, outputs in $outputs/speex =="
mkdir -p "$demo/run"
rm -f "$report"
(cd "$demo/run" && echo y | KORVIDAL_JOBS=auto KORVIDAL_DRIVE_C="$drive" KORVIDAL_OUTPUTS="$outputs/speex" \
  "$build/bin/korvidal" 4 "$report" >"$demo/run/korvidal.out")
echo

# The three aggregate sections close the report.
first=$(grep -n 'AGGREGATE MEASURE' "$report" | head -1 | cut -d: -f1 || true)
if [[ -z "$first" ]]; then
  echo "demo: the report $report has no aggregate section" >&2
  exit 1
fi
tail -n +"$((first - 1))" "$report"

# The database's folder below drive C, as the program's description names it.
corpus_root=$(/usr/bin/python3 -c 'import json, sys; print("/".join(json.load(open(sys.argv[1]))["corpus"]["root"]))' \
  "$top/python/korvidal/description.json")
echo "whole report:  $report"
echo "database:      $drive/$corpus_root (KORVIDAL_DRIVE_C=$drive)"
echo "again, from the kept decoded outputs:"
echo "  cd $demo/run && KORVIDAL_DRIVE_C=$drive KORVIDAL_OUTPUTS=$outputs/speex $build/bin/korvidal 2 $demo/Results-mode2.txt"

# WebRTC in run mode 4 too, its outputs in a folder of their own beside the
# default's; then the paired comparison and the page with both to listen to.
webrtc_report="$demo/Results-webrtc.txt"
page="$demo/results.html"
echo "== evaluation of WebRTC: KORVIDAL_NS=webrtc korvidal 4, outputs in $outputs/webrtc =="
rm -f "$webrtc_report"
(cd "$demo/run" && echo y | KORVIDAL_NS=webrtc KORVIDAL_JOBS=auto KORVIDAL_DRIVE_C="$drive" \
  KORVIDAL_OUTPUTS="$outputs/webrtc" "$build/bin/korvidal" 4 "$webrtc_report" >"$demo/run/korvidal-webrtc.out")
echo "== speexdsp (A: $report) against WebRTC (B: $webrtc_report) =="
"$build/bin/korvidal-report" compare "$report" "$webrtc_report"
"$build/bin/korvidal-report" html "$report" "$webrtc_report" --label speexdsp --label WebRTC --listen 3 -o "$page"
echo "page with the summaries, the comparison, charts and the worst items to listen to: $page"
echo "demo took $((SECONDS - started)) s"
