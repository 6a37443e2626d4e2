#!/usr/bin/env bash
# The Windows build under wine: cross-builds the engines, the scan session,
# zelvo.exe and the Windows test program with mingw-w64, runs the test
# program, then compares zelvo.exe with the Linux zelvo on FAT, NTFS and
# exFAT images made here: the same scan records (quick and deep) and
# byte-identical recovered files, inside the destination, with names
# Windows can hold.
#   scripts/windows-tests.sh [LINUX_BUILD_DIR]   (default build/)
# WIN_BUILD_DIR sets the cross build folder (default LINUX_BUILD_DIR-win).
# Skipped, with a message, only when wine cannot run a program here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(cd "${1:-$top/build}" && pwd)
win_build=${WIN_BUILD_DIR:-$linux_build-win}
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEPREFIX=$win_build/wineprefix WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -x "$wine" ]; then
  echo "== Windows build: SKIPPED, $wine is not installed (Debian package wine64)"
  exit 0
fi

echo "== Windows build (mingw-w64) in $win_build"
cmake -S "$top" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELVO_GUI=OFF -DZELVO_BENCH=OFF >/dev/null
cmake --build "$win_build" --parallel "$(nproc)" --target zelvo windows_tests
exe=$win_build/cli/zelvo.exe

mkdir -p "$WINEPREFIX"
if ! "$wine" "$win_build/tests/windows/windows_tests.exe" --gtest_list_tests >/dev/null 2>&1; then
  if ! "$wine" cmd /c exit >/dev/null 2>&1; then
    echo "== Windows tests: SKIPPED, wine cannot run programs on this machine"
    exit 0
  fi
fi

echo "== Windows test program under wine"
"$wine" "$win_build/tests/windows/windows_tests.exe" --gtest_brief=1

# ---------------------------------------------------------------- comparison
work=$(mktemp -d)
loops=()
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data MTOOLS_SKIP_CHECK=1
zelvo=$linux_build/cli/zelvo

# Real encoder output: a short video and a photo.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -pix_fmt yuv420p "$work/clip.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x480 -frames:v 1 "$work/photo.jpg"
head -c 300000 /dev/urandom > "$work/noise.bin"

images=()
# FAT32 without mounting (mtools).
mkfs.fat -F 32 -C "$work/fat32.img" 65536 >/dev/null
mmd -i "$work/fat32.img" ::/DCIM
mcopy -i "$work/fat32.img" "$work/clip.mp4" ::/DCIM/clip.mp4
mcopy -i "$work/fat32.img" "$work/photo.jpg" ::/DCIM/photo.jpg
mcopy -i "$work/fat32.img" "$work/noise.bin" ::/keep.bin
mdel -i "$work/fat32.img" ::/DCIM/clip.mp4 ::/DCIM/photo.jpg
images+=("$work/fat32.img")

# Copies files onto a FUSE-mounted image, then deletes them ($1 image, $2 mount command...).
fill_mounted() {
  local image=$1 dir=$2
  mkdir -p "$dir/DCIM"
  cp "$work/clip.mp4" "$work/photo.jpg" "$dir/DCIM/"
  cp "$work/photo.jpg" "$dir/DCIM/CON.jpg"  # a device name on Windows
  cp "$work/noise.bin" "$dir/keep.bin"
  sync
  rm "$dir/DCIM/clip.mp4" "$dir/DCIM/photo.jpg" "$dir/DCIM/CON.jpg"
  sync
}
if [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ]; then
  truncate -s 64M "$work/ntfs.img"
  mkntfs -Q -F "$work/ntfs.img" >/dev/null 2>&1
  mkdir -p "$work/mnt-ntfs"
  if ntfs-3g "$work/ntfs.img" "$work/mnt-ntfs" 2>/dev/null; then
    mounts+=("$work/mnt-ntfs")
    fill_mounted "$work/ntfs.img" "$work/mnt-ntfs"
    fusermount -u "$work/mnt-ntfs"; mounts=()
    images+=("$work/ntfs.img")
  else
    echo "   NTFS image: ntfs-3g cannot mount here, NTFS compared on the crafted image only"
  fi
  truncate -s 64M "$work/exfat.img"
  mkfs.exfat "$work/exfat.img" >/dev/null
  loop=$(losetup -f --show "$work/exfat.img")
  loops+=("$loop")
  mkdir -p "$work/mnt-exfat"
  if mount.exfat-fuse "$loop" "$work/mnt-exfat" >/dev/null 2>&1; then
    mounts+=("$work/mnt-exfat")
    fill_mounted "$work/exfat.img" "$work/mnt-exfat"
    fusermount -u "$work/mnt-exfat"; mounts=()
    images+=("$work/exfat.img")
  else
    echo "   exFAT image: exfat-fuse cannot mount here, exFAT compared on the crafted image only"
  fi
  losetup -d "$loop"; loops=()
else
  echo "   NTFS and exFAT filled images need root and FUSE: compared on the crafted images only"
fi
# The hostile images: crafted names and records on real FAT, NTFS and exFAT volumes.
python3 "$top/tests/adversarial/make_adversarial.py" "$work/hostile" \
  fat-hostile-names fat-traversal-names ntfs-hostile-records exfat-hostile
