#!/usr/bin/env bash
# A burn-in in a fresh process against its bare render: each run starts a new
# `vexorant --headless` with a fresh data folder, creates a burn-in task group for a 60 s
# 1280x720 clip with audio and a small SRT, starts the scheduler and waits for the group to
# end. The reference is the software attempt's own ffmpeg command on the same clip (the
# same filter, encoder options and overlay folder), run bare by burn_in_bench's reference
# row, one render before each run. Prints each run, the medians and their ratio.
# Usage: bench/burn_fresh_process.sh [path/to/vexorant] [runs] [path/to/burn_in_bench]
set -euo pipefail
binary=${1:-build/release/src/main/vexorant}
runs=${2:-10}
reference_bench=${3:-build/bench/bench/burn_in_bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -c:v libx264 -preset veryfast -c:a aac \
  -shortest "$work/clip.mp4"
printf '1\n00:00:01,000 --> 00:00:20,000\nThe first line of the clip\n\n2\n00:00:21,000 --> 00:00:40,000\nA second line\n\n3\n00:00:41,000 --> 00:00:59,000\nAnd the last one\n' \
  >"$work/clip.srt"

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }

# One bare render of the software attempt's own command, timed by burn_in_bench's
# reference row, in microseconds.
bare_render() {
  VEXORANT_BENCH_BURN_VIDEO="$work/clip.mp4" VEXORANT_BENCH_BURN_SUBTITLE="$work/clip.srt" VEXORANT_BENCH_BURN_RENDERS=1 \
    "$reference_bench" --benchmark_filter='^BM_BurnInReference/' --benchmark_format=console --benchmark_color=false \
    2>/dev/null | awk 'index($1, "BM_BurnInReference/") == 1 { printf "%d", ($3 == "ms" ? $2 * 1000 : $2 / 1000) }'
}

# A bare render before each fresh-process run, so that both see the machine alike.
bare=()
burn=()
for ((i = 0; i < runs; i++)); do
  b=$(bare_render)
  [ -n "$b" ] || { echo "the reference render did not run ($reference_bench)"; exit 1; }
  bare+=("$b")
  echo "bare render $((i + 1)): $b us"
  data="$work/data-$i"
  out="$work/out-$i"
  mkdir -p "$data" "$out"
  request="{\"source_file\":\"$work/clip.mp4\",\"source_type\":\"subtitle_burn\",\"subtasks\":[{\"task_type\":\"burn_in\",\"input\":{\"type\":\"subtitle_burn\",\"video_path\":\"$work/clip.mp4\",\"subtitle_path\":\"$work/clip.srt\"},\"options\":{\"type\":\"burn_in\",\"output_dir\":\"$out\",\"style\":{\"font_family\":\"DejaVu Sans\"}}}]}"
  start=$(now_us)
  coproc VX { XDG_DATA_HOME="$data" exec "$binary" --headless 2>/dev/null; }
  # ask sends one call and leaves its answer line in $line
  ask() {
    echo "{\"id\":$1,\"cmd\":\"$2\",\"args\":$3}" >&"${VX[1]}"
    while IFS= read -r line <&"${VX[0]}"; do
      if [[ $line == "{\"id\":$1,"* ]]; then return; fi
    done
  }
  id=1
  while ask $((id++)) create_ai_task_group "{\"req\":$request}"; [[ $line == *'Database not initialized'* ]]; do :; done
  group=$(sed -n 's/.*"group":{"id":"\([^"]*\)".*/\1/p' <<<"$line")
  ask $((id++)) start_ai_scheduler '{}'
  while ask $((id++)) get_ai_task_group "{\"groupId\":\"$group\"}";
    [[ $line != *'"status":"completed"'* && $line != *'"status":"failed"'* ]]; do
    sleep 0.05
  done
  end=$(now_us)
  exec {VX[1]}>&-
  wait "$VX_PID" || true
  [[ $line == *'"status":"completed"'* ]] || { echo "burn-in run $((i + 1)) did not complete: $line"; exit 1; }
  burn+=($((end - start)))
  echo "fresh-process burn-in $((i + 1)): ${burn[-1]} us"
done
b=$(median "${bare[@]}")
f=$(median "${burn[@]}")
echo "median bare render: $b us; median fresh-process burn-in: $f us over $runs runs"
awk -v f="$f" -v b="$b" 'BEGIN { printf "ratio: %.3f (goal 1.1)\n", f / b }'
