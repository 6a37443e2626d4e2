#!/usr/bin/env bash
# Deep-scan throughput on a media-heavy raw image (default 2 GiB) with a hot
# page cache, next to `cat IMAGE > /dev/null`, PhotoRec and foremost on the
# same file in the same run; then peak memory of the deep scan as the medium
# grows (quarter, half and whole of the image).
# Usage: bench/deep_scan_bench.sh [BUILD_DIR] [MIB] [WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
mib=${2:-2048}
zelvo=$build/cli/zelvo
media="python3 $top/bench/deep_media.py"
work=${3:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

$media samples "$work/files" 4
image=$work/media.img
$media raw "$image" "$work/files" "$mib"
bytes=$(stat -c %s "$image")

# Runs a command under /usr/bin/time; prints "seconds peak_KiB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2>&1 || true
  cat "$work/time"
}

rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", (s > 0 ? b / s / 1048576 : 0) }'; }

cat "$image" > /dev/null
cat "$image" > /dev/null
echo "image: $((bytes >> 20)) MiB of media files at sector offsets with random bytes between"
printf '%-28s %9s %9s %10s %9s\n' run seconds MB/s peak_MiB vs_cat
read -r cat_s cat_k < <(measure sh -c "cat '$image' > /dev/null")
cat_rate=$(rate "$cat_s")
row() {
  local name=$1 seconds=$2 kib=$3
  local r
  r=$(rate "$seconds")
  printf '%-28s %9s %9s %10s %9s\n' "$name" "$seconds" "$r" "$((kib / 1024))" \
    "$(awk -v a="$r" -v b="$cat_rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
}
row "cat > /dev/null" "$cat_s" "$cat_k"

read -r s k < <(measure "$build/bench/deep_sweep_bench" "$image")
row "zelvo deep scan (no listing)" "$s" "$k"
zelvo_scan_s=$s
read -r s k < <(XDG_DATA_HOME="$work/data1" measure "$zelvo" scan "$image" --deep --restart)
row "zelvo scan --deep (+listing)" "$s" "$k"
read -r s k < <(XDG_DATA_HOME="$work/data2" measure "$zelvo" recover "$image" --to "$work/out-zelvo" --deep --restart)
row "zelvo recover --deep (all)" "$s" "$k"
rm -rf "$work/out-zelvo"
cat "$image" > /dev/null
mkdir -p "$work/out-photorec"
read -r s k < <(cd "$work" && measure photorec /log /d "$work/out-photorec/recup" /cmd "$image" \
  partition_none,options,paranoid,fileopt,everything,enable,search)
row "photorec (recovers all)" "$s" "$k"
photorec_s=$s
rm -rf "$work"/out-photorec*
cat "$image" > /dev/null
read -r s k < <(measure foremost -Q -w -t all -i "$image" -o "$work/out-foremost-w")
row "foremost -w (audit only)" "$s" "$k"
read -r s k < <(measure foremost -Q -t all -i "$image" -o "$work/out-foremost")
row "foremost (recovers all)" "$s" "$k"
foremost_s=$s
rm -rf "$work"/out-foremost*
awk -v z="$zelvo_scan_s" -v p="$photorec_s" -v f="$foremost_s" \
  'BEGIN { printf "speed-up of the zelvo deep scan: %.1fx PhotoRec, %.1fx foremost\n", p / z, f / z }'

echo
echo "the sweep alone (deep_sweep_bench: no listing) and the whole command as the medium grows"
printf '%-8s %9s %9s %9s %14s %16s\n' MiB seconds MB/s files sweep_peak_MiB command_peak_MiB
for part in 4 2 1; do
  size=$((bytes / part / 512 * 512))
  piece=$work/piece.img
  head -c "$size" "$image" > "$piece"
  cat "$piece" > /dev/null
  read -r s r files kib < <("$build/bench/deep_sweep_bench" "$piece")
  read -r _ k < <(XDG_DATA_HOME="$work/data-$part" measure "$zelvo" scan "$piece" --deep --restart)
  printf '%-8s %9s %9s %9s %14s %16s\n' "$((size >> 20))" "$s" "$r" "$files" "$((kib / 1024))" "$((k / 1024))"
  rm -f "$piece"
done
