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

# Wall and CPU (user + system) seconds of one run; CPU time is the steadier
# figure on a busy machine.
seconds() { # command -> "wall cpu"
  local TIMEFORMAT='%R %U %S' line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{printf "%.4f %.4f\n", $1, $2 + $3}' <<<"$line"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; }

measure() { # cold|warm -> prints wall and CPU medians of the three commands
  local mode=$1 name
  for name in dd_partition dd_disk zelvo_image; do
    local walls=() cpus=() wall cpu
    for _ in $(seq "$runs"); do
      rm -f "$out/dd.img" "$out/zelvo.img"
      if [ "$mode" = cold ]; then drop_caches; else "$name" >/dev/null 2>&1; rm -f "$out/dd.img" "$out/zelvo.img"; fi
      read -r wall cpu <<<"$(seconds "$name")"
      walls+=("$wall")
      cpus+=("$cpu")
    done
    printf '%s %s ' "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)"
  done
  echo
}

report() { # mode, then wall and CPU of dd_partition, dd_disk, zelvo
  awk -v mode="$1" -v pw="$2" -v pc="$3" -v dw="$4" -v dc="$5" -v zw="$6" -v zc="$7" -v mib="$mib" 'BEGIN {
    printf "%s cache:                        wall            CPU\n", mode
    printf "  dd bs=64K of the partition node   %7.3f s %8.1f MiB/s  %6.3f s\n", pw, mib / pw, pc
    printf "  dd bs=64K of the disk node        %7.3f s %8.1f MiB/s  %6.3f s\n", dw, mib / dw, dc
    printf "  zelvo image of the partition      %7.3f s %8.1f MiB/s  %6.3f s\n", zw, mib / zw, zc
    printf "  zelvo throughput / dd (partition) %.3f wall, %.3f CPU\n", pw / zw, (zc > 0 ? pc / zc : 0)
    printf "  zelvo throughput / dd (disk node) %.3f wall, %.3f CPU\n", dw / zw, (zc > 0 ? dc / zc : 0)
  }'
}

echo "partition: $mib MiB of random bytes on $part (read-only loop), median of $runs runs; load: $(cut -d" " -f1-3 /proc/loadavg)"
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
