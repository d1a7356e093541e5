#!/usr/bin/env bash
# Wall times of a sweep of the demo database (364 items of the demo's natural
# length, made by the demo generator) over five speexdsp attenuation limits,
# in one run: five plain runs of `korvidal 3` one after the other (a worker
# per core, each running both halves of the chain), the sweep with
# `--backend local`, and the same sweep file through a one-node Slurm cluster
# started here on loopback (python/tests/slurm_cluster.py); the merged
# reports of both sweeps are checked against the plain runs byte for byte.
#
#   bench/time_sweep.sh [BUILD_DIR]    (default: build; as root, Slurm installed)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bin="$build/bin"
for file in korvidal korvidal-merge korvidal-sweep korvidal-corpus amr_encoder amrns_encoder amr_decoder; do
  [ -x "$bin/$file" ] || { echo "missing $bin/$file: build the project with its tools first" >&2; exit 1; }
done

scratch=$(mktemp -d)
cluster_pid=
cleanup() {
  if [ -n "$cluster_pid" ]; then kill -TERM "$cluster_pid" 2>/dev/null || true; wait "$cluster_pid" || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
drive="$scratch/drive-c"
"$bin/korvidal-corpus" --drive-root "$drive" >/dev/null
KORVIDAL_DRIVE_C="$drive" "$top/scripts/install-codec-chain.sh" "$build" >/dev/null
cores=$(nproc)
values=(-6 -10 -15 -20 -25)
shards=5
jobs=$((cores / shards > 0 ? cores / shards : 1))
{
  echo "database = \"$drive\""
  echo "run_mode = 3"
  echo "shards = $shards"
  echo "jobs = $jobs"
  echo "[settings]"
  echo 'KORVIDAL_NS = "speex"'
  echo "[grid]"
  echo "KORVIDAL_NS_SUPPRESS_DB = [$(IFS=,; echo "${values[*]}" | sed 's/,/, /g')]"
} >"$scratch/sweep.toml"

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
clean_env() { env $(env | sed -n 's/^\(KORVIDAL_[A-Z0-9_]*\)=.*/-u \1/p') "$@"; }

mkdir -p "$scratch/plain"
start=$(date +%s.%N)
for value in "${values[@]}"; do
  (cd "$scratch/plain" && clean_env KORVIDAL_DRIVE_C="$drive" KORVIDAL_JOBS=auto KORVIDAL_NS=speex \
    KORVIDAL_NS_SUPPRESS_DB="$value" "$bin/korvidal" 3 "Results$value.txt" >/dev/null)
done
plain=$(seconds_since "$start")

start=$(date +%s.%N)
clean_env "$bin/korvidal-sweep" run "$scratch/sweep.toml" -o "$scratch/local" >/dev/null 2>&1
local_time=$(seconds_since "$start")

/usr/bin/python3 "$top/python/tests/slurm_cluster.py" "$scratch/slurm" >"$scratch/cluster.out" &
cluster_pid=$!
for _ in $(seq 300); do grep -q SLURM_CONF "$scratch/cluster.out" && break; sleep 0.2; done
grep -q SLURM_CONF "$scratch/cluster.out" || { echo "the Slurm cluster did not start" >&2; exit 1; }
export SLURM_CONF="$scratch/slurm/slurm.conf"
start=$(date +%s.%N)
clean_env "$bin/korvidal-sweep" run "$scratch/sweep.toml" -o "$scratch/slurm-sweep" --backend slurm --wait \
  >/dev/null 2>&1
slurm_time=$(seconds_since "$start")

for value in "${values[@]}"; do
  for sweep in local slurm-sweep; do
    cmp -s "$scratch/plain/Results$value.txt" "$scratch/$sweep/points/NS_SUPPRESS_DB=$value/Results.txt" ||
      { echo "the $sweep report of $value differs from the plain run's" >&2; exit 1; }
  done
done
echo "sweep of 364 items x 5 settings, $shards shards of $jobs workers each, $cores cores:"
echo "5 plain runs of korvidal 3 (KORVIDAL_JOBS=auto): $plain s"
echo "korvidal-sweep --backend local: $local_time s ($(awk -v a="$plain" -v b="$local_time" 'BEGIN { printf "%.2f", a / b }') times as fast)"
echo "korvidal-sweep --backend slurm --wait (one node): $slurm_time s ($(awk -v a="$plain" -v b="$slurm_time" 'BEGIN { printf "%.2f", a / b }') times as fast)"
echo "reports of both sweeps equal the plain runs' byte for byte"
