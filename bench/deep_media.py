#!/usr/bin/env python3
"""Media sets for the deep-scan benchmarks.

  deep_media.py samples DIR COUNT        media files made by ImageMagick and ffmpeg
  deep_media.py large DIR                a few media files of one to two MiB, which
                                         span many holes of a fragmented volume
  deep_media.py today DIR COUNT         what phones and cameras write today: HEVC MP4/MOV,
                                         camera-brand MP4, WebM, M2TS, HEIC, AVIF, WebP,
                                         FLAC, Ogg, Opus, AIFF, AAC, M4A (ffmpeg and
                                         ImageMagick) and raw files (CR2, NEF, ARW, DNG,
                                         ORF, RW2, RAF, CR3) built from their layouts
  deep_media.py others DIR COUNT         files no carver knows by their data alone as
                                         well as documents: text, random .bin, .docx
                                         (made with zip, holding a picture)
  deep_media.py raw IMAGE DIR [MIB]      a raw image of DIR's files at sector
                                         offsets with random bytes between (repeated
                                         up to MIB mebibytes when given)
  deep_media.py fill DIR KIB COPY_DIR    fills the mounted volume at DIR with files of
                                         KIB kibibytes of random bytes until it is full,
                                         then deletes every other one, so that what is
                                         written next is split over the holes; a copy of
                                         each filler goes to COPY_DIR
  deep_media.py fat-forget-hint IMAGE    forgets a FAT32 volume's next-free-cluster hint,
                                         so that the next file written goes into the first
                                         free clusters (the holes) and not after the last
                                         file written
  deep_media.py score EXPECTED_DIR OUT_DIR [FILLER_DIR]
                                         compares recovered files with the originals:
                                         prints "expected intact damaged missing spurious named"
                                         (named: intact under the original's file name);
                                         a recovered copy of a filler in FILLER_DIR (live, or
                                         deleted with its clusters not yet reused) is
                                         neither expected nor spurious
"""
import errno
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile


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


def today(folder, count):
    os.makedirs(folder, exist_ok=True)
    ff = ["ffmpeg", "-loglevel", "error", "-y"]
    builder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                           "make_camera_files.py")
    x265 = ["-c:v", "libx265", "-x265-params", "log-level=none"]
    for i in range(count):
        seconds = str(1 + i % 3)
        size = ["160x120", "320x240", "240x180"][i % 3]
        video = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=15:duration={seconds}"]
        audio = ["-f", "lavfi", "-i", f"sine=frequency={300 + 50 * i}:duration={seconds}"]
        p = lambda name: os.path.join(folder, f"t{i:03d}{name}")
        run(*ff, *video, *audio, *x265, "-c:a", "aac", "-f", "mp4", p(".mp4"))
        run(*ff, *video, *x265, "-tag:v", "hvc1", "-f", "mov", p(".mov"))
        run(*ff, *video, "-c:v", "mpeg4", "-brand", ["XAVC", "MSNV", "CAEP"][i % 3], "-f", "mp4", p("-camera.mp4"))
        run(*ff, *video, "-c:v", "libvpx-vp9", "-b:v", "100k", "-f", "webm", p(".webm"))
        run(*ff, *video, *audio, "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1",
            p(".m2ts"))
        run(*ff, *audio, "-c:a", "flac", p(".flac"))
        run(*ff, *audio, "-c:a", "libvorbis", p(".ogg"))
        run(*ff, *audio, "-c:a", "libopus", p(".opus"))
        run(*ff, *audio, "-c:a", "pcm_s16be", "-f", "aiff", p(".aiff"))
        run(*ff, *audio, "-c:a", "aac", "-f", "adts", p(".aac"))
        run(*ff, *audio, "-c:a", "aac", "-f", "ipod", p(".m4a"))
        for ext in ("heic", "avif", "webp"):
            run("convert", "-seed", str(i), "-size", "320x240", "plasma:fractal", p("." + ext))
        for kind in ("cr2", "nef", "arw", "dng", "orf", "rw2", "raf", "cr3"):
            run("python3", builder, kind, p("." + kind), str(i))


