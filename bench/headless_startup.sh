#!/usr/bin/env bash
# Start-up of a fresh `vexorant --headless` with a fresh data folder, timed from the start
# of the process: to the answer of its first call (greet), and to the first database call
# (list_ai_task_groups) answered without "Database not initialized". Prints each run and
# the medians.
# Usage: bench/headless_startup.sh [path/to/vexorant] [runs]
set -euo pipefail
binary=${1:-build/release/src/main/vexorant}
runs=${2:-10}
first=()
database=()
for ((i = 0; i < runs; i++)); do
  data=$(mktemp -d)
  start=$(date +%s%N)
  coproc VX { XDG_DATA_HOME="$data" exec "$binary" --headless 2>/dev/null; }
  echo '{"id":1,"cmd":"greet","args":{"name":"bench"}}' >&"${VX[1]}"
  while IFS= read -r line <&"${VX[0]}"; do
    if [[ $line == '{"id":1,'* ]]; then break; fi
  done
  answered=$(date +%s%N)
  for ((id = 2; ; id++)); do
    echo "{\"id\":$id,\"cmd\":\"list_ai_task_groups\"}" >&"${VX[1]}"
    while IFS= read -r line <&"${VX[0]}"; do
      if [[ $line == "{\"id\":$id,"* ]]; then break; fi
    done
    if [[ $line != *'Database not initialized'* ]]; then break; fi
  done
  ready=$(date +%s%N)
  exec {VX[1]}>&-
  wait "$VX_PID" || true
  rm -rf "$data"
  first+=($(((answered - start) / 1000)))
  database+=($(((ready - start) / 1000)))
  echo "run $((i + 1)): first answer $(((answered - start) / 1000)) us, first database answer $(((ready - start) / 1000)) us"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }
echo "median first answer: $(median "${first[@]}") us over $runs runs (goal 30000 us)"
echo "median first database answer: $(median "${database[@]}") us over $runs runs (goal 60000 us)"
