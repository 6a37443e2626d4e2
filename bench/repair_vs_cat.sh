#!/bin/bash
# Repairing a large clip whose index is lost, next to `cat` copying the same
# file, both with a hot cache: the repair reads the mdat once and writes it
# once, so the goal is at least half of cat's speed.
# Usage: bench/repair_vs_cat.sh [build dir] [GiB, default 2]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
gib=${2:-2}
zelvo=$build/cli/zelvo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 30 s 1080p camera clip, looped (stream copy) up to the size asked for,
# and a reference of the same settings with other content.
camera=(-c:v libx264 -preset veryfast -g 25 -bf 2 -b:v 40M -maxrate 40M -bufsize 80M -pix_fmt yuv420p -c:a aac -b:a 128k)
ffmpeg -threads 4 -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440 -t 30 \
  "${camera[@]}" "$work/clip.mp4"
ffmpeg -threads 4 -loglevel error -y -f lavfi -i smptebars=size=1920x1080:rate=25 -f lavfi -i sine=frequency=700 -t 5 \
  "${camera[@]}" "$work/reference.mp4"
clip_bytes=$(stat -c %s "$work/clip.mp4")
loops=$(( (gib << 30) / clip_bytes ))
ffmpeg -threads 4 -loglevel error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy "$work/long.mp4"
rm "$work/clip.mp4"
# The moov cut off the end.
python3 - "$work/long.mp4" "$work/broken.mp4" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
size = os.path.getsize(src)
with open(src, 'rb') as f:
    at = 0
    while at + 8 <= size:
        f.seek(at)
        n, kind = struct.unpack('>I4s', f.read(8))
        if n == 1:
            n = struct.unpack('>Q', f.read(8))[0]
        if kind == b'moov':
            break
        at += n
os.truncate(src, at)
os.rename(src, dst)
PY
broken_bytes=$(stat -c %s "$work/broken.mp4")

best() {  # best wall time of three runs of the command, in seconds
  local best=999999
  for _ in 1 2 3; do
    rm -f "$work/out.mp4"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(python3 -c "print(min($best, $end - $start))")
  done
  echo "$best"
}
cat "$work/broken.mp4" >/dev/null
cat_s=$(best sh -c "cat '$work/broken.mp4' > '$work/out.mp4'")
repair_s=$(best "$zelvo" repair "$work/broken.mp4" --reference "$work/reference.mp4" --out "$work/out.mp4" --no-check)
"$zelvo" repair "$work/broken.mp4" --reference "$work/reference.mp4" --out "$work/checked.mp4" --no-check
python3 - "$broken_bytes" "$cat_s" "$repair_s" <<'PY'
import sys
size, cat_s, repair_s = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
mb = size / 1e6
print(f"{mb:.0f} MB clip without its index: cat {cat_s:.2f} s ({mb / cat_s:.0f} MB/s), "
      f"zelvo repair {repair_s:.2f} s ({mb / repair_s:.0f} MB/s) = {cat_s / repair_s:.2f} x cat")
PY
ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/checked.mp4" |
  sed 's/^/frames that decode in the repaired clip: /'
