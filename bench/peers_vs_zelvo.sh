#!/usr/bin/env bash
# zelvo beside its peers on the work users wait for, one run each, hot
# cache, as ratios (peer seconds / zelvo seconds: at least 1 means zelvo is
# no slower):
#   image     `zelvo image` of a healthy 1 GiB image file next to
#             `dd bs=1M conv=fsync` and `ddrescue` (gddrescue)
#   quick     quick recovery of 20,000 and 100,000 deleted FAT32 files
#             (bench/fat_many_files.py) next to `tsk_recover` (sleuthkit)
#   deep      `zelvo recover --deep` of a 2 GiB quick-formatted camera card
#             (JPEG photos and H.264 clips in DCIM) next to PhotoRec (testdisk)
# The peers come from Debian's packages; a missing one is installed here.
# Usage: bench/peers_vs_zelvo.sh [BUILD_DIR] [image|quick|deep ...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
[ $# -gt 0 ] || set -- image quick deep
zelvo=$build/cli/zelvo
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
need() {  # TOOL PACKAGE
  command -v "$1" > /dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" > /dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/state

seconds() {  # COMMAND... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
row() {  # LABEL ZELVO_S PEER PEER_S
  printf '  %-34s zelvo %7.2f s   %-22s %7.2f s   ratio %5.2f\n' "$1" "$2" "$3" "$4" "$(echo "$4 / $2" | bc -l)"
}

for what in "$@"; do
  case "$what" in
    image)
      need ddrescue gddrescue
      head -c $((1 << 30)) /dev/urandom > "$work/source.img"
      cat "$work/source.img" > /dev/null
      echo "image: 1 GiB of random bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
      z=$(seconds "$zelvo" image "$work/source.img" --out "$work/zelvo.img")
      cmp -s "$work/source.img" "$work/zelvo.img" || echo "  zelvo's image differs from the source" >&2
      rm -f "$work/zelvo.img" "$work/zelvo.img.map"
      d=$(seconds dd if="$work/source.img" of="$work/dd.img" bs=1M conv=fsync)
      rm -f "$work/dd.img"
      r=$(seconds ddrescue -q "$work/source.img" "$work/ddrescue.img" "$work/ddrescue.map")
      rm -f "$work/ddrescue.img" "$work/ddrescue.map" "$work/source.img"
      row "zelvo image" "$z" "dd bs=1M conv=fsync" "$d"
      row "zelvo image" "$z" "ddrescue" "$r"
      ;;
    quick)
      need tsk_recover sleuthkit
      for count in 20000 100000; do
        python3 "$top/bench/fat_many_files.py" "$work/fat.img" "$count"
        cat "$work/fat.img" > /dev/null
        z=$(seconds "$zelvo" recover "$work/fat.img" --to "$work/out-zelvo")
        zn=$(find "$work/out-zelvo" -type f | wc -l)
        mkdir -p "$work/out-tsk"
        t=$(seconds tsk_recover "$work/fat.img" "$work/out-tsk")
        tn=$(find "$work/out-tsk" -type f | wc -l)
        rm -rf "$work/out-zelvo" "$work/out-tsk" "$work/fat.img"
        row "quick recover, $count files" "$z" "tsk_recover" "$t"
        echo "    files written: zelvo $zn, tsk_recover $tn"
      done
      ;;
    deep)
      need photorec testdisk
      card=$work/card.img
      truncate -s 2G "$card"
      mkfs.fat -F 32 -s 16 -i 1a2b3c4d "$card" > /dev/null
      mmd -i "$card" ::/DCIM ::/DCIM/100CAM
      mkdir -p "$work/media"
      for i in $(seq 1 100); do
        convert -seed "$i" -size 1600x1200 plasma:fractal -quality 90 "$work/media/IMG_$(printf %04d "$i").JPG"
      done
      ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=8,noise=alls=24:allf=t" \
        -f lavfi -i "sine=frequency=440:duration=8" -c:v libx264 -preset veryfast -b:v 20M -g 30 \
        -pix_fmt yuv420p -c:a aac -b:a 128k "$work/clip.mp4"
      mcopy -i "$card" "$work"/media/*.JPG ::/DCIM/100CAM/
      clips=$(((1600 << 20) / $(stat -c %s "$work/clip.mp4")))
      for i in $(seq 1 "$clips"); do mcopy -i "$card" "$work/clip.mp4" "::/DCIM/100CAM/MVI_$(printf %04d "$i").MP4"; done
      mkfs.fat -F 32 -s 16 -i 1a2b3c4d "$card" > /dev/null  # the quick format
      cat "$card" > /dev/null
      echo "deep: 2 GiB FAT32 card, 100 photos and $clips clips, quick-formatted; load $(cut -d' ' -f1-3 /proc/loadavg)"
      z=$(seconds "$zelvo" recover "$card" --to "$work/out-zelvo" --deep --restart)
      zn=$(find "$work/out-zelvo" -type f | wc -l)
      mkdir -p "$work/out-photorec"
      p=$(seconds sh -c "cd '$work/out-photorec' && photorec /log /d '$work/out-photorec/recup' /cmd '$card' partition_none,options,paranoid,fileopt,everything,enable,search")
      pn=$(find "$work/out-photorec" -type f -name 'f*' | wc -l)
      row "recover --deep, camera card" "$z" "PhotoRec" "$p"
      echo "    files written: zelvo $zn, PhotoRec $pn"
      ;;
    *) echo "unknown benchmark $what" >&2; exit 2 ;;
  esac
done
