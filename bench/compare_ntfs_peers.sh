#!/usr/bin/env bash
# Recovers the deleted files of the same NTFS images with ntfsundelete
# (ntfs-3g), the Sleuth Kit (fls -rd to list, tsk_recover to copy) and
# `zelvo recover`, and prints per image how many deleted files each brings
# back byte-identical, and every file a peer recovers intact that zelvo
# does not (that list must stay empty). Images: 512- and 4096-byte sectors,
# nested live and deleted folders, resident files, files fragmented on
# purpose, names in several scripts. Needs root (ntfs-3g mounts).
# Usage: bench/compare_ntfs_peers.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
zelvo=$build/cli/zelvo
for tool in mkntfs ntfs-3g ntfsundelete fls tsk_recover python3 convert; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/mnt" 2> /dev/null && umount "$work/mnt"
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data

# make_image NAME SECTOR_SIZE MiB: fills the volume through ntfs-3g, keeps a
# copy of every file it then deletes under $work/NAME.orig.
make_image() {
  local name=$1 sector=$2 mib=$3 image=$work/$1.img
  truncate -s "${mib}M" "$image"
  mkntfs -Q -F -q -s "$sector" "$image" > /dev/null 2>&1
  mkdir -p "$work/mnt"
  ntfs-3g "$image" "$work/mnt"
  python3 - "$work/mnt" "$work/$name.orig" "$work/photo.jpg" <<'PY'
import os, random, shutil, sys
root, keep, photo = sys.argv[1], sys.argv[2], sys.argv[3]
rnd = random.Random(7)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rnd.randbytes(size))
# Interleaved fillers until the volume is full, every other one removed.
os.mkdir(os.path.join(root, "fill"))
n = 0
try:
    while True:
        write(os.path.join(root, "fill", "%05d" % n), 16384)
        n += 1
except OSError:
    pass
for i in range(1, n, 2):
    os.unlink(os.path.join(root, "fill", "%05d" % i))
files = {
    "root small.txt": 300, "empty.txt": 0, "photo.jpg": 0, "Café 日本.doc": 7000,
    "frag/large.mp4": 1500000, "frag/medium.avi": 600000,
    "live/deleted in live folder.bin": 90000,
    "gone/a.txt": 900, "gone/inner/b.bin": 33333, "gone/inner/deeper/c.mov": 250000,
}
for path, size in files.items():
    write(os.path.join(root, path), size)
# A real picture: a photo whose data is not one is never listed.
shutil.copy(photo, os.path.join(root, "photo.jpg"))
write(os.path.join(root, "live", "still here.bin"), 5000)
for path in files:
    os.makedirs(os.path.dirname(os.path.join(keep, path)), exist_ok=True)
    shutil.copy(os.path.join(root, path), os.path.join(keep, path))
for path in files:
    if not path.startswith("gone/"):
        os.unlink(os.path.join(root, path))
shutil.rmtree(os.path.join(root, "gone"))
shutil.rmtree(os.path.join(root, "fill"))
PY
  umount "$work/mnt"
  while pgrep -f "ntfs-3g $image" > /dev/null; do sleep 0.2; done
}

# A real JPEG (ImageMagick), so that the photo passes its header check.
convert -size 320x240 plasma:fractal -quality 90 "$work/photo.jpg"
make_image sectors512 512 24
make_image sectors4096 4096 24

report=$work/report.txt
: > "$report"
for name in sectors512 sectors4096; do
  image=$work/$name.img
  out=$work/out-$name
  mkdir -p "$out"
  mkdir -p "$out/ntfsundelete"
  ntfsundelete "$image" -u -m '*' -d "$out/ntfsundelete" > /dev/null 2>&1 || true
  fls -rd "$image" > "$out/fls.txt" 2>&1 || true
  tsk_recover "$image" "$out/tsk_recover" > /dev/null 2>&1 || true
  "$zelvo" recover "$image" --to "$out/zelvo" > "$out/zelvo.txt" 2>&1 || true
  python3 - "$work/$name.orig" "$out" "$name" "$(grep -c . "$out/fls.txt" || true)" >> "$report" <<'PY'
import hashlib, os, sys
orig, out, name, fls_lines = sys.argv[1:5]
def digests(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                found.setdefault(hashlib.sha256(f.read()).hexdigest(), os.path.relpath(path, folder))
    return found
originals = {}
for digest, path in digests(orig).items():
    originals[digest] = path
def intact(tool):
    got = digests(os.path.join(out, tool)) if os.path.isdir(os.path.join(out, tool)) else {}
    return {originals[d] for d in got if d in originals}
tools = ["ntfsundelete", "tsk_recover", "zelvo"]
results = {t: intact(t) for t in tools}
print(f"{name}: {len(originals)} deleted files (fls -rd lists {fls_lines} deleted entries)")
for t in tools:
    print(f"  {t:<14} {len(results[t]):>3} intact")
missing = (results["ntfsundelete"] | results["tsk_recover"]) - results["zelvo"]
print("  intact at a peer but not at zelvo: " + (", ".join(sorted(missing)) if missing else "none"))
PY
done
cat "$report"
! grep -q 'not at zelvo: [^n]' "$report"
