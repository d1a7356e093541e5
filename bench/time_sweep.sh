#!/usr/bin/env bash
# Wall times of a sweep of the demo database (364 items of the demo's natural
# length, made by the demo generator) over four speexdsp attenuation limits,
# in one run: ROUNDS interleaved rounds (default 3) of four plain runs of
# `korvidal 3` one after the other (a worker per core, each running both
# halves of the chain) and of the sweep with `--backend local` (the AMR-only
# half once, then each point's suppressor half, in as many shards as there
# are cores), then the same sweep file once through a one-node Slurm cluster
# started here on loopback (python/tests/slurm_cluster.py; SLURM=0 leaves it
# out). Every sweep's merged reports are checked against the plain runs byte
# for byte. The machine may be loaded by others: each round's ratio is taken
# from its own two runs, side by side in time, and their median and best are
# said beside the ratio of the medians of the times.
#
#   [ROUNDS=N] [SLURM=0] bench/time_sweep.sh [BUILD_DIR]    (default: build; Slurm: as root, Slurm installed)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bin="$build/bin"
rounds=${ROUNDS:-3}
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
values=(-6 -12 -18 -25)
shards=$cores
{
  echo "database = \"$drive\""
  echo "run_mode = 3"
  echo "shards = $shards"
  echo 'jobs = "auto"'
  echo "[settings]"
  echo 'KORVIDAL_NS = "speex"'
  echo "[grid]"
  echo "KORVIDAL_NS_SUPPRESS_DB = [$(IFS=,; echo "${values[*]}" | sed 's/,/, /g')]"
} >"$scratch/sweep.toml"

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
clean_env() { env $(env | sed -n 's/^\(KORVIDAL_[A-Z0-9_]*\)=.*/-u \1/p') "$@"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
check_reports() {
  for value in "${values[@]}"; do
    cmp -s "$scratch/plain/Results$value.txt" "$scratch/$1/points/NS_SUPPRESS_DB=$value/Results.txt" ||
      { echo "the $1 report of $value differs from the plain run's" >&2; exit 1; }
  done
}

plain_times=() local_times=() ratios=()
for round in $(seq "$rounds"); do
  rm -rf "$scratch/plain" "$scratch/local"
  mkdir -p "$scratch/plain"
  start=$(date +%s.%N)
  for value in "${values[@]}"; do
    (cd "$scratch/plain" && clean_env KORVIDAL_DRIVE_C="$drive" KORVIDAL_JOBS=auto KORVIDAL_NS=speex \
      KORVIDAL_NS_SUPPRESS_DB="$value" "$bin/korvidal" 3 "Results$value.txt" >/dev/null)
  done
  plain_times+=("$(seconds_since "$start")")

  start=$(date +%s.%N)
  clean_env "$bin/korvidal-sweep" run "$scratch/sweep.toml" -o "$scratch/local" >/dev/null 2>&1
  local_times+=("$(seconds_since "$start")")
  ratios+=("$(ratio "${plain_times[-1]}" "${local_times[-1]}")")
  check_reports local
  echo "round $round: plain ${plain_times[-1]} s, local sweep ${local_times[-1]} s" >&2
done
plain=$(median "${plain_times[@]}")
local_time=$(median "${local_times[@]}")

if [ "${SLURM:-1}" != 0 ]; then
  /usr/bin/python3 "$top/python/tests/slurm_cluster.py" "$scratch/slurm" >"$scratch/cluster.out" &
  cluster_pid=$!
  for _ in $(seq 300); do grep -q SLURM_CONF "$scratch/cluster.out" && break; sleep 0.2; done
  grep -q SLURM_CONF "$scratch/cluster.out" || { echo "the Slurm cluster did not start" >&2; exit 1; }
  export SLURM_CONF="$scratch/slurm/slurm.conf"
  start=$(date +%s.%N)
  clean_env "$bin/korvidal-sweep" run "$scratch/sweep.toml" -o "$scratch/slurm-sweep" --backend slurm --wait \
    >/dev/null 2>&1
  slurm_time=$(seconds_since "$start")
  check_reports slurm-sweep
fi

echo "sweep of 364 items x ${#values[@]} settings, $shards shards, jobs = \"auto\", $cores cores, $rounds interleaved rounds:"
echo "${#values[@]} plain runs of korvidal 3 (KORVIDAL_JOBS=auto): median $plain s (rounds: ${plain_times[*]})"
echo "korvidal-sweep --backend local: median $local_time s (rounds: ${local_times[*]})," \
  "$(ratio "$plain" "$local_time") times as fast"
echo "each round's plain runs against its sweep: ${ratios[*]}; median $(median "${ratios[@]}")," \
  "best $(printf '%s\n' "${ratios[@]}" | sort -g | tail -1) times as fast"
if [ -n "${slurm_time:-}" ]; then
  echo "korvidal-sweep --backend slurm --wait (one node, once, after the rounds): $slurm_time s" \
    "($(ratio "$plain" "$slurm_time") times as fast as the plain runs' median)"
fi
echo "reports of every sweep equal the plain runs' byte for byte"
