#!/usr/bin/env bash
# Builds an NTFS image with at least RECORDS MFT records (default 100,000):
# small files spread over folders of 1,000, written through an ntfs-3g
# mount, and every other one deleted. Needs root (FUSE), mkntfs, ntfs-3g
# and python3. Usage: bench/make_ntfs_bench_image.sh IMAGE [RECORDS]
set -euo pipefail
image=$1
records=${2:-100000}
mnt=$(mktemp -d)
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"; }
trap cleanup EXIT
rm -f "$image"
# 1 KiB per record plus room for the folders' indexes and some cluster data.
truncate -s $(( (records / 1024 + 160) * 1024 * 1024 * 2 )) "$image"
mkntfs -Q -F -q "$image" > /dev/null 2>&1
ntfs-3g "$image" "$mnt"
python3 - "$mnt" "$records" <<'PY'
import os, sys
root, records = sys.argv[1], int(sys.argv[2])
per_folder = 1000
for i in range(records):
    folder = os.path.join(root, "d%03d" % (i // per_folder))
    if i % per_folder == 0:
        os.mkdir(folder)
    # Mostly resident data; every 16th file gets a cluster of its own.
    size = 4100 if i % 16 == 0 else 40 + i % 300
    with open(os.path.join(folder, "f%06d.txt" % i), "wb") as f:
        f.write(bytes([65 + i % 26]) * size)
for i in range(0, records, 2):
    os.unlink(os.path.join(root, "d%03d" % (i // per_folder), "f%06d.txt" % i))
PY
umount "$mnt"
# ntfs-3g has written everything once the unmount returns and the process is gone.
while pgrep -f "ntfs-3g $image" > /dev/null; do sleep 0.2; done
echo "$image: $(stat -c %s "$image") bytes"
