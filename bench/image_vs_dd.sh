#!/usr/bin/env bash
# Imaging throughput of `zelvo image` next to `dd bs=64K` on the same loop
# partition, in the same run. Needs root (loop devices).
# Usage: bench/image_vs_dd.sh [MIB] [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-512}
build_dir=${2:-$top/build}
runs=${3:-5}
zelvo="$build_dir/cli/zelvo"
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for loop devices" >&2; exit 1; }

work=$(mktemp -d)
out_dir=/dev/shm
[ -d "$out_dir" ] && [ -w "$out_dir" ] || out_dir=$work
out=$(mktemp -d "$out_dir/zelvo-bench-XXXXXX")
loop=""
cleanup() {
  if [ -n "$loop" ]; then partx -d "$loop" 2>/dev/null || true; losetup -d "$loop" || true; fi
  rm -rf "$work" "$out"
}
trap cleanup EXIT

# A disk with one partition full of random bytes (nothing sparse to skip).
sectors=$((mib * 2048))
img="$work/disk.img"
truncate -s $(((sectors + 4096) * 512)) "$img"
printf 'label: dos\nstart=2048, size=%d, type=83\n' "$sectors" | sfdisk -q "$img"
head -c $((mib << 20)) /dev/urandom | dd of="$img" bs=1M seek=1 conv=notrunc status=none
loop=$(losetup -f --show -r "$img")
partx -a "$loop"
part="${loop}p1"

# zelvo reads a partition through its disk's node at the partition's offset,
# so dd is timed on both the partition node and the same bytes of the disk node.
skip_blocks=$((2048 * 512 / 65536))
count_blocks=$((mib * 16))
dd_partition() { dd if="$part" of="$out/dd.img" bs=64K status=none; }
dd_disk() { dd if="$loop" of="$out/dd.img" bs=64K skip="$skip_blocks" count="$count_blocks" status=none; }
zelvo_image() { "$zelvo" image "$part" --out "$out/zelvo.img"; }

now() { date +%s.%N; }
seconds() { # command -> elapsed seconds
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; }

measure() { # cold|warm -> prints three medians
  local mode=$1 kind name
  for name in dd_partition dd_disk zelvo_image; do
    local times=()
    for _ in $(seq "$runs"); do
      rm -f "$out/dd.img" "$out/zelvo.img"
      if [ "$mode" = cold ]; then drop_caches; else "$name" >/dev/null 2>&1; rm -f "$out/dd.img" "$out/zelvo.img"; fi
      times+=("$(seconds "$name")")
    done
    printf '%s ' "$(printf '%s\n' "${times[@]}" | median)"
  done
  echo
}

report() { # mode dd_partition dd_disk zelvo
  awk -v mode="$1" -v p="$2" -v d="$3" -v z="$4" -v mib="$mib" 'BEGIN {
    printf "%s cache:\n", mode
    printf "  dd bs=64K of the partition node   %7.3f s  %8.1f MiB/s\n", p, mib / p
    printf "  dd bs=64K of the disk node        %7.3f s  %8.1f MiB/s\n", d, mib / d
    printf "  zelvo image of the partition      %7.3f s  %8.1f MiB/s\n", z, mib / z
    printf "  zelvo throughput / dd (partition) %.3f\n", p / z
    printf "  zelvo throughput / dd (disk node) %.3f\n", d / z
  }'
}

echo "partition: $mib MiB of random bytes on $part (read-only loop), median of $runs runs"
zelvo_image >/dev/null 2>&1
cmp "$part" "$out/zelvo.img" || { echo "image differs from the partition" >&2; exit 1; }
# shellcheck disable=SC2046
report warm $(measure warm)
if drop_caches; then
  # shellcheck disable=SC2046
  report cold $(measure cold)
else
  echo "cold cache: not measured (cannot drop the page cache here)"
fi
