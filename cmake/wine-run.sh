#!/usr/bin/env bash
# Runs a Windows program under wine in the wine prefix PREFIX, headless and
# quiet; the prefix is made on first use (one maker at a time, however many
# tests start together).
#
#   cmake/wine-run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
ready=$prefix/korvidal-prefix-ready
if [[ ! -f "$ready" ]]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$ready" ]]; then
      wineboot --init >/dev/null 2>&1 || true
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
