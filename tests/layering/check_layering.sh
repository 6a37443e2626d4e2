#!/usr/bin/env bash
# Checks which folder may include which, from the #include lines of the
# sources under ROOT (default: the checkout this script lies in). Prints every
# include that breaks a rule and exits 1 when there is one.
#
#   storage   includes only storage
#   shell     includes storage and shell
#   engines   include storage, shell and engines; never app, cli or ui
#   app       includes no face (cli, ui)
#   cli, ui   never include each other
#   storage's public headers (storage/*.h) never include storage/platform/
#   Qt        only in ui
#   engines/  holds sources only in its sub-folders
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
status=0

fail() {
  echo "layering: $*"
  status=1
}

# The project includes ("dir/...") of the sources below folder $1, as
# "file:line:folder" lines.
project_includes() {
  [ -d "$1" ] || return 0
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$1" |
    sed -E 's/^([^:]+:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"/]+)\/.*/\1:\2/'
}

# allowed FOLDER ALLOWED...: every project include below FOLDER names one of ALLOWED.
allowed() {
  local folder=$1
  shift
  local line target ok allow
  while IFS= read -r line; do
    target=${line##*:}
    ok=0
    for allow in "$@"; do [ "$target" = "$allow" ] && ok=1; done
    [ $ok = 1 ] || fail "${line%:*} includes $target/ (only $* allowed in $folder/)"
  done < <(project_includes "$folder")
}

allowed storage storage
allowed shell storage shell
allowed engines storage shell engines
allowed app storage shell engines app
allowed cli storage shell engines app cli
allowed ui storage shell engines app ui

# Qt only in ui/.
for folder in storage shell engines app cli; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    fail "$line: Qt outside ui/"
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*(/|>)' "$folder")
done

# The platform layer stays behind storage's public headers.
while IFS= read -r line; do
  fail "$line: a public storage header includes a platform one"
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"storage/platform/' storage/*.h 2>/dev/null)

# engines/ keeps its sources in sub-folders by role.
while IFS= read -r file; do
  fail "$file: a source file at the top of engines/"
done < <(find engines -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null)

[ $status = 0 ] && echo "layering: every include follows the layers"
exit $status
