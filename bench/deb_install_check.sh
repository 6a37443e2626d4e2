#!/bin/bash
# Builds the Debian package from a build folder, checks it with lintian, and
# installs it with apt-get into a fresh Debian 12 system (debootstrap, as
# root), where `zelvo --version` and `man zelvo` must work.
#   bench/deb_install_check.sh [BUILD_DIR] [CHROOT_DIR]
# The fresh system is made once in CHROOT_DIR (default /var/tmp/zelvo-bookworm)
# and copied for each run, so the package always meets a clean system.
set -euo pipefail
build=$(realpath "${1:-build}")
base=${2:-/var/tmp/zelvo-bookworm}
mirror=${ZELVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "needs root (debootstrap and chroot)" >&2; exit 2; }
for tool in cpack debootstrap lintian; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

out=$(mktemp -d)
trap 'umount "$out/root/proc" 2>/dev/null || true; rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$out"/zelvo-video-recovery_*.deb)
echo "package: $(basename "$deb")"
echo "lintian:"
lintian "$deb" 2>&1 | grep -v "running with root privileges" || true
if lintian "$deb" 2>/dev/null | grep -q '^E:'; then echo "lintian reports errors" >&2; exit 1; fi

if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "making a fresh Debian 12 in $base (once)"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
fi
cp -a "$base" "$out/root"
cp "$deb" "$out/root/tmp/"
mount -t proc proc "$out/root/proc"
start=$(date +%s)
chroot "$out/root" env DEBIAN_FRONTEND=noninteractive sh -c \
  "apt-get update -q >/dev/null && apt-get install -y -q man-db ./tmp/$(basename "$deb") >/dev/null"
echo "apt-get install: $(( $(date +%s) - start )) s"
chroot "$out/root" zelvo --version
chroot "$out/root" env MANPAGER=cat MANWIDTH=80 man zelvo | sed -n '1,6p'
chroot "$out/root" env MANPAGER=cat man zelvo | grep -q "EXIT STATUS"
chroot "$out/root" test -r /usr/share/bash-completion/completions/zelvo
chroot "$out/root" test -x /usr/bin/zelvo-video-recovery
echo "installed and working on a fresh Debian 12"
