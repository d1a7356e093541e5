#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree, and runs from
# the moved tree only:
#   - nothing in it names the prefix it was installed to;
#   - every program says the project's version for --version (korvidal's
#     man page names it);
#   - run modes 1 and 3 of korvidal on a small database (one shard of the
#     corpus, 1 s items made by the installed korvidal-corpus), with the
#     installed codec chain run through links in drive C's execs folder, so
#     that amrns_encoder finds its built-in plug-ins in ../lib/korvidal
#     (speexdsp in one run, WebRTC in the other); the installed
#     install-codec-chain.sh copies the chain from its own tree;
#   - the example plug-in built against the installed CMake package and,
#     with the installed pkg-config file, by the compiler alone, both run by
#     the installed amrns_encoder;
#   - korvidal-report --help, and compare of the two runs;
#   - the man pages: each renders without a warning, and names every
#     setting that the settings table of docs/settings.md gives its program.
#
# With TREE, the same checks run on that installed tree instead (the Debian
# package unpacked: scripts/test-packages.sh).
#
#   tests/install/moved_tree_test.sh BUILD_DIR SOURCE_DIR VERSION [TREE]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
version=$3
given_tree=${4:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "moved_tree_test: $*" >&2
  exit 1
}
# The programs below see no KORVIDAL_* setting of the caller's.
clean_env=(env)
while IFS='=' read -r name _; do
  [[ "$name" == KORVIDAL_* ]] && clean_env+=(-u "$name")
done < <(env)

if [[ -n "$given_tree" ]]; then
  tree=$(cd "$given_tree" && pwd)
else
  cmake --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" || fail "cmake --install failed"
  mv "$scratch/installed" "$scratch/moved"
  tree="$scratch/moved"
  if grep -rlF "$scratch/installed" "$tree"; then
    fail "the files above name the prefix they were installed to"
  fi
fi

programs=(korvidal korvidal-merge korvidal-corpus korvidal-level korvidal-measure amr_encoder amrns_encoder amr_decoder
  korvidal-probe korvidal-report korvidal-sweep)
for program in "${programs[@]}"; do
  [[ -x "$tree/bin/$program" ]] || fail "no program bin/$program"
  [[ -f "$tree/share/man/man1/$program.1.gz" ]] || fail "no man page share/man/man1/$program.1.gz"
  [[ "$program" == korvidal ]] && continue
  said=$("${clean_env[@]}" "$tree/bin/$program" --version) || fail "$program --version failed"
  [[ "$said" == "$program $version" ]] || fail "$program --version says '$said', not '$program $version'"
done
for file in include/korvidal/noise_suppressor_plugin.h include/korvidal/noise_suppressor_service.h \
  share/doc/korvidal/README.md share/doc/korvidal/docs/settings.md share/doc/korvidal/LICENSE \
  share/doc/korvidal/examples/README.md share/doc/korvidal/examples/CMakeLists.txt \
  share/doc/korvidal/examples/wiener_suppressor.c share/doc/korvidal/examples/spectral_suppressor.py \
  lib/korvidal/korvidal_ns_speex.so lib/korvidal/korvidal_ns_webrtc.so lib/python3/dist-packages/korvidal.pth; do
  [[ -f "$tree/$file" ]] || fail "no $file"
