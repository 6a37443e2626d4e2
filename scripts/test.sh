#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build_dir=${BUILD_DIR:-$top/build}
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 1200
