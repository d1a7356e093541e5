#!/usr/bin/env bash
# Wall times of run mode 3 over a 364-item database of the demo's realistic
# length (12 to 15 s items) with 8 workers and three suppressors: the
# built-in speexdsp plug-in, a Python pass-through command that starts at
# once, and a Python pass-through service whose start takes 1 s (started
# here, its start counted in its time; then started by korvidal itself,
# KORVIDAL_NS_SERVICE_COMMAND), after one run not counted; their ratios,
# measured in one run; and the round trip of one 14.45 s item through the
# service (median of 21).
#
#   bench/time_service.sh [BUILD_DIR]    (default: build; needs the tools)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
program="$build/bin/korvidal"
generator="$build/bin/korvidal-corpus"
python=/usr/bin/python3
for file in "$program" "$generator" "$build/bin/amr_encoder" "$build/bin/amrns_encoder" "$build/bin/amr_decoder"; do
  [ -x "$file" ] || { echo "missing $file: build the project with its tools first" >&2; exit 1; }
done

drive=$(mktemp -d)
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$drive" "$work"
}
trap cleanup EXIT
"$generator" --drive-root "$drive" >/dev/null
KORVIDAL_DRIVE_C="$drive" "$top/scripts/install-codec-chain.sh" "$build" >/dev/null
socket="$work/ns.sock"
export PYTHONPATH="$top/python:$top/bench" PYTHONDONTWRITEBYTECODE=1

now() { date +%s.%N; }
seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }

# Run mode 3 with 8 workers and the suppressor settings given as arguments.
run() {
  local report=$1
  shift
  (cd "$work" && env -u KORVIDAL_NS -u KORVIDAL_NS_COMMAND -u KORVIDAL_NS_SERVICE -u KORVIDAL_NS_SERVICE_COMMAND \
    -u KORVIDAL_NS_SERVICE_INSTANCES KORVIDAL_JOBS=8 \
    KORVIDAL_RECORD=off KORVIDAL_DRIVE_C="$drive" "$@" "$program" 3 "$report" >/dev/null)
}

# Starts the slow-starting service; returns once it answers connections.
start_service() {
  "$python" -m korvidal.suppressor slow_start_passthrough:process --socket "$socket" \
    --delay 0 2>"$work/service.log" &
  service_pid=$!
  until "$python" -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])" "$socket" \
    2>/dev/null; do
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log" >&2; exit 1; }
    sleep 0.02
  done
}

run warm-up.txt  # the first run after the database is made is slower
start=$(now); run speex.txt; speex=$(seconds "$start" "$(now)")
start=$(now)
run command.txt KORVIDAL_NS=command KORVIDAL_NS_COMMAND="$python $top/bench/passthrough_command.py {input} {output}"
command=$(seconds "$start" "$(now)")
start=$(now)
start_service
ready=$(now)
run service.txt KORVIDAL_NS=service KORVIDAL_NS_SERVICE="$socket"
end=$(now)
service=$(seconds "$start" "$end")
service_run=$(seconds "$ready" "$end")
cmp -s "$work/command.txt" "$work/service.txt" || { echo "command and service: the reports differ" >&2; exit 1; }
start=$(now)
run started.txt \
  KORVIDAL_NS_SERVICE_COMMAND="$python -m korvidal.suppressor slow_start_passthrough:process --socket {socket} --delay 0"
started=$(seconds "$start" "$(now)")
cmp -s "$work/command.txt" "$work/started.txt" || { echo "command and started service: the reports differ" >&2; exit 1; }

# The round trip of one item of 14.45 s (115600 samples) through the
# service: connection, hello, request and reply, median of 21.
round_trip=$("$python" - "$socket" <<'PYTHON'
import socket, statistics, struct, sys, time
import numpy as np

def receive(connection, count):
    data = bytearray()
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise SystemExit("the service closed the connection")
        data += chunk
    return bytes(data)

def answer(connection):
    length, kind = struct.unpack("<IB", receive(connection, 5))
    return kind, receive(connection, length - 1)

samples = np.random.default_rng(1).integers(-3000, 3000, 115600).astype("<i2").tobytes()
request = struct.pack("<IIH", 8000, 115600, 4) + b"item" + samples
times = []
for _ in range(21):
    start = time.perf_counter()
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(sys.argv[1])
    connection.sendall(struct.pack("<IBI", 5, 1, 1))
    assert answer(connection)[0] == 2
    connection.sendall(struct.pack("<IB", len(request) + 1, 3) + request)
    kind, body = answer(connection)
    assert kind == 4 and body[8:] == samples
    connection.close()
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times) * 1000:.1f}")
PYTHON
)

awk -v s="$speex" -v c="$command" -v v="$service" -v r="$service_run" -v k="$started" -v t="$round_trip" 'BEGIN {
  printf "run mode 3, 364 items, 8 workers: speexdsp %.1f s, Python command %.1f s, Python service %.1f s (%.1f s after its 1 s start), started by korvidal %.1f s\n", s, c, v, r, k
  printf "service / command %.2f, service / speexdsp %.2f; started by korvidal: / command %.2f, / speexdsp %.2f\n", v / c, v / s, k / c, k / s
  printf "one 14.45 s item through the service (connection, hello, request, pass-through, reply): %.1f ms\n", t
}'
