#!/usr/bin/env bash
# Deleted-file recovery on NTFS images (512- and 4096-byte sectors, 64 KiB
# clusters; nested live and deleted folders, resident and fragmented files,
# names in several scripts), side by side with The Sleuth Kit and
# ntfsundelete: prints a table of deleted files expected, found and
# recovered byte-identical. Exit 1 when zelvo finds or restores fewer than a
# peer, or misses a file a peer restores intact. Needs root (ntfs-3g mounts).
# Usage: bench/compare_ntfs_peers.sh [path/to/zelvo] [image names...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zelvo=${1:-$here/../build/cli/zelvo}
shift || true
for tool in fls tsk_recover ntfsundelete mkntfs ntfs-3g convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
exec python3 "$here/peers/compare_recovery.py" "$zelvo" ntfs_images "$@"
