#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds each (default 30).
# Usage: fuzz/run.sh [SECONDS] [BUILD_DIR]
# Seeds: fuzz/corpus/<target>/ (committed, small) plus seeds cut from real
# images by fuzz/make_seeds.sh. A crash, leak or sanitizer report fails the run
# and leaves the reproducer in BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build_dir=${2:-$top/build-fuzz}
seeds="$build_dir/seeds"
[ -d "$seeds" ] || bash "$top/fuzz/make_seeds.sh" "$seeds"
mkdir -p "$build_dir/fuzz-artifacts"
# Which seed family feeds which target (by name prefix).
family_of() {
  case "$1" in
    *ntfs*) echo ntfs ;;
    *exfat*) echo exfat ;;
    *fat*) echo fat ;;
    *signature*|*carv*|*repair*) echo media ;;
    *) echo "" ;;
  esac
}
status=0
shopt -s nullglob
targets=("$build_dir"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built in $build_dir/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work="$build_dir/fuzz-corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$top/fuzz/corpus/$name" ] && dirs+=("$top/fuzz/corpus/$name")
  family=$(family_of "$name")
  [ -n "$family" ] && [ -d "$seeds/$family" ] && dirs+=("$seeds/$family")
  echo "== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$build_dir/fuzz-artifacts/$name-" "${dirs[@]}" \
       > "$build_dir/fuzz-artifacts/$name.log" 2>&1; then
    echo "!! $name failed; see $build_dir/fuzz-artifacts/$name.log" >&2
    tail -n 40 "$build_dir/fuzz-artifacts/$name.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$build_dir/fuzz-artifacts/$name.log" | tail -n 1
  fi
done
exit $status
