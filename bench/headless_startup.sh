#!/usr/bin/env bash
# Start-up to the first answered call: starts `vexorant --headless` with a fresh data folder,
# sends greet, and times until its answer line arrives. Prints each run and the median.
# Usage: bench/headless_startup.sh [path/to/vexorant] [runs]
set -euo pipefail
binary=${1:-build/release/src/main/vexorant}
runs=${2:-20}
times=()
for ((i = 0; i < runs; i++)); do
  data=$(mktemp -d)
  start=$(date +%s%N)
  coproc VX { XDG_DATA_HOME="$data" exec "$binary" --headless 2>/dev/null; }
  echo '{"id":1,"cmd":"greet","args":{"name":"bench"}}' >&"${VX[1]}"
  while IFS= read -r line <&"${VX[0]}"; do
    if [[ $line == '{"id":1,'* ]]; then break; fi
  done
  end=$(date +%s%N)
  exec {VX[1]}>&-
  wait "$VX_PID" || true
  rm -rf "$data"
  times+=($(((end - start) / 1000)))
  echo "run $((i + 1)): $(((end - start) / 1000)) us"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median: ${sorted[$((runs / 2))]} us over $runs runs"
