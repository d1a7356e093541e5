#!/usr/bin/env bash
# Copies the reference codec chain (amr_encoder, amrns_encoder, amr_decoder)
# into the folder where the evaluation program runs them,
# C:\cprog_c\Kelvaron\execs\, which is
# "${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs/" on Linux.
#
# usage: scripts/install-codec-chain.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build_dir="${1:-build}"
source_dir="${build_dir}/bin"
target_dir="${KORVIDAL_DRIVE_C:-/mnt/c}/cprog_c/Kelvaron/execs"

for program in amr_encoder amrns_encoder amr_decoder; do
  if [[ ! -f "${source_dir}/${program}" || ! -x "${source_dir}/${program}" ]]; then
    echo "install-codec-chain: '${source_dir}/${program}' is missing; build the project first" >&2
    exit 1
  fi
done
mkdir -p -- "${target_dir}"
for program in amr_encoder amrns_encoder amr_decoder; do
  # Replace, never write through, whatever is there (an old symlink too).
  rm -f -- "${target_dir}/${program}"
  cp -- "${source_dir}/${program}" "${target_dir}/${program}"
  chmod 755 -- "${target_dir}/${program}"
  echo "installed ${target_dir}/${program}"
done
