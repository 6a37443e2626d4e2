#!/usr/bin/env bash
# What the playable check adds to `zelvo recover` of a card of H.264 clips:
# the same FAT32 card twice, its clips deleted, once under .MP4 names (each
# copy checked) and once, byte for byte the same layout, under .BIN names
# (the same copies, no check). One run each, hot cache; the ratio is the
# check's cost over the copy alone, for the sampled check (the default) and
# for --verify full.
# Usage: bench/playable_check_vs_copy.sh [BUILD_DIR] [SMALL_CLIPS] [LARGE_CLIPS]
#   SMALL_CLIPS  720p clips of about 20 MiB each (default 24)
#   LARGE_CLIPS  1080p clips of about 90 MiB each, past the size where the
#                sampled check decodes key frames only (default 4)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
small=${2:-24}
large=${3:-4}
zelvo=$build/cli/zelvo
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
for tool in ffmpeg mkfs.fat mcopy mdel; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Camera-like clips: noisy pictures (a sensor's grain), a GOP of one second,
# AAC sound, as a camera writes them (moov at the end).
clip() {  # OUT SIZE SECONDS BITRATE
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3,noise=alls=24:allf=t" \
    -f lavfi -i "sine=frequency=440:duration=$3" -c:v libx264 -preset veryfast -b:v "$4" -g 30 \
    -pix_fmt yuv420p -c:a aac -b:a 128k "$1"
}
clip "$work/small.mp4" 1280x720 8 20M
clip "$work/large.mp4" 1920x1080 24 30M

# Two cards with the same files in the same order: only the names differ.
bytes=$(((small * $(stat -c %s "$work/small.mp4") + large * $(stat -c %s "$work/large.mp4")) / 1048576 + 96))
make_card() {  # IMAGE EXTENSION
  truncate -s "${bytes}M" "$1"
  mkfs.fat -F 32 -i 2468ace0 "$1" > /dev/null
  mmd -i "$1" ::/DCIM ::/DCIM/100CAM
  local names=() i
  for ((i = 1; i <= small + large; i++)); do
    local name
    name=$(printf 'CLIP%04d.%s' "$i" "$2")
    if ((i <= small)); then mcopy -i "$1" "$work/small.mp4" "::/DCIM/100CAM/$name"; else mcopy -i "$1" "$work/large.mp4" "::/DCIM/100CAM/$name"; fi
    names+=("::/DCIM/100CAM/$name")
  done
  mdel -i "$1" "${names[@]}"
}
make_card "$work/mp4.img" MP4
make_card "$work/bin.img" BIN
cat "$work/mp4.img" "$work/bin.img" > /dev/null  # hot cache

export XDG_DATA_HOME=$work/state
recover() {  # IMAGE OUT [OPTIONS...]
  local image=$1 out=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  "$zelvo" recover "$image" --to "$out" "$@" > "$out.log" 2> "$out.err" || { cat "$out.err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
copy=$(recover "$work/bin.img" "$work/out-copy")
sampled=$(recover "$work/mp4.img" "$work/out-sampled")
rm -rf "$work/out-copy" "$work/out-sampled"
full=$(recover "$work/mp4.img" "$work/out-full" --verify full)
intact=$(grep -c '\[intact\]' "$work/out-full.log" || true)
sampled_intact=$(grep -c '\[intact\]' "$work/out-sampled.log" || true)
files=$((small + large))
mib=$(((small * $(stat -c %s "$work/small.mp4") + large * $(stat -c %s "$work/large.mp4")) / 1048576))
printf 'card: %d clips, %d MiB (%d of 720p, %d of 1080p), %d cores\n' "$files" "$mib" "$small" "$large" "$(nproc)"
printf '%-28s %8s %8s %s\n' "run" "seconds" "ratio" "verdicts"
printf '%-28s %8.2f %8s\n' "copy only (.BIN names)" "$copy" "1.00"
printf '%-28s %8.2f %8.2f %s\n' "copy + sampled check" "$sampled" "$(echo "$sampled / $copy" | bc -l)" "$sampled_intact/$files intact"
printf '%-28s %8.2f %8.2f %s\n' "copy + --verify full" "$full" "$(echo "$full / $copy" | bc -l)" "$intact/$files intact"
