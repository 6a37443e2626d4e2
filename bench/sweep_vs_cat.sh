#!/usr/bin/env bash
# The deep scan's sweep where nothing can be skipped: an image of random
# bytes (default 2 GiB), hot cache, beside `cat IMAGE > /dev/null` in the
# same run; the parallel sweep on every processor, on 4 and on 2 (taskset),
# and the serial sweep (every sector examined on the scan's thread).
# Prints seconds, MB/s and the speed against cat's (above 1: faster). The
# machine should be otherwise idle: the parallel rows share its processors.
# Usage: bench/sweep_vs_cat.sh [BUILD_DIR] [MIB] [WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
mib=${2:-2048}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
image=$work/random.img
head -c $((mib << 20)) /dev/urandom > "$image"
bytes=$(stat -c %s "$image")
cat "$image" > /dev/null
cat "$image" > /dev/null

# Best of three; a command that prints its own seconds first (the sweep
# bench, which leaves out its start-up and clean-up) is taken at its word.
seconds() {
  local best=""
  for _ in 1 2 3; do
    local start end s out
    start=$(date +%s.%N)
    out=$("$@" 2> /dev/null | head -n 1)
    end=$(date +%s.%N)
    s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    [ -n "$out" ] && s=${out%% *}
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
  done
  echo "$best"
}

cat_s=$(seconds sh -c "cat '$image' > /dev/null")
printf '%-34s %8s %9s %8s\n' run seconds MB/s vs_cat
row() {
  awk -v n="$1" -v s="$2" -v b="$bytes" -v c="$cat_s" \
    'BEGIN { printf "%-34s %8.3f %9.0f %8.2f\n", n, s, b / s / 1048576, c / s }'
}
row "cat > /dev/null" "$cat_s"
sweep=$build/bench/deep_sweep_bench
row "sweep, every processor ($(nproc))" "$(seconds "$sweep" "$image")"
row "sweep, 4 processors" "$(seconds taskset -c 0-3 "$sweep" "$image")"
row "sweep, 2 processors" "$(seconds taskset -c 0-1 "$sweep" "$image")"
row "serial sweep (one examining thread)" "$(seconds "$sweep" "$image" 0)"
