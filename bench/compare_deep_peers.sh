#!/usr/bin/env bash
# Deep recovery next to its open-source peers on the same images, in the same
# run:
#   fat32-formatted     a FAT32 card of media in folders, quick-formatted
#   ntfs-reformatted    the same on NTFS, reformatted with mkntfs -Q
#   raw-media           media files with random bytes between, no file system
#   raw-today           the same with what phones and cameras write today
#                       (HEVC, WebM, M2TS, HEIC/AVIF/WebP, raw files, FLAC, Ogg,
#                       Opus, AIFF, AAC, M4A)
#   ntfs-fragmented     an NTFS volume filled with 32 KiB files, every other
#                       one deleted, media (small and of 1-2 MiB) and other
#                       files (.txt, random .bin, .docx) written into the
#                       holes, so that most are split, and then deleted
#   ntfs-reformatted-fragmented
#                       the same volume before the deletion, reformatted
#                       with mkntfs -Q instead
#   fat32-fragmented    a FAT32 volume (not formatted) with the same files
#                       written into the holes between live 32 KiB files and
#                       deleted: the files in folders that stay, the
#                       documents with their whole folder
#   fat32-formatted-fragmented
#                       the same volume before the deletion, quick-formatted
#                       instead
# The NTFS images need root for the ntfs-3g mount. The files expected are the
# originals deleted (or formatted away). The 32 KiB fillers are scenery: not
# expected, and a recovered copy of one (live, or deleted and not yet
# overwritten) is not counted as spurious; what a tool restores for a deleted
# filler whose clusters the files took is.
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
$media large "$work/large"
$media others "$work/others" "$count"
mkdir -p "$work/mixed"
cp "$work"/files/* "$work"/large/* "$work"/others/* "$work/mixed/"

# Where each file goes on the card: photos, videos and music in folders,
# everything else in a folder of documents.
folder_of() {
  case "$1" in
    *.jpg|*.png|*.gif|*.bmp) echo DCIM/100MEDIA ;;
    *.mp3|*.wav) echo Music ;;
    *.txt|*.bin|*.docx) echo Documents ;;
    *) echo Videos/Family ;;
  esac
}
can_mount_ntfs() {
  [ "$(id -u)" = 0 ] && command -v ntfs-3g > /dev/null && [ -e /dev/fuse ]
}
# ntfs-3g in the foreground, so that unmounting waits for its last write.
mount_ntfs() {
  mkdir -p "$work/mnt"
  ntfs-3g -o no_detach "$1" "$work/mnt" > /dev/null 2>&1 &
  ntfs_pid=$!
  for _ in $(seq 100); do mountpoint -q "$work/mnt" && return; sleep 0.05; done
  echo "ntfs-3g did not mount $1" >&2
  exit 1
}
unmount_ntfs() {
  umount "$work/mnt"
  wait "$ntfs_pid"
}
# Copies the files of DIR into their folders on the mounted volume, and to
# the files expected back from image LABEL.
put_on_ntfs() {
  local dir=$1 label=$2 file name
  mkdir -p "$work/expected/$label"
  for file in "$dir"/*; do
    name=$(basename "$file")
    mkdir -p "$work/mnt/$(folder_of "$name")"
    cp "$file" "$work/mnt/$(folder_of "$name")/$name"
    cp "$file" "$work/expected/$label/"
  done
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
if can_mount_ntfs; then
  ntfs=$work/ntfs-reformatted.img
  truncate -s 128M "$ntfs"
  mkntfs -Q -F -q "$ntfs" 2> /dev/null
  mount_ntfs "$ntfs"
  put_on_ntfs "$work/files" ntfs-reformatted
  unmount_ntfs
  mkntfs -Q -F -q "$ntfs" 2> /dev/null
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

# What phones and cameras write today, the same way.
$media today "$work/today" "$count"
today=$work/raw-today.img
$media raw "$today" "$work/today"
mkdir -p "$work/expected/raw-today"
cp "$work"/today/* "$work/expected/raw-today/"
images+=("$today")

# An NTFS volume whose files were written into the holes between live
# fillers: with "delete" they are then deleted, else the volume is reformatted.
fragmented_ntfs() {
  local image=$1 how=$2 label
  label=$(basename "$image" .img)
  truncate -s 64M "$image"
  mkntfs -Q -F -q "$image" 2> /dev/null
  mount_ntfs "$image"
  $media fill "$work/mnt" 32 "$work/fillers/$label"
  put_on_ntfs "$work/mixed" "$label"
  if [ "$how" = delete ]; then
    for file in "$work"/mixed/*; do
      name=$(basename "$file")
      [ "$(folder_of "$name")" = Documents ] || rm "$work/mnt/$(folder_of "$name")/$name"
    done
    rm -r "$work/mnt/Documents"
  fi
  unmount_ntfs
  [ "$how" = delete ] || mkntfs -Q -F -q "$image" 2> /dev/null
  images+=("$image")
}
if can_mount_ntfs; then
  fragmented_ntfs "$work/ntfs-fragmented.img" delete
  fragmented_ntfs "$work/ntfs-reformatted-fragmented.img" reformat
else
  echo "(fragmented NTFS skipped: needs root, ntfs-3g and /dev/fuse)" >&2
fi

# A FAT32 volume of 1200 fillers of 32 KiB, every other one deleted, and the
# files written into the holes (mtools fills the first free clusters once the
# volume's next-free hint is forgotten): with "delete" they are then deleted,
# else the volume is quick-formatted.
fragmented_fat() {
  local image=$1 how=$2 label
  label=$(basename "$image" .img)
  truncate -s 128M "$image"
  mkfs.fat -F 32 -i 9abc1234 "$image" > /dev/null
  mkdir -p "$work/fillers/$label" "$work/expected/$label"
  python3 -c '
import random, sys
rng = random.Random(4)
for i in range(1200):
    open("%s/F%04d.DAT" % (sys.argv[1], i), "wb").write(rng.randbytes(32768))' "$work/fillers/$label"
  mmd -i "$image" ::/FILL
  mcopy -i "$image" "$work/fillers/$label"/* ::/FILL/
  mdel -i "$image" $(for i in $(seq 1 2 1199); do printf '::/FILL/F%04d.DAT ' "$i"; done)
  for dir in DCIM DCIM/100MEDIA Music Videos Videos/Family Documents; do
    $media fat-forget-hint "$image"
    mmd -i "$image" "::/$dir"
  done
  for file in "$work"/mixed/*; do
    name=$(basename "$file")
    $media fat-forget-hint "$image"
    mcopy -i "$image" "$file" "::/$(folder_of "$name")/$name"
    cp "$file" "$work/expected/$label/"
  done
  if [ "$how" = delete ]; then
    for file in "$work"/mixed/*; do
      name=$(basename "$file")
      [ "$(folder_of "$name")" = Documents ] || mdel -i "$image" "::/$(folder_of "$name")/$name"
    done
    mdeltree -i "$image" ::/Documents
  else
    mkfs.fat -F 32 -i 5678abcd "$image" > /dev/null
  fi
  images+=("$image")
}
fragmented_fat "$work/fat32-fragmented.img" delete
fragmented_fat "$work/fat32-formatted-fragmented.img" format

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
    read -r expected intact damaged missing spurious named < <($media score "$work/expected/$label" "$out" "$work/fillers/$label")
    printf '%-12s %9s %7s %8s %8s %9s %6s %8s\n' "$tool" "$expected" "$intact" "$damaged" "$missing" "$spurious" \
      "$named" "$seconds"
  done
done
