#!/usr/bin/env bash
# Scans every image of the adversarial set, quick and deep, and prints the
# wall time and peak memory of each scan next to the limits it must stay in
# (2 s, 256 MiB). Usage: bench/adversarial_bench.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
zelvo=$build/cli/zelvo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$top/tests/adversarial/make_adversarial.py" "$work/media"
export XDG_DATA_HOME="$work/data"
printf '%-24s %-6s %8s %10s %s\n' image scan seconds peak_MiB verdict
for image in "$work"/media/*.img; do
  for mode in quick deep; do
    flags=()
    [ "$mode" = deep ] && flags=(--deep --restart)
    /usr/bin/time -f '%e %M' -o "$work/time" "$zelvo" scan "$image" "${flags[@]}" > /dev/null 2>&1 || true
    read -r seconds kib < <(tail -n 1 "$work/time")
    mib=$((kib / 1024))
    verdict=ok
    awk -v s="$seconds" 'BEGIN { exit !(s > 2.0) }' && verdict=SLOW
    [ "$mib" -gt 256 ] && verdict="$verdict BIG"
    printf '%-24s %-6s %8s %10s %s\n' "$(basename "$image" .img)" "$mode" "$seconds" "$mib" "$verdict"
  done
done
