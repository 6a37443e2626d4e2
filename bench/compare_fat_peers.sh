#!/usr/bin/env bash
# Deleted-file recovery on FAT12/16/32 images, side by side with The Sleuth
# Kit: prints a table of deleted files expected, found and recovered
# byte-identical. Exit 1 when zelvo finds or restores fewer than TSK.
# Usage: bench/compare_fat_peers.sh [path/to/zelvo] [image names...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zelvo=${1:-$here/../build/cli/zelvo}
shift || true
for tool in fls tsk_recover mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
exec python3 "$here/peers/compare_recovery.py" "$zelvo" fat_images "$@"
