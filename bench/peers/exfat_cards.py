#!/usr/bin/env python3
"""exFAT cards for the peer comparison: written through exfat-fuse on a loop
device, then files deleted ("deleted") or the card formatted over
("mkfs-over"). Each tool recovers into its own folder; results are matched
to the expected files by content and by name.

Usage: exfat_cards.py ZELVO MANY_FILES
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def run(*args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Card:
    """An image file on a writable loop device, exfat-fuse mounted on it."""

    def __init__(self, image, mib, cluster, sector=512):
        self.image, self.cluster = image, cluster
        with open(image, "wb") as f:
            f.truncate(mib << 20)
        self.loop = run("losetup", "-f", "--show", "-b", str(sector), image).stdout.strip()
        self.format()
        self.dir = image + ".mnt"
        os.makedirs(self.dir, exist_ok=True)
        self.driver = subprocess.Popen(["mount.exfat-fuse", "-d", self.loop, self.dir],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.ismount(self.dir):
                break
            time.sleep(0.01)

    def format(self):
        made = run("mkfs.exfat", "-c", str(self.cluster), self.loop)
        if made.returncode != 0:
            sys.exit("mkfs.exfat %s: %s" % (self.loop, made.stdout + made.stderr))

    def unmount(self):
        if self.driver:
            run("umount", self.dir)
            self.driver.wait()
            self.driver = None

    def close(self):
        self.unmount()
        run("losetup", "-d", self.loop)


def media(work, rng):
    """Real encoder output: a few clips and photos of varied sizes."""
    out = []
    for i, (w, h, seconds) in enumerate([(320, 240, 2), (640, 360, 3), (160, 120, 1), (480, 270, 2)]):
        path = os.path.join(work, "clip%d.mp4" % i)
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=25" % (w, h),
            "-f", "lavfi", "-i", "sine=frequency=%d" % (300 + 100 * i), "-t", str(seconds),
            "-pix_fmt", "yuv420p", "-shortest", path)
        out.append(("mp4", open(path, "rb").read()))
    for i in range(6):
        path = os.path.join(work, "photo%d.jpg" % i)
        run("convert", "-size", "%dx%d" % (400 + 80 * i, 300 + 40 * i), "plasma:fractal", "-seed", str(i), path)
        out.append(("jpg", open(path, "rb").read()))
    rng.shuffle(out)
    return out


def write_card(card, work, rng):
    """Camera folders, long and non-ASCII names, a fragmented clip; returns
    (deleted, live) lists of {"path", "data"}."""
    samples = media(work, rng)
    names = ["DCIM/100MEDIA/GOPR%04d.%s" % (i, ext.upper()) for i, (ext, _) in enumerate(samples[:6])]
    names += ["PRIVATE/AVCHD/BDMV/STREAM/0000%d.MTS" % i for i in range(2)]
    names += ["DCIM/100MEDIA/Été à Zürich — souvenir numéro un.mp4", "DCIM/100MEDIA/動画ファイル.mp4"]
    files = [{"path": n, "data": d} for n, (_, d) in zip(names, samples)]
    for f in files:
        path = os.path.join(card.dir, f["path"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(f["data"])
    # Fillers with holes; the last clip goes into them, fragmented.
    for i in range(6):
        open(os.path.join(card.dir, "DCIM/FILL%d.BIN" % i), "wb").write(os.urandom(2 * card.cluster))
    for i in (1, 3):
        os.remove(os.path.join(card.dir, "DCIM/FILL%d.BIN" % i))
    frag = {"path": "DCIM/100MEDIA/FRAGMENT.MP4", "data": samples[0][1] + os.urandom(5 * card.cluster)}
    open(os.path.join(card.dir, frag["path"]), "wb").write(frag["data"])
    files.append(frag)
    deleted = [f for f in files if not f["path"].endswith(".JPG")]
    live = [f for f in files if f not in deleted]
    for f in deleted:
        if not f["path"].startswith("PRIVATE/"):
            os.remove(os.path.join(card.dir, f["path"]))
    shutil.rmtree(os.path.join(card.dir, "PRIVATE/AVCHD"))
    return deleted, live


def tree(folder):
    """Every file under `folder` as (relative path, bytes)."""
    out = []
    for root, _, names in os.walk(folder):
        for name in names:
            if name.endswith((".xml", ".log")):
                continue
            path = os.path.join(root, name)
            out.append((os.path.relpath(path, folder), open(path, "rb").read()))
    return out


def score(expected, recovered):
    """byte-identical, damaged, missing, spurious, named."""
    by_digest = {}
    for path, data in recovered:
        by_digest.setdefault(digest(data), []).append(path)
    names = {os.path.basename(p) for p, _ in recovered}
    identical = named = damaged = 0
    matched = set()
    for item in expected:
        d = digest(item["data"])
        base = os.path.basename(item["path"])
        if d in by_digest:
            identical += 1
            matched.add(d)
            named += any(os.path.basename(p) == base for p in by_digest[d])
        elif base in names:
            damaged += 1
    expected_names = {os.path.basename(i["path"]) for i in expected}
    spurious = sum(1 for p, data in recovered
                   if digest(data) not in matched and os.path.basename(p) not in expected_names)
    return identical, damaged, len(expected) - identical - damaged, spurious, named


def zelvo(binary, image, out, deep):
    args = [binary, "recover", image, "--to", out]
    if deep:
        args += ["--deep", "--restart"]
    run(*args)
    return tree(out)


def tsk(image, out):
    run("timeout", "300", "tsk_recover", "-f", "exfat", image, out)
    return tree(out)


def photorec(image, out):
    os.makedirs(out, exist_ok=True)
    run("timeout", "600", "photorec", "/log", "/d", os.path.join(out, "rec"), "/cmd", image,
        "partition_none,options,mode_ext2,fileopt,everything,enable,search", cwd=out)
    return tree(out)


def timed(fn, *args):
    start = time.monotonic()
    result = fn(*args)
    return result, time.monotonic() - start


MP4_HEAD = b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2"


def many_files(binary, work, count):
    """Quick-scan time next to `fls -rd` on a card with `count` files, a tenth deleted."""
    image = os.path.join(work, "many.img")
    card = Card(image, max(256, count // 200), 4096)
    try:
        for i in range(count):
            folder = os.path.join(card.dir, "DCIM/%03dMEDIA" % (100 + i // 1000))
            if i % 1000 == 0:
                os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "CLIP%05d.MP4" % i), "wb") as f:
                f.write(MP4_HEAD + bytes(40))
        for i in range(0, count, 10):
            os.remove(os.path.join(card.dir, "DCIM/%03dMEDIA" % (100 + i // 1000), "CLIP%05d.MP4" % i))
    finally:
        card.close()
    scanned, ours = timed(run, binary, "scan", image)
    listed, theirs = timed(run, "timeout", "600", "fls", "-f", "exfat", "-rd", image)
    print("\nquick scan of %d files (%d deleted): zelvo %.2f s (%d lines), fls -rd %.2f s (%d lines), ratio %.2f"
          % (count, count // 10, ours, len(scanned.stdout.splitlines()), theirs, len(listed.stdout.splitlines()),
             ours / max(theirs, 1e-6)))


def main():
    binary, count = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(14)
    with tempfile.TemporaryDirectory() as work:
        os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
        print("%-22s %-8s %5s %9s %7s %7s %8s %5s %7s" % ("image", "tool", "files", "identical", "damaged",
                                                        "missing", "spurious", "named", "seconds"))
        for name, mib, cluster, sector, mode in [("deleted-4k", 64, 4096, 512, "deleted"),
                                                 ("deleted-128k-4kn", 128, 131072, 4096, "deleted"),
                                                 ("mkfs-over-32k", 96, 32768, 512, "mkfs"),
                                                 ("mkfs-over-1m", 256, 1 << 20, 512, "mkfs")]:
            image = os.path.join(work, name + ".img")
            card = Card(image, mib, cluster, sector)
            try:
                deleted, live = write_card(card, work, rng)
                card.unmount()
                if mode == "mkfs":
                    card.format()
            finally:
                card.close()
            expected = deleted if mode == "deleted" else live + deleted
            runs = [("zelvo", lambda o: zelvo(binary, image, o, mode == "mkfs")),
                    ("tsk", lambda o: tsk(image, o)), ("photorec", lambda o: photorec(image, o))]
            for tool, fn in runs:
                out = os.path.join(work, name + "." + tool)
                recovered, seconds = timed(fn, out)
                print("%-22s %-8s %5d %9d %7d %7d %8d %5d %7.2f" % ((name, tool, len(expected))
                                                                 + score(expected, recovered) + (seconds,)))
        many_files(binary, work, count)


if __name__ == "__main__":
    main()
