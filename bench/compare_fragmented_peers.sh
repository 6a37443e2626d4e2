#!/usr/bin/env bash
# Fragmented camera cards (clips split over many holes, wrapping around the
# volume's end, then deleted), side by side with The Sleuth Kit and
# PhotoRec: clips restored byte-identical and decodable, with zelvo's
# playable verdicts. Exit 1 when zelvo restores fewer clips than a peer.
# Usage: bench/compare_fragmented_peers.sh [path/to/zelvo] [holes|reused|freed|copied|windows ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zelvo=${1:-$here/../build/cli/zelvo}
shift || true
for tool in tsk_recover photorec mkfs.fat mcopy ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
exec python3 "$here/peers/fragmented_cards.py" "$zelvo" "$@"
