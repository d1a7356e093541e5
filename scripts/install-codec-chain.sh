#!/usr/bin/env bash
# Copies the reference codec chain (amr_encoder, amrns_encoder, amr_decoder)
# and the built-in noise suppressor plug-ins (korvidal_ns_speex.so,
# korvidal_ns_webrtc.so, which amrns_encoder loads from its own folder) into
# the folder where the evaluation program runs them,
# C:\cprog_c\Kelvaron\execs\, which is
# "${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs/" on Linux. The chain
# comes from a build tree (build/bin/) or from an installed tree (bin/ and
# lib/korvidal/ of the prefix: cmake --install, the Debian package).
#
# usage: scripts/install-codec-chain.sh [BUILD_DIR_OR_PREFIX]
#   default: build; installed as PREFIX/share/korvidal/install-codec-chain.sh,
#   that PREFIX (/usr for the Debian package)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $# -ge 1 ]]; then
  tree=$1
elif [[ "$here" == */share/korvidal ]]; then
  tree=${here%/share/korvidal}
else
  tree=build
fi
source_dir="${tree}/bin"
# The execs folder as the program's description names it (corpus.execs of
# python/korvidal/description.json), written out: this script reads no JSON.
target_dir="${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs"
programs=(amr_encoder amrns_encoder amr_decoder)
plugins=(korvidal_ns_speex.so korvidal_ns_webrtc.so)
# The plug-ins lie beside the programs in a build tree, in lib/korvidal/ in
# an installed one.
plugin_dir="${source_dir}"
if [[ ! -f "${source_dir}/${plugins[0]}" && -f "${tree}/lib/korvidal/${plugins[0]}" ]]; then
  plugin_dir="${tree}/lib/korvidal"
fi
sources=()
for program in "${programs[@]}"; do sources+=("${source_dir}/${program}"); done
for plugin in "${plugins[@]}"; do sources+=("${plugin_dir}/${plugin}"); done

for file in "${sources[@]}"; do
  if [[ ! -f "${file}" ]]; then
    echo "install-codec-chain: '${file}' is missing; build the project first" >&2
    exit 1
  fi
done
for program in "${programs[@]}"; do
  if [[ ! -x "${source_dir}/${program}" ]]; then
    echo "install-codec-chain: '${source_dir}/${program}' is not executable; build the project first" >&2
    exit 1
  fi
done
mkdir -p -- "${target_dir}"
for source in "${sources[@]}"; do
  file=${source##*/}
  # Replace, never write through, whatever is there (an old symlink too).
  rm -f -- "${target_dir}/${file}"
  cp -- "${source}" "${target_dir}/${file}"
  chmod 755 -- "${target_dir}/${file}"
  echo "installed ${target_dir}/${file}"
done
