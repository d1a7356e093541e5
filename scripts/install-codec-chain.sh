#!/usr/bin/env bash
# Copies the reference codec chain (amr_encoder, amrns_encoder, amr_decoder)
# and the built-in noise suppressor plug-ins (korvidal_ns_speex.so,
# korvidal_ns_webrtc.so, which amrns_encoder loads from its own folder) into
# the folder where the evaluation program runs them,
# C:\cprog_c\Kelvaron\execs\, which is
# "${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs/" on Linux.
#
# usage: scripts/install-codec-chain.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build_dir="${1:-build}"
source_dir="${build_dir}/bin"
target_dir="${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs"
files=(amr_encoder amrns_encoder amr_decoder korvidal_ns_speex.so korvidal_ns_webrtc.so)

for file in "${files[@]}"; do
  if [[ ! -f "${source_dir}/${file}" ]]; then
    echo "install-codec-chain: '${source_dir}/${file}' is missing; build the project first" >&2
    exit 1
  fi
done
for program in amr_encoder amrns_encoder amr_decoder; do
  if [[ ! -x "${source_dir}/${program}" ]]; then
    echo "install-codec-chain: '${source_dir}/${program}' is not executable; build the project first" >&2
    exit 1
  fi
done
mkdir -p -- "${target_dir}"
for file in "${files[@]}"; do
  # Replace, never write through, whatever is there (an old symlink too).
  rm -f -- "${target_dir}/${file}"
  cp -- "${source_dir}/${file}" "${target_dir}/${file}"
  chmod 755 -- "${target_dir}/${file}"
  echo "installed ${target_dir}/${file}"
done