done
# The .pth file, read as the interpreter reads its site folder, puts this
# tree's package on the path: the SDK imports from the moved tree.
found=$(cd "$scratch" && "${clean_env[@]}" -u PYTHONPATH /usr/bin/python3 -I -c '
import site, sys
site.addsitedir(sys.argv[1])
import korvidal.suppressor
print(korvidal.suppressor.__file__)' "$tree/lib/python3/dist-packages") || fail "the tree's korvidal.pth gives no korvidal.suppressor"
[[ "$found" == "$tree/share/korvidal/python/korvidal/suppressor.py" ]] \
  || fail "the tree's korvidal.pth gives $found, not the tree's share/korvidal/python"

# The small database, and the installed chain where korvidal runs it.
drive="$scratch/drive-c"
"${clean_env[@]}" "$tree/bin/korvidal-corpus" --drive-root "$drive" --seconds 1 --threads 4 >"$scratch/corpus.log" \
  || fail "korvidal-corpus failed: $(tail -3 "$scratch/corpus.log")"
execs="$drive/cprog_c/Kelvaron/execs"
mkdir -p "$execs"
for program in amr_encoder amrns_encoder amr_decoder; do
  ln -s "$tree/bin/$program" "$execs/$program"
done

# The installed install script copies the chain from its own tree by default.
"${clean_env[@]}" KORVIDAL_DRIVE_C="$scratch/drive-copy" bash "$tree/share/korvidal/install-codec-chain.sh" \
  >"$scratch/copy.log" || fail "the installed install-codec-chain.sh failed: $(cat "$scratch/copy.log")"
for file in bin/amr_encoder bin/amrns_encoder bin/amr_decoder lib/korvidal/korvidal_ns_speex.so \
  lib/korvidal/korvidal_ns_webrtc.so; do
  cmp -s "$tree/$file" "$scratch/drive-copy/cprog_c/Kelvaron/execs/${file##*/}" \
    || fail "the installed install-codec-chain.sh did not copy $file"
done

run="$scratch/run"
mkdir -p "$run"
evaluate() {  # evaluate RUN_MODE REPORT [VAR=VALUE...]
  local mode=$1 report=$2
  shift 2
  (cd "$run" && "${clean_env[@]}" KORVIDAL_DRIVE_C="$drive" KORVIDAL_SHARD=0/52 "$@" "$tree/bin/korvidal" "$mode" \
    "$report" >"$report.out" 2>"$report.err") || fail "korvidal $mode ($*) failed: $(tail -3 "$run/$report.err")"
  [[ ! -s "$run/$report.err" ]] || fail "korvidal $mode ($*) said on standard error: $(head -3 "$run/$report.err")"
}
item_rows() { grep -c '^C:\\cprog_c' "$run/$1" || true; }
evaluate 1 mode1.txt
evaluate 3 speex.txt
evaluate 3 webrtc.txt KORVIDAL_NS=webrtc
for report in mode1.txt speex.txt webrtc.txt; do
  rows=$(item_rows "$report")
  ((rows == 7)) || fail "$report has $rows item rows, not the 7 of shard 0 of 52"
done
cmp -s "$run/speex.txt" "$run/webrtc.txt" && fail "the speexdsp and the WebRTC run gave the same report"

# The results tools.
"${clean_env[@]}" "$tree/bin/korvidal-report" --help >"$scratch/report-help.txt" || fail "korvidal-report --help failed"
grep -q '^usage: korvidal-report' "$scratch/report-help.txt" || fail "korvidal-report --help gives no usage line"
"${clean_env[@]}" "$tree/bin/korvidal-report" compare "$run/speex.txt" "$run/webrtc.txt" >"$scratch/compare.txt" \
  || fail "korvidal-report compare failed"
grep -q 'SNRI' "$scratch/compare.txt" || fail "the comparison names no SNRI: $(head -5 "$scratch/compare.txt")"
grep -q '\b7\b' "$scratch/compare.txt" || fail "the comparison does not count the 7 common items"

# The example plug-in, against the installed CMake package and pkg-config file.
cmake -S "$source/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$tree" >"$scratch/example.log" \
  || fail "configuring the example failed"
cmake --build "$scratch/example" >>"$scratch/example.log" 2>&1 || fail "building the example failed: $(tail "$scratch/example.log")"
grep -q "korvidal_DIR:PATH=$tree/share/cmake/korvidal" "$scratch/example/CMakeCache.txt" \
  || fail "the example did not find the installed CMake package"
cflags=$(PKG_CONFIG_PATH="$tree/share/pkgconfig" pkg-config --cflags korvidal kissfft-float) \
  || fail "pkg-config knows no korvidal"
[[ "$(PKG_CONFIG_PATH="$tree/share/pkgconfig" pkg-config --modversion korvidal)" == "$version" ]] \
  || fail "pkg-config gives another version"
# shellcheck disable=SC2086  # the flags are words
cc -shared -fPIC -O2 $cflags "$source/examples/wiener_suppressor.c" -o "$scratch/wiener_pc.so" \
  $(pkg-config --libs kissfft-float) -lm \
  || fail "compiling the example with pkg-config's flags failed"
pre=$(find "$drive" -name '*.pre' -print -quit)
for plugin in "$scratch/example/wiener_suppressor.so" "$scratch/wiener_pc.so"; do
  said=$("${clean_env[@]}" KORVIDAL_NS="plugin:$plugin" "$tree/bin/amrns_encoder" MR122 "$pre" "$scratch/out.amr" 2>&1) \
    || fail "amrns_encoder with $plugin failed"
  [[ "$said" == *"delayed by 80 samples"* ]] || fail "amrns_encoder with $plugin: '$said'"
done

# The man pages: they render, and name the settings docs/settings.md gives them.
for program in "${programs[@]}"; do
  page="$tree/share/man/man1/$program.1.gz"
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "$program.1 does not render"
  [[ -z "$warnings" ]] || fail "$program.1 renders with warnings: $warnings"
  MANWIDTH=200 man -l "$page" 2>/dev/null | col -b >"$scratch/$program.txt"
  grep -q "^NAME" "$scratch/$program.txt" || fail "man -l $program.1 shows no NAME section"
done
# korvidal's page: the run modes as a list, the choice of suppressor, the
# exit statuses, examples; the commands of korvidal-report and
# korvidal-sweep, each with its synopsis and options.
for section in "CHOOSING THE SUPPRESSOR" "EXIT STATUS" "EXAMPLES" "ENVIRONMENT"; do
  grep -qx "$section" "$scratch/korvidal.txt" || fail "man korvidal shows no $section section"
done
for mode in 1 2 3 4; do
  grep -qE "^[[:space:]]+$mode[[:space:]]+[A-Z]" "$scratch/korvidal.txt" || fail "man korvidal does not list run mode $mode on its own line"
done
for command in "korvidal-report table" "korvidal-report compare" "korvidal-report html" "korvidal-report audio" \
  "korvidal-report sweep" "korvidal-report score" "korvidal-sweep run" "korvidal-sweep status"; do
  program=${command%% *}
  grep -qE "^ +${command/ /[[:space:]]+}[[:space:]]+\[-h\]" "$scratch/$program.txt" \
    || fail "man $program gives no synopsis of $command"
done
grep -qE "^[[:space:]]+--by \{item" "$scratch/korvidal-report.txt" || fail "man korvidal-report gives not table's --by"
grep -qE "^[[:space:]]+--backend \{local" "$scratch/korvidal-sweep.txt" || fail "man korvidal-sweep gives not run's --backend"
checked=0
while IFS=$'\t' read -r variable readers; do
  for program in "${programs[@]}"; do
    [[ ", $readers," == *", \`$program\`,"* ]] || continue
    grep -qF -- "$variable" "$scratch/$program.txt" || fail "the man page of $program does not name $variable"
    checked=$((checked + 1))
  done
done < <(awk -F' [|] ' '/^[|] Variable [|] Read by [|]/ {on=1; next} on && !/^[|]/ {exit}
  on && !/^[|]---/ {v=$1; sub(/^[|] `/, "", v); sub(/`$/, "", v); print v "\t" $2}' "$source/docs/settings.md")
((checked > 0)) || fail "no setting of the settings table of docs/settings.md checked in a man page"
echo "run from $tree: 9 programs, $checked settings in their man pages"
