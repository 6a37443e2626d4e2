#!/usr/bin/env bash
# exFAT camera cards side by side with The Sleuth Kit and PhotoRec, in the
# same run: for each card the files expected, and per tool the byte-identical,
# damaged, missing, spurious and named counts with the time taken; then the
# quick-scan time next to `fls -rd` on a card with many files.
# Needs root (loop device + exfat-fuse).
# Usage: bench/compare_exfat_peers.sh [path/to/zelvo] [many-files count, default 100000]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zelvo=${1:-$here/../build/cli/zelvo}
count=${2:-100000}
for tool in mkfs.exfat mount.exfat-fuse losetup fls tsk_recover photorec ffmpeg convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices and FUSE)" >&2; exit 2; }
exec python3 "$here/peers/exfat_cards.py" "$zelvo" "$count"
