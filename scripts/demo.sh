#!/usr/bin/env bash
# The main job on the bundled demo medium: install what is missing, build,
# generate the demo FAT32 image (real media files, most of them deleted),
# then scan it and recover its deleted files into build/demo/recovered.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build_dir=${BUILD_DIR:-$top/build}
cmake --build "$build_dir" --target demo_image >/dev/null
image="$build_dir/demo/demo-fat32.img"
out="$build_dir/demo/recovered"
rm -rf "$out"
# Scan logs of the demo stay inside the build folder.
export XDG_DATA_HOME="$build_dir/demo/data"
echo "== zelvo scan $image"
"$build_dir/cli/zelvo" scan "$image"
echo "== zelvo recover $image --to $out"
"$build_dir/cli/zelvo" recover "$image" --to "$out"
echo "== recovered files"
(cd "$out" && find . -type f | sort)
