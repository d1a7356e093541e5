#!/usr/bin/env bash
# The Debian package, run by scripts/test.sh after the Linux suites: cpack -G
# DEB in the normal build (BUILD_DIR/packages/korvidal_VERSION_ARCH.deb),
# lintian on it (no error; the warnings it still gives are named in the
# README), its Depends, the checks of tests/install/moved_tree_test.sh on
# the package's tree unpacked into a temporary folder, and, as root, the
# package installed with dpkg, run and removed again.
#
#   scripts/test-packages.sh [BUILD_DIR]   (default: build, built with the tools)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
started=$SECONDS
fail() {
  echo "test-packages: $*" >&2
  exit 1
}
[[ -f "$build/CPackConfig.cmake" ]] || fail "no $build/CPackConfig.cmake: configure and build first"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
architecture=$(dpkg --print-architecture)
deb="$build/packages/korvidal_${version}_${architecture}.deb"

echo "== Debian package =="
rm -f "$deb"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$build/packages.log" 2>&1) \
  || fail "cpack -G DEB failed: $(tail -5 "$build/packages.log")"
[[ -f "$deb" ]] || fail "cpack made no $deb"
# lintian refuses to run as root without --allow-root.
lintian_options=(--fail-on error)
[[ $(id -u) -eq 0 ]] && lintian_options+=(--allow-root)
lintian "${lintian_options[@]}" "$deb" || fail "lintian reports errors in $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for package in python3 python3-numpy python3-pandas python3-scipy python3-matplotlib python3-tabulate \
  libopencore-amrnb0 libspeexdsp1 libwebrtc-audio-processing1 libsndfile1 libstdc++6; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "the package does not depend on $package: $depends"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
"$top/tests/install/moved_tree_test.sh" "$build" "$top" "$version" "$scratch/root/usr"

# Installed with dpkg (as root, when no korvidal package is installed
# already), run from an empty folder with nothing of the source tree and no
# PYTHONPATH: the quick start of docs/installing.md (a short database, the
# codec chain installed into its drive, run mode 3, the tables), the
# suppressor SDK as Debian's python3 finds it, and man korvidal with its
# EXIT STATUS and EXAMPLES. The SDK and korvidal-report run as root write
# nothing into the installed tree, and dpkg -r leaves none of its folders
# behind.
installed=
if [[ $(id -u) -ne 0 ]]; then
  echo "test-packages: not root: the package is not installed with dpkg"
elif [[ $(dpkg-query -W -f '${db:Status-Status}' korvidal 2>/dev/null) == installed ]]; then
  echo "test-packages: a korvidal package is installed already: the package is not installed with dpkg"
