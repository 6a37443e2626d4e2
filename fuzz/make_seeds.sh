#!/usr/bin/env bash
# Cuts fuzz seeds from real file systems made with the real tools: the first
# 64 KiB of FAT12/16/32 volumes (boot sector, FATs, root directory) and of
# their first data clusters, and the first MFT records of an NTFS volume.
# Usage: make_seeds.sh OUT_DIR
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/fat" "$out/ntfs" "$out/media" "$out/exfat"
export MTOOLS_SKIP_CHECK=1
printf 'seed file contents\n' > "$work/a.txt"
for bits in 12 16 32; do
  img="$work/fat$bits.img"
  case $bits in
    12) args=("$img" 2048) ;;
    16) args=("$img" 16384) ;;
    32) args=(-s 1 "$img" 40960) ;;
  esac
  mkfs.fat -C -F "$bits" "${args[@]}" >/dev/null
  mmd -i "$img" ::/DIR ::/DIR/Long\ folder\ name
  mcopy -i "$img" "$work/a.txt" "::/DIR/Long folder name/A long file name.txt"
  mcopy -i "$img" "$work/a.txt" ::/SHORT.TXT
  mdel -i "$img" ::/SHORT.TXT
  head -c 65536 "$img" > "$out/fat/fat$bits-head"
  # Every non-empty 4 KiB block holding directory entries or FAT data.
  python3 - "$img" "$out/fat/fat$bits" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
n = 0
for off in range(0, len(data), 4096):
    block = data[off:off + 4096]
    if block.count(0) < len(block) and n < 24:
        open(f"{sys.argv[2]}-{off:08x}", 'wb').write(block)
        n += 1
PY
done
if command -v mkntfs >/dev/null; then
  img="$work/ntfs.img"
  truncate -s 16M "$img"
  mkntfs -Q -F "$img" >/dev/null 2>&1
  python3 - "$img" "$out/ntfs" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
bps = struct.unpack_from('<H', data, 11)[0]
spc = data[13]
mft = struct.unpack_from('<Q', data, 48)[0] * bps * spc
raw = struct.unpack_from('<b', data, 64)[0]
rec = 2 ** (-raw) if raw < 0 else raw * bps * spc
open(f"{sys.argv[2]}/boot", 'wb').write(data[:512])
for i in range(24):
    open(f"{sys.argv[2]}/record-{i:02d}", 'wb').write(data[mft + i * rec: mft + (i + 1) * rec])
PY
  # Crafted records whose runs and sizes come out of range: start sums that
  # overflow (4096-byte record), a run far past the volume, a size near 2^64.
  python3 - "$out/ntfs" <<'PY'