for image in "$work"/hostile/*.img; do images+=("$image"); done

winpath() { echo "Z:${1//\//\\}"; }
# Windows-safe: no reserved character, no trailing dot or space, no device name.
check_windows_names() {
  find "$1" -mindepth 1 -printf '%f\n' | python3 -c '
import re, sys
bad = [n for n in sys.stdin.read().split("\n") if n and (re.search(r"[<>:\"\\\\|?*\x00-\x1f]", n)
       or n[-1] in ". " or re.fullmatch(r"(?i)(con|prn|aux|nul|com[1-9]|lpt[1-9]) *(\..*)?", n))]
print("\n".join(bad)); sys.exit(1 if bad else 0)'
}
# The recovered files as "bytes-hash size" lines, names left out (they differ
# where Windows reserves a name), and with names where both keep them.
file_list() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
  printf '%s %s\n' "$(sha256sum < "$f" | cut -c1-64)" "${2:+$f}"; done | LC_ALL=C sort); }

# The names the Linux build gives, as Windows must clean them.
windows_names() {
  python3 -c '
import re, sys
def clean(n):
    n = re.sub(r"[<>:\"\\|?*\x00-\x1f]", "_", n)
    stripped = n.rstrip(". ")
    n = stripped + "_" * (len(n) - len(stripped))
    if re.fullmatch(r"(?i)(con|prn|aux|nul|com[1-9]|lpt[1-9]) *", n.split(".")[0]):
        n = "_" + n
    return n
for line in sys.stdin.read().splitlines():
    digest, _, path = line.partition(" ")
    print(digest + " " + "/".join(clean(p) for p in path.split("/")) if path else line)' | LC_ALL=C sort
}
failures=0
fail() { echo "   FAIL: $*"; failures=$((failures + 1)); }
for image in "${images[@]}"; do
  name=$(basename "$image" .img)
  # A finished deep scan keeps its place: --resume lists it again from its logs.
  for mode in quick deep resume; do
    flags=(--json)
    [ "$mode" = deep ] && flags+=(--deep --restart)
    [ "$mode" = resume ] && flags+=(--deep --resume)
    "$zelvo" scan "$image" "${flags[@]}" > "$work/$name-$mode-linux.json" 2> "$work/$name-$mode-linux.txt" || true
    "$wine" "$exe" scan "$(winpath "$image")" "${flags[@]}" 2> "$work/$name-$mode-win.txt" |
      tr -d '\r' > "$work/$name-$mode-win.json" || true
    if [ "$mode" = resume ] && ! grep -Eq "resuming|loading the results of the completed deep scan" "$work/$name-$mode-win.txt"; then
      fail "$name: zelvo.exe did not resume the saved deep scan"
    fi
    if ! cmp -s "$work/$name-$mode-linux.json" "$work/$name-$mode-win.json"; then
      fail "$name: $mode scan records differ"
      diff "$work/$name-$mode-linux.json" "$work/$name-$mode-win.json" | head -5 || true
    fi
  done
  mkdir -p "$work/out-linux-$name" "$work/out-win-$name"
  "$zelvo" recover "$image" --to "$work/out-linux-$name" >/dev/null 2>&1 || true
  "$wine" "$exe" recover "$(winpath "$image")" --to "$(winpath "$work/out-win-$name")" >/dev/null 2>&1 || true
  case "$name" in
    *hostile*|*traversal*) names= ;;  # cleaned differently on Windows
    *) names=1 ;;
  esac
  file_list "$work/out-linux-$name" "$names" | windows_names > "$work/$name-files-linux.txt"
  file_list "$work/out-win-$name" "$names" > "$work/$name-files-win.txt"
  if ! cmp -s "$work/$name-files-linux.txt" "$work/$name-files-win.txt"; then
    fail "$name: recovered files differ"
    diff "$work/$name-files-linux.txt" "$work/$name-files-win.txt" | head -5 || true
  fi
  [ -n "$(ls -A "$work/out-win-$name")" ] || fail "$name: nothing recovered on Windows"
  # The filled images give back the encoder's bytes.
  case "$name" in fat32|ntfs|exfat)
    for original in clip.mp4 photo.jpg; do
      same=$(find "$work/out-win-$name" -type f -exec cmp -s "$work/$original" {} \; -print)
      [ -n "$same" ] || fail "$name: $original not recovered byte for byte"
    done ;;
  esac
  case "$name" in ntfs|exfat)
    [ -f "$work/out-win-$name/photo/_CON.jpg" ] || fail "$name: CON.jpg not recovered as _CON.jpg" ;;
  esac
  if ! bad=$(check_windows_names "$work/out-win-$name"); then fail "$name: names Windows cannot hold: $bad"; fi
  # Nothing outside the destination: the work folder holds only what the script made.
  records=$(wc -l < "$work/$name-quick-linux.json"); deep=$(wc -l < "$work/$name-deep-linux.json")
  resumed=$(wc -l < "$work/$name-resume-linux.json")
  files=$(find "$work/out-win-$name" -type f | wc -l)
  [ "$records" -gt 0 ] || fail "$name: the Linux scan found nothing to compare"
  echo "   $name: $records quick, $deep deep and $resumed resumed records, $files recovered files alike"
done
stray=$(find "$work" -mindepth 1 -maxdepth 1 ! -name 'out-*' ! -name '*.json' ! -name '*.txt' ! -name '*.img' ! -name hostile \
        ! -name data ! -name 'mnt-*' ! -name clip.mp4 ! -name photo.jpg ! -name noise.bin)
[ -z "$stray" ] || fail "files outside the destinations: $stray"
[ "$failures" -eq 0 ] || { echo "== Windows comparison: $failures failures"; exit 1; }
echo "== Windows comparison: zelvo.exe and zelvo agree on ${#images[@]} images"
