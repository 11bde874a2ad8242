#!/usr/bin/env bash
# Runs a command while N other processes keep N cores busy, to see how the command holds up on a
# shared machine. The load is started before the command and stopped after it, by process id.
# usage: tools/busyRun.sh N command [arguments...]
set -euo pipefail
count="$1"
shift
pids=()
stopLoad() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2> /dev/null || true
  done
}
trap stopLoad EXIT
for ((k = 0; k < count; k++)); do
  bash -c 'while :; do :; done' &
  pids+=("$!")
done
sleep 0.5 # let the scheduler place the load
"$@"
