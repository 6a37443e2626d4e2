#!/usr/bin/env bash
# The layering check finds each kind of broken rule in a small tree, and
# passes a tree that keeps them.
set -u
checker="$(cd "$(dirname "$0")" && pwd)/check_layering.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

write() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "$2" >"$tree/$1"
}

reset_tree() {
  rm -rf "${tree:?}"/*
  write storage/medium.h '#include <cstdint>'
  write shell/text.cpp '#include "storage/medium.h"'
  write engines/fat/engine.cpp '#include "shell/text.h"'
  write app/session.cpp '#include "engines/fat/engine.h"'
  write cli/main.cpp '#include "app/session.h"'
  write ui/window.cpp $'#include <QWidget>\n#include "app/session.h"'
}

expect() {  # expect PASS|FAIL TEXT
  local output
  output=$(bash "$checker" "$tree" 2>&1)
  local rc=$?
  if [ "$1" = PASS ] && [ $rc -ne 0 ]; then
    echo "FAIL: $2: the check refused a sound tree: $output"
    failures=$((failures + 1))
  elif [ "$1" = FAIL ] && [ $rc -eq 0 ]; then
    echo "FAIL: $2: not found"
    failures=$((failures + 1))
  fi
}

reset_tree; expect PASS "sound tree"
reset_tree; write storage/disk.cpp '#include "engines/fat/engine.h"'; expect FAIL "storage including engines"
reset_tree; write engines/fat/x.cpp '#include "app/session.h"'; expect FAIL "engines including app"
reset_tree; write engines/fat/x.cpp '  #  include "cli/main.h"'; expect FAIL "engines including cli (spaced)"
reset_tree; write app/x.cpp '#include "ui/window.h"'; expect FAIL "app including ui"
reset_tree; write cli/x.cpp '#include "ui/window.h"'; expect FAIL "cli including ui"
reset_tree; write ui/x.cpp '#include "cli/main.h"'; expect FAIL "ui including cli"
reset_tree; write engines/fat/x.cpp '#include <QString>'; expect FAIL "Qt in engines"
reset_tree; write cli/x.cpp '#include <QtCore/QFile>'; expect FAIL "Qt in cli"
reset_tree; write storage/catalog.h '#include "storage/platform/sysfs.h"'; expect FAIL "public storage header including a platform one"
reset_tree; write storage/catalog.cpp '#include "storage/platform/sysfs.h"'; expect PASS "storage source including a platform header"
reset_tree; write engines/engine.cpp '#include <cstdint>'; expect FAIL "source at the top of engines/"

[ $failures = 0 ] && echo "layering check: all cases behave"
exit $((failures != 0))
