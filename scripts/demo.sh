#!/usr/bin/env bash
# The main job on the bundled demo medium: install what is missing, build,
# generate the demo FAT32 image (real media files, most of them deleted),
# then, with a display, open the desktop program with the image selected;
# without one (or with ZELVO_DEMO_CLI=1), scan it on the command line and
# recover its deleted files into build/demo/recovered.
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
program="$build_dir/ui/program/zelvo-video-recovery"
if [ "${ZELVO_DEMO_CLI:-0}" != 1 ] && [ -x "$program" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "== zelvo-video-recovery $image"
  exec "$program" "$image"
fi
echo "== zelvo scan $image"
"$build_dir/cli/zelvo" scan "$image"
echo "== zelvo recover $image --to $out"
"$build_dir/cli/zelvo" recover "$image" --to "$out"
echo "== recovered files"
(cd "$out" && find . -type f | sort)
