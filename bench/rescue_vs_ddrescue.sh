#!/usr/bin/env bash
# Imaging a failing medium with `zelvo image` next to GNU ddrescue, in the
# same run, on the same source: a FUSE file (tests/support/failing_medium.py)
# whose reads of scattered ranges fail with EIO and of one range are slow,
# read as a file and through a loop device. Prints, per tool and source, the
# wall time to a complete map, the bytes rescued and whether the bad areas of
# the map are exactly the injected ones, and the time ratios.
# Needs root (FUSE, loop devices), python3-fusepy and gddrescue.
# Times are medians of RUNS runs (the machine may be busy).
# Usage: bench/rescue_vs_ddrescue.sh [MIB] [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-64}
build_dir=${2:-$top/build}
runs=${3:-3}
zelvo="$build_dir/cli/zelvo"
[ -x "$zelvo" ] || { echo "build zelvo first ($zelvo)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for FUSE and loop devices" >&2; exit 1; }
command -v ddrescue >/dev/null || { echo "needs ddrescue (gddrescue)" >&2; exit 2; }
/usr/bin/python3 -c 'import fusepy' 2>/dev/null || { echo "needs python3-fusepy" >&2; exit 2; }

work=$(mktemp -d)
server=""
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  if [ -n "$server" ]; then
    fusermount -u -z "$work/mnt" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The medium: random bytes; 40 bad ranges of 1-64 sectors spread over it,
# one bad MiB, and one slow 64 KiB range (0.3 s a read).
head -c $((mib << 20)) /dev/urandom >"$work/source.bin"
/usr/bin/python3 - "$mib" >"$work/plan.json" <<'EOF'
import json, random, sys
size = int(sys.argv[1]) << 20
rng = random.Random(7)
bad = []
for i in range(40):
    start = rng.randrange(0, size // 512 - 64) * 512
    bad.append([start, rng.randint(1, 64) * 512])
bad.append([size // 2, 1 << 20])
bad.sort()
merged = []
for start, length in bad:
    if merged and start <= merged[-1][0] + merged[-1][1]:
        merged[-1][1] = max(merged[-1][1], start + length - merged[-1][0])
    else:
        merged.append([start, length])
slow_at = (size // 4) // 65536 * 65536
merged = [r for r in merged if not (r[0] < slow_at + 65536 and slow_at < r[0] + r[1])]
print(json.dumps({"bad": merged, "slow": [[slow_at, 65536, 0.3]]}))
EOF
mkdir "$work/mnt"
/usr/bin/python3 "$top/tests/support/failing_medium.py" "$work/source.bin" "$work/mnt" "$work/plan.json" \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -e "$work/mnt/disk.img" ] && break; sleep 0.1; done
[ -e "$work/mnt/disk.img" ] || { cat "$work/server.log" >&2; exit 1; }
loop=$(losetup -f --show -r "$work/mnt/disk.img")

# The injected bad sectors, one a line, for comparing maps.
/usr/bin/python3 -c 'import json, sys
for s, n in json.load(open(sys.argv[1]))["bad"]:
    print(*range(s // 512, (s + n) // 512), sep="\n")' "$work/plan.json" >"$work/injected.txt"

# A map's sectors that are not rescued, one a line, or its bytes rescued.
map_stat() { # sectors|rescued MAP
  /usr/bin/python3 -c 'import sys
rows = [l.split() for l in open(sys.argv[2]) if l.strip() and not l.startswith("#")][1:]
rows = [(int(p, 0), int(n, 0), st) for p, n, st in (r for r in rows if len(r) == 3)]
if sys.argv[1] == "rescued":
    print(sum(n for p, n, st in rows if st == "+"))
else:
    for p, n, st in rows:
        if st != "+":
            print(*range(p // 512, (p + n) // 512), sep="\n")' "$1" "$2"
}

seconds() { # command... -> wall seconds
  local TIMEFORMAT='%R' line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true
  echo "$line" | tail -1
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

run_tool() { # tool source -> wall seconds; leaves the image and map in $work
  rm -f "$work/out.img" "$work/out.img.map" "$work/out.map"
  case $1 in
    zelvo) seconds "$zelvo" image "$2" --out "$work/out.img" ;;
    ddrescue-direct) seconds ddrescue -d -q "$2" "$work/out.img" "$work/out.map" ;;
    ddrescue) seconds ddrescue -q "$2" "$work/out.img" "$work/out.map" ;;
  esac
}

printf '%-10s %-22s %9s %14s %8s\n' source tool seconds rescued exact
declare -A took
for kind in file loop; do
  src="$work/mnt/disk.img"
  [ "$kind" = loop ] && src="$loop"
  for tool in zelvo ddrescue-direct ddrescue; do
    t=$(for _ in $(seq "$runs"); do run_tool "$tool" "$src"; done | median)
    map="$work/out.map"
    [ "$tool" = zelvo ] && map="$work/out.img.map"
    exact=no
    # Compared sector by sector: the tools split and merge areas differently.
    if diff <(map_stat sectors "$map") "$work/injected.txt" >/dev/null; then
      exact=yes
    fi
    took[$kind.$tool]=$t
    printf '%-10s %-22s %9s %14s %8s\n' "$kind" "$tool" "$t" "$(map_stat rescued "$map")" "$exact"
  done
done
echo
for kind in file loop; do
  awk -v k="$kind" -v z="${took[$kind.zelvo]}" -v d="${took[$kind.ddrescue-direct]}" -v b="${took[$kind.ddrescue]}" \
    'BEGIN {printf "%s: zelvo / ddrescue -d = %.2f, zelvo / ddrescue = %.2f\n", k, z / d, z / b}'
done