else
  python_dir=/usr/share/korvidal/python
  trap 'if [[ -n "$installed" ]]; then dpkg -P korvidal >/dev/null 2>&1 || true; fi; rm -rf "$scratch"' EXIT
  dpkg -i "$deb" >"$scratch/dpkg-install.log" 2>&1 || fail "dpkg -i failed: $(tail -5 "$scratch/dpkg-install.log")"
  installed=yes
  find /usr/share/korvidal | sort >"$scratch/tree-before"
  # The programs see no setting of the caller's, nothing of the build on the
  # PATH, and start in folders of their own.
  installed_env=(env -i HOME="$scratch" PATH=/usr/bin:/bin LANG=C.UTF-8)

  mkdir "$scratch/quick"
  (cd "$scratch/quick" && "${installed_env[@]}" bash -euo pipefail -c '
    export KORVIDAL_DRIVE_C=$PWD/drive-c
    korvidal-corpus --seconds 1 --threads 4 >corpus.log
    /usr/share/korvidal/install-codec-chain.sh >chain.log
    KORVIDAL_JOBS=4 korvidal 3 Results.txt
    korvidal-report table Results.txt --by group --format markdown >groups.md' >"$scratch/quick.log" 2>&1) \
    || fail "the quick start failed on the installed package: $(tail -5 "$scratch/quick.log")"
  grep -q "AGGREGATE MEASURE FOR 4 CAR NOISE CONDITIONS" "$scratch/quick/Results.txt" \
    || fail "the quick start's report has no summary"
  grep -q "all8" "$scratch/quick/groups.md" || fail "the quick start's tables have no group all8: $(head -5 "$scratch/quick/groups.md")"
  [[ $(readlink -f "$scratch/quick/drive-c/cprog_c/Kelvaron/execs/amrns_encoder") != "$top"/* ]] \
    || fail "the quick start ran the source tree's amrns_encoder"

  mkdir "$scratch/sdk"
  sdk_help=$(cd "$scratch/sdk" && "${installed_env[@]}" /usr/bin/python3 -m korvidal.suppressor --help 2>&1) \
    || fail "python3 -m korvidal.suppressor --help failed without PYTHONPATH: $sdk_help"
  [[ "$sdk_help" == usage:* ]] || fail "python3 -m korvidal.suppressor --help printed: $sdk_help"
  found=$(cd "$scratch/sdk" && "${installed_env[@]}" /usr/bin/python3 -c 'import korvidal; print(korvidal.__file__)') \
    || fail "import korvidal failed without PYTHONPATH"
  [[ "$found" == "$python_dir/korvidal/__init__.py" ]] || fail "import korvidal found $found, not the package's"
  printf 'def same(samples, rate):\n    return samples\n' >"$scratch/sdk/passthrough.py"
  (cd "$scratch/sdk" && exec "${installed_env[@]}" /usr/bin/python3 \
    -m korvidal.suppressor passthrough:same --socket "$scratch/sdk/ns.sock" 2>"$scratch/sdk/service.log") &
  service=$!
  for _ in $(seq 100); do [[ -S "$scratch/sdk/ns.sock" ]] && break; sleep 0.1; done
  kill -TERM "$service"
  wait "$service" || fail "the installed SDK failed: $(cat "$scratch/sdk/service.log")"
  grep -q "serving same on" "$scratch/sdk/service.log" || fail "the installed SDK did not serve: $(cat "$scratch/sdk/service.log")"
  env -u PYTHONDONTWRITEBYTECODE korvidal-report table "$top/python/tests/fixtures/speex.txt" >/dev/null \
    || fail "the installed korvidal-report table failed"
  "${installed_env[@]}" MANWIDTH=200 man korvidal 2>"$scratch/man.log" | col -b >"$scratch/man-korvidal.txt" \
    || fail "man korvidal failed: $(cat "$scratch/man.log")"
  for section in "EXIT STATUS" "EXAMPLES"; do
    grep -qx "$section" "$scratch/man-korvidal.txt" || fail "man korvidal shows no $section"
  done
  find /usr/share/korvidal | sort >"$scratch/tree-after"
  diff "$scratch/tree-before" "$scratch/tree-after" >"$scratch/tree-diff" \
    || fail "running from the installed tree wrote into it: $(head -5 "$scratch/tree-diff")"
  dpkg -r korvidal >"$scratch/dpkg-remove.log" 2>&1 || fail "dpkg -r failed: $(tail -5 "$scratch/dpkg-remove.log")"
  installed=
  for folder in /usr/share/korvidal /usr/lib/korvidal /usr/include/korvidal /usr/share/doc/korvidal \
    /usr/lib/python3/dist-packages/korvidal.pth; do
    [[ ! -e "$folder" ]] || fail "dpkg -r left $folder behind: $(find "$folder" | head -5)"
  done
  dpkg -P korvidal >/dev/null 2>&1 || fail "dpkg -P failed after dpkg -r"
  echo "installed with dpkg: the quick start ran from an empty folder, the SDK without PYTHONPATH, man korvidal;" \
    "nothing was written into the tree; dpkg -r left nothing"
fi
echo "$(basename "$deb"): lintian without errors; packaging checks took $((SECONDS - started)) s"
