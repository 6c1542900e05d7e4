#!/usr/bin/env bash
# How long a stop takes while the fit learner runs: a fresh `vexorant --headless` with an
# empty cache folder learns the fit at idle priority; once its first probe ffmpeg runs, two
# busy loops share the program's one core with it, and the program is stopped (SIGTERM, or
# the end of its input). Timed from the stop to the program's exit; a probe still running
# afterwards is counted. Prints each run, the median and the maximum.
# Usage: bench/learner_stop.sh [path/to/vexorant] [runs] [TERM|INT|HUP|eof] [core]
set -euo pipefail
binary=$(realpath "${1:-build/release/src/main/vexorant}")
runs=${2:-20}
how=${3:-TERM}
core=${4:-1}
times=()
outlived=0
for ((i = 0; i < runs; i++)); do
  home=$(mktemp -d)
  mkdir -p "$home/temp"
  coproc VX { XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" TMPDIR="$home/temp" \
    exec taskset -c "$core" "$binary" --headless >/dev/null 2>&1; }
  program=$VX_PID
  for ((wait = 0; wait < 6000; wait++)); do
    if pgrep -P "$program" ffmpeg >/dev/null; then break; fi
    sleep 0.05
  done
  busy=()
  for _ in 1 2; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy+=($!)
  done
  sleep 0.2
  start=$(date +%s%N)
  if [[ $how == eof ]]; then exec {VX[1]}>&-; else kill -"$how" "$program"; fi
  wait "$program" || true
  end=$(date +%s%N)
  kill -KILL "${busy[@]}"
  wait "${busy[@]}" 2>/dev/null || true
  left=$(pgrep -f -- "$home/temp" | wc -l || true)
  outlived=$((outlived + left))
  for pid in $(pgrep -f -- "$home/temp" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$home"
  times+=($(((end - start) / 1000000)))
  echo "run $((i + 1)): stopped in $(((end - start) / 1000000)) ms, $left probe(s) left running"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$((runs / 2 + 1))p" <<<"$sorted")
echo "median $median ms, max $(tail -1 <<<"$sorted") ms over $runs runs ($how); $outlived probe(s) outlived the program"