import struct, sys
def record(size, pairs, data_size):
    r = bytearray(size)
    r[0:4] = b"FILE"
    struct.pack_into("<HHHH", r, 4, 0x30, size // 512 + 1, 0, 0)
    struct.pack_into("<H", r, 0x14, 0x48)
    struct.pack_into("<H", r, 0x16, 1)
    length = (0x40 + len(pairs) + 1 + 7) & ~7
    a = 0x48
    struct.pack_into("<II", r, a, 0x80, length)
    r[a + 8] = 1
    struct.pack_into("<H", r, a + 0x20, 0x40)
    struct.pack_into("<QQQ", r, a + 0x28, data_size, data_size, data_size)
    r[a + 0x40:a + 0x40 + len(pairs)] = pairs
    struct.pack_into("<I", r, a + length, 0xFFFFFFFF)
    struct.pack_into("<I", r, 0x18, a + length + 8)
    struct.pack_into("<I", r, 0x1C, size)
    # The update sequence: each sector's last two bytes move into the array.
    for i in range(size // 512):
        end = i * 512 + 510
        r[0x32 + 2 * i:0x34 + 2 * i] = r[end:end + 2]
        r[end:end + 2] = b"\x07\x07"
    r[0x30:0x32] = b"\x07\x07"
    return bytes(r)
big = (1 << 55) - 1
overflow = b"".join(bytes([0x71, 1]) + big.to_bytes(7, "little") for _ in range(400))
open(f"{sys.argv[1]}/crafted-start-overflow", "wb").write(record(4096, overflow, 400 * 512))
open(f"{sys.argv[1]}/crafted-past-volume", "wb").write(
    record(1024, bytes([0x11, 1, 2, 0x31, 1]) + (1 << 20).to_bytes(3, "little"), 1024))
open(f"{sys.argv[1]}/crafted-huge-size", "wb").write(record(1024, bytes([0x11, 1, 2]), (1 << 64) - 16))
PY
fi
# A small exFAT volume with deleted entry sets in its root and in a deleted
# folder, cut after that folder's cluster.
if command -v mkfs.exfat >/dev/null; then
  img="$work/exfat.img"
  truncate -s 1M "$img"
  mkfs.exfat -b 4K -c 512 "$img" >/dev/null
  python3 - "$img" "$out/exfat/exfat-head" "$(dirname "$0")/../tests/adversarial" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from make_adversarial import Exfat, exfat_set
d = bytearray(open(sys.argv[1], 'rb').read())
v = Exfat(d)
at = v.free_slot(v.root)
for s in (exfat_set("A long clip name of more than fifteen.mp4", 40, 1500),
          exfat_set("Gone", 30, 512, folder=True), exfat_set("live.jpg", 44, 700, deleted=False)):
    d[at:at + len(s)] = s
    at += len(s)
inner = v.cluster_offset(30)
s = exfat_set("inside.mov", 50, 900, flags=0x01)
d[inner:inner + len(s)] = s
v.set_fat(50, 51)
v.set_fat(51, 0xFFFFFFFF)
open(sys.argv[2], 'wb').write(d[:v.cluster_offset(31)])
PY
fi
# Media headers: the first 4 KiB of every committed sample.
for sample in "$(dirname "$0")"/../tests/samples/files/*; do
  [ -f "$sample" ] && head -c 4096 "$sample" > "$out/media/$(basename "$sample")"
done
# Whole small files of the kinds phones and cameras write today, each led by
# its type id, the byte by which the structure-walk target picks the walker.
today=$(mktemp -d)
if command -v ffmpeg > /dev/null && command -v convert > /dev/null; then
  ff="ffmpeg -loglevel error -y -f lavfi"
  v="-i testsrc=size=32x24:rate=5:duration=0.4"
  a="-i sine=duration=0.2"
  seed() {  # seed TYPE_ID FILE
    [ -s "$2" ] && { printf "\\$(printf %o "$1")"; head -c 16384 "$2"; } > "$out/media/today-$(basename "$2")"
  }
  $ff $v -c:v libx265 -x265-params log-level=none -f mp4 "$today/hevc.mp4" 2> /dev/null && seed 18 "$today/hevc.mp4"
  $ff $v -c:v libvpx-vp9 -f webm "$today/clip.webm" 2> /dev/null && seed 19 "$today/clip.webm"
  $ff $v -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 "$today/clip.m2ts" 2> /dev/null && seed 47 "$today/clip.m2ts"
  $ff $v -c:v mpeg2video -f mpegts "$today/clip.ts" 2> /dev/null && seed 20 "$today/clip.ts"
  for kind in "flac 59 -c:a flac" "ogg 60 -c:a libvorbis" "opus 61 -c:a libopus" "aiff 62 -c:a pcm_s16be -f aiff" \
              "aifc 63 -c:a pcm_alaw -f aiff" "aac 64 -c:a aac -f adts"; do
    set -- $kind
    ext=$1 id=$2
    shift 2
    $ff $a "$@" "$today/song.$ext" 2> /dev/null && seed "$id" "$today/song.$ext"
  done
  for kind in "heic 50" "avif 52" "webp 54"; do
    set -- $kind
    convert -size 32x24 plasma: "$today/photo.$1" 2> /dev/null && seed "$2" "$today/photo.$1"
  done
fi
for kind in "cr2 32" "nef 32" "dng 32" "orf 56" "rw2 57" "raf 58" "cr3 53" "jxl 55" "amr 65"; do
  set -- $kind
  python3 "$(dirname "$0")/../tests/support/make_camera_files.py" "$1" "$today/shot.$1" && seed "$2" "$today/shot.$1"
done
rm -rf "$today"
exit 0
