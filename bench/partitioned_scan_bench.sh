#!/usr/bin/env bash
# Quick scan of a two-partition disk image (MBR: FAT32 with N deleted files,
# then FAT16 with N more), next to The Sleuth Kit reading the table with
# mmls and each partition with fls -rd -o. Prints deleted files found and
# wall time for both, and their ratio.
# Usage: bench/partitioned_scan_bench.sh [path/to/zelvo] [files per partition]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zelvo=${1:-$here/../build/cli/zelvo}
files=${2:-2000}
for tool in mmls fls sfdisk mkfs.fat mcopy mdel; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/disk.img
truncate -s 600M "$image"
printf 'label: dos\nstart=2048, size=819200, type=c\nstart=823296, size=376000, type=e\n' | sfdisk -q "$image"
mkfs.fat -F 32 --offset 2048 "$image" $((819200 / 2)) >/dev/null
mkfs.fat -F 16 --offset 823296 "$image" $((376000 / 2)) >/dev/null
export MTOOLS_SKIP_CHECK=1
for offset in $((2048 * 512)) $((823296 * 512)); do
  mmd -i "$image@@$offset" ::/DCIM
  for i in $(seq 1 "$files"); do printf 'file %d\n' "$i" >"$work/f$i.txt"; done
  (cd "$work" && mcopy -i "$image@@$offset" f*.txt ::/DCIM/)
  (cd "$work" && mdel -i "$image@@$offset" '::/DCIM/f*.txt')
done
start=$(date +%s.%N)
ours=$(XDG_DATA_HOME=$work/data "$zelvo" scan "$image" --json 2>/dev/null | grep -c '"folder":false' || true)
mid=$(date +%s.%N)
theirs=0
while read -r slot start_sector; do
  n=$(fls -rd -o "$start_sector" "$image" 2>/dev/null | grep -c '^[-r]/r \*' || true)
  theirs=$((theirs + n))
done < <(mmls "$image" | awk '$2 ~ /^[0-9]+:[0-9]+$/ {print $2, $3+0}')
end=$(date +%s.%N)
printf '%-10s %10s %10s\n' tool found seconds
printf '%-10s %10s %10.3f\n' zelvo "$ours" "$(echo "$mid - $start" | bc)"
printf '%-10s %10s %10.3f\n' "mmls+fls" "$theirs" "$(echo "$end - $mid" | bc)"
printf 'expected %d deleted files; time ratio zelvo / tsk = %.2f\n' $((2 * files)) \
  "$(echo "($mid - $start) / ($end - $mid)" | bc -l)"
