#!/usr/bin/env bash
# Recovering straight from a failing card, next to the peers, in one run on
# the same served file: a FAT32 card of deleted photos and clips served by
# tests/support/failing_medium.py with EIO at one place per row (the root
# folder, the first FAT, the boot sector, pages inside the files). For each
# row it prints how many of the deleted files come back byte-identical from
# zelvo recover --deep on the failing file itself, The Sleuth Kit
# (tsk_recover) and PhotoRec on the same file, and ddrescue followed by a
# zelvo scan of ddrescue's image; and the wall times.
# Needs root (FUSE), python3-fusepy, mtools, ImageMagick, sleuthkit, testdisk
# and gddrescue. Usage: bench/failing_card_peers.sh [BUILD_DIR] [PHOTOS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build}
photos=${2:-40}
zelvo="$build_dir/cli/zelvo"
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for FUSE" >&2; exit 1; }
for tool in mkfs.fat mcopy convert tsk_recover photorec ddrescue; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
/usr/bin/python3 -c 'import fusepy' 2>/dev/null || { echo "needs python3-fusepy" >&2; exit 2; }
export MTOOLS_SKIP_CHECK=1

work=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then
    fusermount -u -z "$work/mnt" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# The card: photos of several sizes in DCIM, and three clips of random bytes
# in the root, written and deleted.
card=$work/card.img
mkfs.fat -C -F 32 -n CARD "$card" $((96 * 1024)) >/dev/null
mmd -i "$card" ::/DCIM
mkdir "$work/originals"
for i in $(seq 1 "$photos"); do
  size=$((64 + (i * 37) % 900))
  convert -size "${size}x$((size * 3 / 4))" "plasma:fractal" -seed "$i" -quality 90 \
    "$work/originals/IMG_$(printf %04d "$i").JPG" 2>/dev/null
  mcopy -i "$card" "$work/originals/IMG_$(printf %04d "$i").JPG" ::/DCIM/
done
for i in 1 2 3; do
  head -c $((i * 700 * 1024)) /dev/urandom >"$work/originals/CLIP$i.BIN"
  mcopy -i "$card" "$work/originals/CLIP$i.BIN" ::/
done
mdel -i "$card" "::/DCIM/*.JPG" "::/CLIP*.BIN"

# Where the card's structures lie, and a data page of every tenth photo.
layout=$(/usr/bin/python3 - "$card" <<'EOF'
import struct, sys
d = open(sys.argv[1], "rb").read()
bps, spc = struct.unpack_from("<H", d, 11)[0], d[13]
reserved, fats = struct.unpack_from("<H", d, 14)[0], d[16]
fat_size, root = struct.unpack_from("<I", d, 36)[0], struct.unpack_from("<I", d, 44)[0]
data = (reserved + fats * fat_size) * bps
print(data + (root - 2) * bps * spc, reserved * bps, fat_size * bps)
EOF
)
read -r root_at fat_at fat_bytes <<<"$layout"
data_pages=$(/usr/bin/python3 - "$card" "$work/originals" <<'EOF'
import os, sys
d = open(sys.argv[1], "rb").read()
pages = []
for i, name in enumerate(sorted(os.listdir(sys.argv[2]))):
    if i % 10:
        continue
    head = open(os.path.join(sys.argv[2], name), "rb").read()[:512]
    at = d.find(head)
    if at >= 0:
        pages.append([at + 4096, 4096])
print(",".join(f"[{a},{n}]" for a, n in pages))
EOF
)

# Files under a folder that equal one of the originals.
identical() {
  /usr/bin/python3 - "$work/originals" "$1" <<'EOF'
import hashlib, os, sys
want = {hashlib.sha256(open(os.path.join(sys.argv[1], n), "rb").read()).hexdigest() for n in os.listdir(sys.argv[1])}
got = set()
for folder, _, names in os.walk(sys.argv[2]):
    for n in names:
        got.add(hashlib.sha256(open(os.path.join(folder, n), "rb").read()).hexdigest())
print(len(want & got))
EOF
}

serve() { # PLAN_JSON
  echo "$1" >"$work/plan.json"
  mkdir -p "$work/mnt"
  /usr/bin/python3 "$top/tests/support/failing_medium.py" "$card" "$work/mnt" "$work/plan.json" \
    >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do [ -e "$work/mnt/disk.img" ] && break; sleep 0.1; done
  [ -e "$work/mnt/disk.img" ] || { cat "$work/server.log" >&2; exit 1; }
}

timed() { # OUT_VAR COMMAND...
  local var=$1 start
  shift
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  printf -v "$var" "%.1f" "$(echo "$(date +%s.%N) - $start" | bc)"
}

total=$(ls "$work/originals" | wc -l)
echo "FAT32 card, $total deleted files ($photos photos, 3 clips); byte-identical files (seconds)"
printf "%-22s %16s %16s %16s %22s\n" "unreadable" "zelvo --deep" "tsk_recover" "photorec" "ddrescue + zelvo"
rows=("nothing|[]" "root folder|[[$root_at,4096]]" "first FAT|[[$fat_at,$fat_bytes]]"
      "boot sector|[[0,512]]" "pages in photos|[$data_pages]")
for row in "${rows[@]}"; do
  label=${row%%|*}
  bad=${row#*|}
  serve "{\"bad\": $bad, \"slow\": []}"
  medium=$work/mnt/disk.img
  out=$work/out-$RANDOM
  timed tz env XDG_DATA_HOME="$out/data" "$zelvo" recover "$medium" --deep --restart --to "$out/zelvo"
  timed tt tsk_recover "$medium" "$out/tsk"
  mkdir -p "$out/photorec"
  timed tp bash -c "cd '$out/photorec' && photorec /log /d '$out/photorec/recup' /cmd '$medium' \
    partition_none,options,paranoid,fileopt,everything,enable,search"
  timed td bash -c "ddrescue -q '$medium' '$out/dd.img' '$out/dd.map' && \
    XDG_DATA_HOME='$out/data-dd' '$zelvo' recover '$out/dd.img' --deep --restart --to '$out/dd'"
  printf "%-22s %10s (%4s) %10s (%4s) %10s (%4s) %16s (%4s)\n" "$label" \
    "$(identical "$out/zelvo")" "$tz" "$(identical "$out/tsk")" "$tt" \
    "$(identical "$out/photorec")" "$tp" "$(identical "$out/dd")" "$td"
  stop_server
  rm -rf "$out"
done
