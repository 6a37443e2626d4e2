#!/usr/bin/env python3
"""Media sets for the deep-scan benchmarks.

  deep_media.py samples DIR COUNT        media files made by ImageMagick and ffmpeg
  deep_media.py raw IMAGE DIR [MIB]      a raw image of DIR's files at sector
                                         offsets with random bytes between (repeated
                                         up to MIB mebibytes when given)
  deep_media.py score EXPECTED_DIR OUT_DIR
                                         compares recovered files with the originals:
                                         prints "expected intact damaged missing spurious named"
                                         (named: intact under the original's file name)
"""
import hashlib
import os
import random
import subprocess
import sys


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def samples(folder, count):
    os.makedirs(folder, exist_ok=True)
    ff = ["ffmpeg", "-loglevel", "error", "-y"]
    for i in range(count):
        seconds = str(1 + i % 4)
        size = ["160x120", "320x240", "240x180"][i % 3]
        video = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=15:duration={seconds}"]
        audio = ["-f", "lavfi", "-i", f"sine=frequency={300 + 50 * i}:duration={seconds}"]
        p = lambda ext: os.path.join(folder, f"m{i:03d}.{ext}")
        run("convert", "-seed", str(i), "-size", "640x480", "plasma:fractal", "-quality", "90", p("jpg"))
        run("convert", "-seed", str(i), "-size", "200x150", "plasma:", p("png"))
        run("convert", "-seed", str(i), "-size", "160x120", "plasma:", p("gif"))
        run("convert", "-seed", str(i), "-size", "120x90", "plasma:", "BMP3:" + p("bmp"))
        run(*ff, *audio, "-ac", "1", "-ar", "22050", p("wav"))
        run(*ff, *audio, "-c:a", "libmp3lame", "-b:a", "64k", "-write_id3v1", "1", "-metadata", f"title=song {i}", p("mp3"))
        run(*ff, *video, "-c:v", "mpeg4", "-q:v", "5", p("avi"))
        run(*ff, *video, "-c:v", "wmv2", "-f", "asf", p("wmv"))
        run(*ff, *video, "-c:v", "mpeg4", "-f", "mp4", p("mp4"))
        run(*ff, *video, "-c:v", "mpeg4", "-f", "mov", p("mov"))
        run(*ff, *video, "-c:v", "mpeg4", "-f", "matroska", p("mkv"))
        run(*ff, "-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration={seconds}", "-c:v", "mpeg1video",
            "-f", "mpeg", p("mpg"))


def raw(image, folder, mebibytes=None):
    rng = random.Random(1)
    names = sorted(os.listdir(folder))
    blobs = [open(os.path.join(folder, n), "rb").read() for n in names]
    limit = None if mebibytes is None else int(mebibytes) << 20
    with open(image, "wb") as out:
        out.write(bytes(65536))
        written = 65536
        while True:
            order = list(range(len(blobs)))
            rng.shuffle(order)
            for index in order:
                blob = blobs[index]
                pad = (-len(blob)) % 512
                gap = os.urandom(512 * rng.randint(1, 16))
                if limit is not None and written + len(blob) + pad + len(gap) > limit:
                    out.write(bytes(limit - written))
                    return
                out.write(blob + bytes(pad) + gap)
                written += len(blob) + pad + len(gap)
            if limit is None:
                out.write(bytes(65536))
                return


def files_under(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def score(expected_dir, out_dir):
    expected = {}
    names = {}
    for path in files_under(expected_dir):
        data = open(path, "rb").read()
        expected[hashlib.sha256(data).hexdigest()] = data
        names[hashlib.sha256(data).hexdigest()] = os.path.basename(path).lower()
    found_intact, found_damaged, spurious = set(), set(), 0
    named = set()
    prefixes = {}
    for digest, data in expected.items():
        prefixes.setdefault(data[:4096], []).append(digest)
    for path in files_under(out_dir) if os.path.isdir(out_dir) else []:
        if path.endswith((".xml", ".txt", ".log")) and os.path.basename(path) in ("report.xml", "audit.txt"):
            continue
        data = open(path, "rb").read()
        digest = hashlib.sha256(data).hexdigest()
        if digest in expected:
            found_intact.add(digest)
            if os.path.basename(path).lower() == names[digest]:
                named.add(digest)
            continue
        owners = prefixes.get(data[:4096]) or [d for d, e in expected.items() if len(data) >= 512 and e[:512] == data[:512]]
        if owners:
            found_damaged.update(owners)
        else:
            spurious += 1
    damaged = found_damaged - found_intact
    missing = len(expected) - len(found_intact) - len(damaged)
    print(len(expected), len(found_intact), len(damaged), missing, spurious, len(named))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "samples":
        samples(sys.argv[2], int(sys.argv[3]))
    elif command == "raw":
        raw(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif command == "score":
        score(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
