#!/usr/bin/env bash
# The Debian package, run by scripts/test.sh after the Linux suites: cpack -G
# DEB in the normal build (BUILD_DIR/packages/korvidal_VERSION_ARCH.deb),
# lintian on it (no error; the warnings it still gives are named in the
# README), its Depends, and the checks of tests/install/moved_tree_test.sh on
# the package's tree unpacked into a temporary folder.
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
echo "$(basename "$deb"): lintian without errors; packaging checks took $((SECONDS - started)) s"
