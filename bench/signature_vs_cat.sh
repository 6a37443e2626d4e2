#!/bin/bash
# Header detection against a plain sequential read of the same file with a
# hot cache: a 1 GiB file that matches nothing and a media-heavy image made
# of the sample files. Usage: bench/signature_vs_cat.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bench=$build/bench/signature_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((1 << 30)) /dev/urandom >"$work/nonmatching.img"
python3 - "$here/tests/samples/files" "$work/media.img" <<'PY'
import os, random, sys
folder, out = sys.argv[1], sys.argv[2]
files = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]
rng = random.Random(1)
with open(out, 'wb') as f:
    size = 0
    while size < 256 << 20:
        for data in files:
            data += b'\0' * (-len(data) % 512) + os.urandom(512 * rng.randrange(5))
            f.write(data)
            size += len(data)
PY

rate() {  # MB/s of `cat FILE > /dev/null`, best of three on a hot cache
  local file=$1 best=0
  cat "$file" >/dev/null
  for _ in 1 2 3; do
    local start end mbps
    start=$(date +%s.%N)
    cat "$file" >/dev/null
    end=$(date +%s.%N)
    mbps=$(python3 -c "print(int($(stat -c %s "$file") / 1e6 / ($end - $start)))")
    ((mbps > best)) && best=$mbps
  done
  echo "$best"
}

for image in nonmatching media; do
  file=$work/$image.img
  cat_rate=$(rate "$file")
  detect=$(ZELVO_BENCH_IMAGE=$file "$bench" --benchmark_filter=ReadAndIdentify --benchmark_format=json 2>/dev/null |
    python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; print(int(b['bytes_per_second']/1e6))")
  echo "$image: cat ${cat_rate} MB/s, read + IdentifyHeaderSector ${detect} MB/s ($((100 * detect / cat_rate))% of cat)"
done
