#!/usr/bin/env bash
# Deep recovery next to its open-source peers on the same images, in the same
# run: a quick-formatted FAT32 volume, a reformatted NTFS volume (needs root
# for the ntfs-3g mount) and a raw image of media files with no file system.
# For each image and tool it prints the deleted files expected, those
# recovered byte-identical, damaged (a recovered file that starts like an
# original but differs), missing, spurious outputs (matching no original),
# and how many intact files came back under their original name.
# Usage: bench/compare_deep_peers.sh [BUILD_DIR] [SAMPLES_PER_KIND]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
count=${2:-3}
zelvo=$build/cli/zelvo
media="python3 $top/bench/deep_media.py"
work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  rm -rf "$work"
}
trap cleanup EXIT

$media samples "$work/files" "$count"

# Where each file goes on the card: photos, videos and music in folders.
folder_of() {
  case "$1" in
    *.jpg|*.png|*.gif|*.bmp) echo DCIM/100MEDIA ;;
    *.mp3|*.wav) echo Music ;;
    *) echo Videos/Family ;;
  esac
}

images=()

# A FAT32 card filled and then quick-formatted.
fat=$work/fat32-formatted.img
truncate -s 128M "$fat"
mkfs.fat -F 32 -i 1234abcd "$fat" > /dev/null
for dir in DCIM DCIM/100MEDIA Music Videos Videos/Family; do mmd -i "$fat" "::/$dir"; done
mkdir -p "$work/expected/fat32-formatted"
for file in "$work"/files/*; do
  name=$(basename "$file")
  mcopy -i "$fat" "$file" "::/$(folder_of "$name")/$name"
  cp "$file" "$work/expected/fat32-formatted/"
done
mkfs.fat -F 32 -i 5678abcd "$fat" > /dev/null
images+=("$fat")

# An NTFS volume filled through ntfs-3g and then reformatted.
if [ "$(id -u)" = 0 ] && command -v ntfs-3g > /dev/null && [ -e /dev/fuse ]; then
  ntfs=$work/ntfs-reformatted.img
  truncate -s 128M "$ntfs"
  mkntfs -Q -F -q "$ntfs"
  mkdir -p "$work/mnt" "$work/expected/ntfs-reformatted"
  ntfs-3g "$ntfs" "$work/mnt"
  for file in "$work"/files/*; do
    name=$(basename "$file")
    mkdir -p "$work/mnt/$(folder_of "$name")"
    cp "$file" "$work/mnt/$(folder_of "$name")/$name"
    cp "$file" "$work/expected/ntfs-reformatted/"
  done
  umount "$work/mnt"
  mkntfs -Q -F -q "$ntfs"
  images+=("$ntfs")
else
  echo "(reformatted NTFS skipped: needs root, ntfs-3g and /dev/fuse)" >&2
fi

# Media files at sector offsets with random bytes between them.
raw=$work/raw-media.img
$media raw "$raw" "$work/files"
mkdir -p "$work/expected/raw-media"
cp "$work"/files/* "$work/expected/raw-media/"
images+=("$raw")

run_tool() {
  local tool=$1 image=$2 out=$3
  case "$tool" in
    zelvo)
      XDG_DATA_HOME="$work/data-$(basename "$image")" "$zelvo" recover "$image" --to "$out" --deep --restart \
        > /dev/null 2>&1 || true ;;
    photorec)
      mkdir -p "$out"
      (cd "$out" && photorec /log /d "$out/recup" /cmd "$image" \
        partition_none,options,paranoid,fileopt,everything,enable,search > /dev/null 2>&1) || true ;;
    foremost)
      foremost -Q -t all -i "$image" -o "$out" > /dev/null 2>&1 || true
      rm -f "$out/audit.txt" ;;
    tsk_recover)
      mkdir -p "$out"
      tsk_recover -e "$image" "$out" > /dev/null 2>&1 || true ;;
  esac
  rm -f "$out/photorec.log"
  find "$out" -name report.xml -delete 2> /dev/null || true
}

for image in "${images[@]}"; do
  label=$(basename "$image" .img)
  echo
  echo "== $label ($(( $(stat -c %s "$image") >> 20 )) MiB)"
  printf '%-12s %9s %7s %8s %8s %9s %6s %8s\n' tool expected intact damaged missing spurious named seconds
  for tool in zelvo photorec foremost tsk_recover; do
    out=$work/out/$label/$tool
    start=$(date +%s.%N)
    run_tool "$tool" "$image" "$out"
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    read -r expected intact damaged missing spurious named < <($media score "$work/expected/$label" "$out")
    printf '%-12s %9s %7s %8s %8s %9s %6s %8s\n' "$tool" "$expected" "$intact" "$damaged" "$missing" "$spurious" \
      "$named" "$seconds"
  done
done
