#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the normal build and its test suite,
#   2. the whole suite again under AddressSanitizer + UBSan,
#   3. every libFuzzer target for a short time (clang),
#   4. the task windows' thread protocol under ThreadSanitizer,
#   5. the Windows build under wine (scripts/windows-tests.sh).
# ZELVO_FAST=1 runs only step 1; ZELVO_FUZZ_SECONDS sets the time per target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)
build=${BUILD_DIR:-$top/build}
# Runs the suite of the current build folder: everything but the desktop
# program's tests, then those (real X servers, device hot-plug, timers) with
# one more try for a test that fails, so that a busy machine's timing alone
# does not fail the run. A test that fails twice fails the run.
run_suite() {
  local timeout=$1
  ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" -LE gui
  ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" -L gui --repeat until-pass:2
}

BUILD_DIR=$build "$top/scripts/build.sh"
if [ "${ZELVO_FAST:-0}" != 1 ]; then
  BUILD_DIR=$build-asan "$top/scripts/build.sh" -DZELVO_SANITIZE=ON -DZELVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  CXX=clang++ BUILD_DIR=$build-fuzz "$top/scripts/build.sh" -DZELVO_FUZZ=ON -DBUILD_TESTING=OFF -DZELVO_BENCH=OFF -DZELVO_GUI=OFF
  # Only the task protocol and its test: a few seconds.
  BUILD_DIR=$build-tsan "$top/scripts/build.sh" -DZELVO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
  echo "== task protocol under ThreadSanitizer"
  (cd "$build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure)
  echo "== fuzzing each target for ${ZELVO_FUZZ_SECONDS:-10}s"
  bash "$top/fuzz/run.sh" "${ZELVO_FUZZ_SECONDS:-10}" "$build-fuzz"
  echo "== test suite under AddressSanitizer + UBSan"
  (cd "$build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     run_suite 1800)
fi
echo "== test suite"
cd "$build"
run_suite 1200
if [ "${ZELVO_FAST:-0}" != 1 ]; then
  bash "$top/scripts/windows-tests.sh" "$build"
fi