def large(folder):
    os.makedirs(folder, exist_ok=True)
    ff = ["ffmpeg", "-loglevel", "error", "-y"]
    video = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3,noise=alls=30:allf=t",
             "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "mpeg4", "-q:v", "8"]
    p = lambda name: os.path.join(folder, name)
    run("convert", "-seed", "7", "-size", "1600x1200", "plasma:fractal", "-quality", "95", p("panorama.jpg"))
    run(*ff, "-f", "lavfi", "-i", "sine=frequency=500:duration=60", "-c:a", "libmp3lame", "-b:a", "128k",
        p("concert.mp3"))
    run(*ff, *video, "-c:a", "aac", "-f", "mp4", p("birthday.mp4"))
    run(*ff, *video, "-c:a", "libmp3lame", p("wedding.avi"))
    run(*ff, *video, "-c:a", "aac", "-f", "mov", p("beach.mov"))
    run(*ff, *video, "-c:a", "aac", "-f", "matroska", p("school play.mkv"))


def others(folder, count):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(2)
    for i in range(count):
        lines = [f"Line {n} of the notes number {i}: {rng.random():.12f}\n" for n in range(200 + 900 * i)]
        with open(os.path.join(folder, f"notes{i}.txt"), "w") as f:
            f.writelines(lines)
        with open(os.path.join(folder, f"data{i}.bin"), "wb") as f:
            f.write(rng.randbytes(20000 + 70000 * i))
        with tempfile.TemporaryDirectory() as parts:
            os.makedirs(os.path.join(parts, "_rels"))
            os.makedirs(os.path.join(parts, "word", "media"))
            with open(os.path.join(parts, "[Content_Types].xml"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                        'package/2006/content-types"><Default Extension="png" ContentType="image/png"/>'
                        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
                        'officedocument.wordprocessingml.document.main+xml"/></Types>')
            with open(os.path.join(parts, "_rels", ".rels"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
                        'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://'
                        'schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
                        'Target="word/document.xml"/></Relationships>')
            with open(os.path.join(parts, "word", "document.xml"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.'
                        'openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                        + "".join(f"<w:p><w:r><w:t>{line.strip()}</w:t></w:r></w:p>" for line in lines[:300])
                        + "</w:body></w:document>")
            run("convert", "-seed", str(40 + i), "-size", "200x150", "plasma:",
                os.path.join(parts, "word", "media", "image1.png"))
            target = os.path.abspath(os.path.join(folder, f"report{i}.docx"))
            subprocess.run(["zip", "-q", "-X", "-D", "-r", target, "[Content_Types].xml", "_rels", "word"], cwd=parts,
                           check=True)


def fill(folder, kib, copies):
    rng = random.Random(3)
    os.makedirs(os.path.join(folder, "fill"))
    os.makedirs(copies, exist_ok=True)
    count = 0
    while True:
        path = os.path.join(folder, "fill", "%05d.dat" % count)
        try:
            with open(path, "wb") as f:
                f.write(rng.randbytes(kib << 10))
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            os.remove(path)
            break
        count += 1
    for i in range(count):
        path = os.path.join(folder, "fill", "%05d.dat" % i)
        shutil.copy(path, copies)
        if i % 2:
            os.remove(path)


def fat_forget_hint(image):
    with open(image, "r+b") as f:
        boot = f.read(512)
        sector_bytes, info_sector = struct.unpack_from("<H", boot, 11)[0], struct.unpack_from("<H", boot, 48)[0]
        f.seek(info_sector * sector_bytes + 484)
        if f.read(4) != b"rrAa":
            sys.exit(image + ": no FAT32 information sector")
        f.seek(info_sector * sector_bytes + 492)
        f.write(struct.pack("<I", 0xFFFFFFFF))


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


def score(expected_dir, out_dir, filler_dir=None):
    fillers = set()
    for path in files_under(filler_dir) if filler_dir else []:
        fillers.add(hashlib.sha256(open(path, "rb").read()).hexdigest())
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
        if digest in fillers:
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
    elif command == "today":
        today(sys.argv[2], int(sys.argv[3]))
    elif command == "large":
        large(sys.argv[2])
    elif command == "others":
        others(sys.argv[2], int(sys.argv[3]))
    elif command == "fill":
        fill(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif command == "fat-forget-hint":
        fat_forget_hint(sys.argv[2])
    elif command == "raw":
        raw(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif command == "score":
        score(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    else:
        sys.exit(__doc__)
