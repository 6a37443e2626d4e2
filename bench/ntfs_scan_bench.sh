#!/usr/bin/env bash
# Quick NTFS scan speed next to the Sleuth Kit's `fls -rd` (deleted entries,
# recursively) on the same image with at least 100,000 MFT records, half of
# them deleted. Each tool runs three times on a warm cache; the best time
# counts. Needs root (the image is written through ntfs-3g), sleuthkit, python3 and a
# build with the benchmarks.
# Usage: bench/ntfs_scan_bench.sh [BUILD_DIR] [IMAGE]   (IMAGE is reused when present)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
image=${2:-${TMPDIR:-/tmp}/zelvo-ntfs-bench-100k.img}
bench=$build/bench/ntfs_scan_bench
[ -x "$bench" ] || { echo "build $bench first (ZELVO_BENCH=ON, libbenchmark-dev)" >&2; exit 1; }
command -v fls > /dev/null || { echo "needs fls (sleuthkit)" >&2; exit 1; }
if [ ! -s "$image" ]; then
  echo "building $image (about a minute)..."
  bash "$top/bench/make_ntfs_bench_image.sh" "$image" 100000
fi
records=$(ntfscluster -i "$image" 2>/dev/null | awk -F: '/initialized mft records/ {gsub(/ /, "", $2); print $2}')

best() {  # best wall time of three runs of "$@", in seconds
  python3 - "$@" <<'PY'
import subprocess, sys, time
times = []
for _ in range(3):
    start = time.monotonic()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.monotonic() - start)
print("%.3f" % min(times))
PY
}

fls_time=$(best fls -rd "$image")
fls_count=$(fls -rd "$image" | wc -l)
# The benchmark scans three times in one process; its mean is the scan time.
ours_json=$(ZELVO_NTFS_BENCH_IMAGE=$image "$bench" --benchmark_format=json 2> /dev/null)
ours_ms=$(echo "$ours_json" | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"])')
ours_found=$(echo "$ours_json" | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(int(b["found"]))')
ours_time=$(python3 -c "print('%.3f' % ($ours_ms / 1000))")

printf '\nimage: %s (%s MFT records)\n' "$image" "${records:-?}"
printf '%-28s %10s %12s\n' tool seconds entries
printf '%-28s %10s %12s\n' "fls -rd" "$fls_time" "$fls_count"
printf '%-28s %10s %12s\n' "quick NTFS scan (engine)" "$ours_time" "$ours_found"
python3 -c "print('fls -rd / ours: %.1fx' % ($fls_time / $ours_time))"
