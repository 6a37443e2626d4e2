#!/usr/bin/env bash
# Builds the demo medium: a FAT32 image with a few media files, some of them
# deleted afterwards. Usage: make-demo-image.sh OUTPUT.img
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$out"
mkfs.fat -C -F 32 -n ZELVODEMO "$out" 65536 >/dev/null
export MTOOLS_SKIP_CHECK=1
head -c 300000 /dev/urandom > "$work/holiday.mp4"
printf 'A short note that was deleted.\n' > "$work/notes.txt"
head -c 120000 /dev/urandom > "$work/song.mp3"
mmd -i "$out" ::/Videos
mcopy -i "$out" "$work/holiday.mp4" ::/Videos/holiday.mp4
mcopy -i "$out" "$work/song.mp3" ::/song.mp3
mcopy -i "$out" "$work/notes.txt" ::/notes.txt
mdel -i "$out" ::/Videos/holiday.mp4 ::/notes.txt
