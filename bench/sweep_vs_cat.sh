#!/usr/bin/env bash
# The deep scan's sweep over a random image (default 2 GiB, nothing to find)
# with a hot page cache, beside `cat IMAGE > /dev/null` in the same run: for
# each build given (say, before and after a change), rounds that alternate
# between the builds, printing MB/s and the ratio to cat of the best round.
# Usage: bench/sweep_vs_cat.sh [MIB] BUILD_DIR [BUILD_DIR...]
set -euo pipefail
mib=2048
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then mib=$1; shift; fi
[[ $# -gt 0 ]] || set -- "$(cd "$(dirname "$0")/.." && pwd)/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/random.img
head -c $((mib << 20)) /dev/urandom >"$image"
bytes=$(stat -c %s "$image")
seconds() { # wall seconds of a command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}
cat "$image" >/dev/null
declare -A best
for round in 1 2 3; do
  s=$(seconds sh -c "cat '$image' > /dev/null")
  [[ -z ${best[cat]:-} ]] || (($(python3 -c "print(int($s < ${best[cat]}))"))) && best[cat]=$s
  for build in "$@"; do
    s=$(seconds "$build/bench/deep_sweep_bench" "$image")
    [[ -z ${best[$build]:-} ]] || (($(python3 -c "print(int($s < ${best[$build]}))"))) && best[$build]=$s
  done
done
rate() { python3 -c "print(int($bytes / 1048576 / $1))"; }
printf '%-60s %9s %9s %7s\n' run seconds MB/s vs_cat
printf '%-60s %9s %9s %7s\n' "cat > /dev/null" "${best[cat]}" "$(rate "${best[cat]}")" 1.00
for build in "$@"; do
  printf '%-60s %9s %9s %7s\n' "deep sweep ($build)" "${best[$build]}" "$(rate "${best[$build]}")" \
    "$(python3 -c "print(f'{${best[cat]} / ${best[$build]}:.2f}')")"
done
