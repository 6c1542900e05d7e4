#!/usr/bin/env bash
# Start-up of the window host to the first page call answered, on a virtual display: the
# window test's harness program (the application's own desktop start-up with a probe
# script in the page) reports the time from its process start to that answer. Prints each
# run and the median.
# Usage: bench/window_startup.sh [build dir with the tests, default build/bench] [runs]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-10}
probe="$build/tests/desktop/window_host_probe"
[ -x "$probe" ] || { echo "no $probe: build with the tests (make bench does)"; exit 1; }
times=()
for ((i = 0; i < runs; i++)); do
  data=$(mktemp -d)
  XDG_DATA_HOME="$data" xvfb-run -a -s "-screen 0 1920x1080x24" "$probe" "$data/report.json" start /nowhere \
    >/dev/null 2>&1 || true
  ms=$(sed -n 's/^ *"first_answer_ms": *\([0-9.]*\).*/\1/p' "$data/report.json")
  rm -rf "$data"
  us=$(awk -v ms="$ms" 'BEGIN { printf "%.0f", ms * 1000 }')
  times+=("$us")
  echo "run $((i + 1)): $us us"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median: ${sorted[$((runs / 2))]} us over $runs runs (goal 1500000 us)"
