#!/usr/bin/env bash
# Runs a GUI test program on an X server of its own: picks a free display
# number, starts Xvfb there, runs the program and ends that Xvfb by its pid.
set -u
program="$1"; shift
if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed" >&2
  exit 77
fi
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display=$n; break; fi
done
if [ -z "$display" ]; then echo "SKIP: no free X display number" >&2; exit 77; fi
Xvfb ":${display}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then echo "SKIP: Xvfb did not start on :${display}" >&2; exit 77; fi
  sleep 0.05
done
DISPLAY=":${display}" QT_QPA_PLATFORM=xcb "$program" "$@"
