#!/usr/bin/env bash
# Listing very many found files: `zelvo scan` of a FAT32 image with COUNT
# deleted files written straight into its folders (bench/fat_many_files.py,
# 1,000 to a folder) and, with --ntfs, of an NTFS image with COUNT MFT records
# (bench/make_ntfs_bench_image.sh: through an ntfs-3g mount, needs root,
# slow to build past 100,000). One run each, hot cache; prints the seconds,
# the peak resident set and the bytes of it per found file.
# Usage: bench/listing_many_files.sh [BUILD_DIR] [--ntfs] COUNT...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
ntfs=0
if [ "${1:-}" = --ntfs ]; then ntfs=1; shift; fi
[ $# -gt 0 ] || set -- 100000 1000000
zelvo=$build/cli/zelvo
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/state

measure() {  # LABEL IMAGE
  cat "$2" > /dev/null
  /usr/bin/time -f "%e %M" -o "$work/time" "$zelvo" scan "$2" > "$work/listing" 2> /dev/null
  read -r seconds kib < "$work/time"
  local found
  found=$(tail -1 "$work/listing" | awk '{print $1}')  # the last row's id: files and folders listed
  printf '%-6s %10s listed  %7.2f s  %8.1f MiB peak  %6.0f bytes per listed file\n' "$1" "$found" "$seconds" \
    "$(echo "$kib / 1024" | bc -l)" "$(echo "$kib * 1024 / $found" | bc -l)"
}

for count in "$@"; do
  python3 "$top/bench/fat_many_files.py" "$work/fat.img" "$count"
  measure FAT32 "$work/fat.img"
  rm -f "$work/fat.img"
  if [ "$ntfs" = 1 ]; then
    "$top/bench/make_ntfs_bench_image.sh" "$work/ntfs.img" "$count"
    measure NTFS "$work/ntfs.img"
    rm -f "$work/ntfs.img"
  fi
done
