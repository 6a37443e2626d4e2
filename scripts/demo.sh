#!/usr/bin/env bash
# The main job on the bundled demo medium: install what is missing, build,
# generate the demo FAT32 image and look at it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build_dir=${BUILD_DIR:-$top/build}
cmake --build "$build_dir" --target demo_image >/dev/null
"$build_dir/cli/zelvo" info "$build_dir/demo/demo-fat32.img"
