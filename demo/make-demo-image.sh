#!/usr/bin/env bash
# Builds the demo medium: a FAT32 image holding a few real media files
# (a video, a song, photos, a note), most of them deleted afterwards — one
# folder of them as a whole tree. Usage: make-demo-image.sh OUTPUT.img
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$out"
mkfs.fat -C -F 32 -s 1 -n ZELVODEMO -i 5A17DE30 "$out" 65536 >/dev/null
export MTOOLS_SKIP_CHECK=1

quiet=(-hide_banner -loglevel error -y)
video_codec=(-c:v libx264 -pix_fmt yuv420p)
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264 || video_codec=(-c:v mpeg4)
ffmpeg "${quiet[@]}" -f lavfi -i testsrc=duration=3:size=320x240:rate=15 \
  -f lavfi -i sine=frequency=660:duration=3 "${video_codec[@]}" -c:a aac -shortest "$work/holiday.mp4"
ffmpeg "${quiet[@]}" -f lavfi -i testsrc2=duration=2:size=160x120:rate=10 "${video_codec[@]}" "$work/clip.mov"
ffmpeg "${quiet[@]}" -f lavfi -i sine=frequency=440:duration=4 -c:a libmp3lame -q:a 6 "$work/song.mp3"
convert -seed 7 -size 320x240 plasma:fractal -quality 85 "$work/IMG_0001.JPG"
convert -seed 8 -size 240x180 plasma:fractal -quality 85 "$work/beach photo.jpg"
convert -size 200x100 gradient:blue-yellow "$work/sunset.png"
printf 'A short note that was deleted.\n' > "$work/notes.txt"

mmd -i "$out" ::/Videos ::/DCIM ::/DCIM/100CAM ::/Trip
mcopy -i "$out" "$work/holiday.mp4" ::/Videos/holiday.mp4
mcopy -i "$out" "$work/clip.mov" ::/Videos/clip.mov
mcopy -i "$out" "$work/IMG_0001.JPG" ::/DCIM/100CAM/IMG_0001.JPG
mcopy -i "$out" "$work/sunset.png" ::/DCIM/100CAM/sunset.png
mcopy -i "$out" "$work/song.mp3" ::/Trip/song.mp3
mcopy -i "$out" "$work/beach photo.jpg" "::/Trip/beach photo.jpg"
mcopy -i "$out" "$work/notes.txt" ::/notes.txt

# Kept: clip.mov and sunset.png. Lost: everything else.
mdel -i "$out" ::/Videos/holiday.mp4 ::/DCIM/100CAM/IMG_0001.JPG ::/notes.txt
mdeltree -i "$out" ::/Trip
