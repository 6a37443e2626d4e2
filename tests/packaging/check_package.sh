#!/bin/bash
# The Debian package of a build: cpack writes it, its dependencies came from
# dpkg-shlibdeps, and unpacked it holds both programs, the man pages (with the
# README's exit codes) and bash completion; the unpacked zelvo runs and its
# man page reads. lintian, when installed, reports no errors.
#   check_package.sh BUILD_DIR      (exit 77: skipped)
set -euo pipefail
build=$1
for tool in cpack dpkg-deb man; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$out/zelvo-video-recovery_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$out"; exit 1; }
fail() { echo "FAIL: $*"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libblkid1* ]] || fail "Depends not from shlibdeps: $depends"
dpkg-deb -x "$deb" "$out/root"
for file in usr/bin/zelvo usr/share/man/man1/zelvo.1.gz usr/share/bash-completion/completions/zelvo \
            usr/share/doc/zelvo-video-recovery/copyright; do
  [ -e "$out/root/$file" ] || fail "the package lacks /$file"
done
if grep -q 'ZELVO_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  for file in usr/bin/zelvo-video-recovery usr/share/man/man1/zelvo-video-recovery.1.gz \
              usr/share/applications/zelvo-video-recovery.desktop usr/share/zelvo-video-recovery/Languages/German.ini; do
    [ -e "$out/root/$file" ] || fail "the package lacks /$file"
  done
fi
[ "$("$out/root/usr/bin/zelvo" --version)" = "zelvo $version" ] || fail "zelvo --version"
page=$(MANWIDTH=100 MANPAGER=cat man -l "$out/root/usr/share/man/man1/zelvo.1.gz" 2>&1)
[[ $page == *"EXIT STATUS"* ]] || fail "man zelvo has no EXIT STATUS"
# Every exit code of the README's table is in the man page.
while read -r code; do
  grep -qE "^ +$code( |$)" <<<"$page" || fail "man zelvo lacks exit code $code"
done < <(sed -n '/^| code | meaning |/,/^$/p' "$(dirname "$0")/../../README.md" | sed -n 's/^| \([0-9]\+\) |.*/\1/p')
# The completion offers the verbs and a verb's options.
words=$(bash -c 'source "$1"; COMP_WORDS=(zelvo re); COMP_CWORD=1; _zelvo; echo "${COMPREPLY[*]}"' _ \
        "$out/root/usr/share/bash-completion/completions/zelvo")
[ "$words" = "recover repair" ] || fail "completion of 're': $words"
words=$(bash -c 'source "$1"; COMP_WORDS=(zelvo image /x --re); COMP_CWORD=3; _zelvo; echo "${COMPREPLY[*]}"' _ \
        "$out/root/usr/share/bash-completion/completions/zelvo")
[ "$words" = "--retries --read-timeout" ] || fail "completion of 'image --re': $words"
if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)
  if grep -q '^E:' <<<"$report"; then fail "lintian: $report"; fi
fi
echo "package $(basename "$deb") checked"
