#!/usr/bin/env python3
"""Fragmented camera cards, side by side with The Sleuth Kit and PhotoRec.

Each card is a 34 MiB FAT32 volume (512-byte clusters) built with mkfs.fat
and mtools: 8 KiB fillers over the whole volume, every other one deleted,
then camera-like clips (ffmpeg, H.264 + AAC; moov at the end, and at the
start with +faststart) written into the holes, so that they lie in many
pieces and wrap around the volume's end, then deleted. The "reused" card
also deletes a clip whose holes a later clip took; the "freed" card deletes
the remaining fillers too, so that nothing tells their clusters from free
ones but the clips' own structure. The "copied" card copies the clip in
with last year's time (mcopy -m, as copies keep their source's times) and
deletes empty folders made between the fillers once the clip is written;
the "windows" card writes three clips in one piece at the volume's start,
then the fillers, deletes the clips and every other filler, and clears the
high word of every deleted entry's first cluster, as Windows does.

For each tool: clips recovered byte-identical, and recovered clips that
decode without an error (ffmpeg -err_detect explode), with zelvo's own
verdict (intact / damaged / unchecked) beside them.

Usage: fragmented_cards.py ZELVO [CARD ...]
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def clip(work, name, faststart, pattern, seconds=4):
    sources = ["testsrc", "testsrc2", "smptebars"]
    out = os.path.join(work, name)
    args = ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", sources[pattern % 3] + "=size=320x240:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=%d" % (300 + 100 * pattern), "-t", str(seconds),
            "-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"]
    if faststart:
        args += ["-movflags", "+faststart"]
    subprocess.run(args + [out], check=True)
    with open(out, "rb") as f:
        return f.read()


OLD_TIME = "2019-06-01 12:00"


def copy_in(work, image, name, data, target, old_time=False):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    args = ["mcopy", "-i", image]
    if old_time:
        subprocess.run(["touch", "-d", OLD_TIME, path], check=True)
        args.insert(1, "-m")
    subprocess.run(args + [path, target], check=True)


def clear_deleted_high_words(image, folder):
    """Zeroes the high word of the first cluster of the deleted entries in `folder`."""
    text = run(["mshowfat", "-i", image, "::" + folder]).stdout
    with open(image, "r+b") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        cluster = sector * boot[13]
        data = (struct.unpack_from("<H", boot, 14)[0] + boot[16] * struct.unpack_from("<I", boot, 36)[0]) * sector
        for run_text in text.split("<")[1:]:
            span = run_text.split(">")[0].split("-")
            for c in range(int(span[0]), int(span[-1]) + 1):
                f.seek(data + (c - 2) * cluster)
                block = bytearray(f.read(cluster))
                for e in range(0, cluster, 32):
                    if block[e] == 0xE5 and block[e + 11] != 0x0F:
                        block[e + 20:e + 22] = b"\0\0"
                f.seek(data + (c - 2) * cluster)
                f.write(block)


def card(work, variant):
    image = os.path.join(work, "card.img")
    with open(image, "wb") as f:
        f.truncate(34 * MIB)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-i", "12345678", image], check=True, stdout=subprocess.DEVNULL)
    clips = {}
    if variant == "windows":
        subprocess.run(["mmd", "-i", image, "::/DCIM"], check=True)
        for i in range(3):
            name = "V%d.MP4" % i
            clips[name] = clip(work, "v%d.mp4" % i, i == 1, i)
            copy_in(work, image, name, clips[name], "::/DCIM/" + name, old_time=True)
    subprocess.run(["mmd", "-i", image, "::/FILL"], check=True)
    with open(image, "rb") as f:
        f.seek(512 + 0x1E8)
        free = struct.unpack("<I", f.read(4))[0] * 512
    count = (free - 64 * 1024) // (8192 + 32)
    fillers = os.path.join(work, "fillers")
    os.makedirs(fillers)
    folders_after = [2, 6, 9, 14] if variant == "copied" else []
    names = []
    for i in range(count):
        name = os.path.join(fillers, "F%05d.BIN" % i)
        with open(name, "wb") as f:
            f.write(os.urandom(8192))
        names.append(name)
        if i in folders_after:
            subprocess.run(["mcopy", "-i", image] + names + ["::/FILL/"], check=True)
            subprocess.run(["mmd", "-i", image, "::/FILL/D%05d" % i], check=True)
            names = []
    if names:
        subprocess.run(["mcopy", "-i", image] + names + ["::/FILL/"], check=True)
    subprocess.run(["mdel", "-i", image, "::/FILL/F????[13579].BIN"], check=True)
    if variant == "windows":
        for name in clips:
            subprocess.run(["mdel", "-i", image, "::/DCIM/" + name], check=True)
        clear_deleted_high_words(image, "/FILL")
        clear_deleted_high_words(image, "/DCIM")
        return image, clips
    subprocess.run(["mmd", "-i", image, "::/DCIM"], check=True)
    subprocess.run(["mmd", "-i", image, "::/DCIM/NEW"], check=True)
    clips = {"END.MP4": clip(work, "a.mp4", False, 0), "START.MP4": clip(work, "b.mp4", True, 1)}
    for name, data in clips.items():
        copy_in(work, image, name, data, "::/DCIM/" + name, old_time=variant == "copied")
    for i in folders_after:
        subprocess.run(["mrd", "-i", image, "::/FILL/D%05d" % i], check=True)
    extents = run(["mshowfat", "-i", image, "::/DCIM/END.MP4"]).stdout
    first = int(extents.split("<", 1)[1].split("-", 1)[0].split(">", 1)[0])
    for name in clips:
        subprocess.run(["mdel", "-i", image, "::/DCIM/" + name], check=True)
    if variant == "reused":
        # A later clip in the holes of the first (the allocator's hint set
        # to where it began): the first is lost where they overlap.
        with open(image, "r+b") as f:
            f.seek(512 + 0x1EC)
            f.write(struct.pack("<I", first - 1))
        later = clip(work, "c.mp4", True, 2, 6)
        path = os.path.join(work, "LATER.MP4")
        with open(path, "wb") as f:
            f.write(later)
        subprocess.run(["mcopy", "-i", image, path, "::/DCIM/NEW/LATER.MP4"], check=True)
        subprocess.run(["mdel", "-i", image, "::/DCIM/NEW/LATER.MP4"], check=True)
        clips["LATER.MP4"] = later
    if variant == "freed":
        subprocess.run(["mdel", "-i", image, "::/FILL/F????[02468].BIN"], check=True)
    return image, clips


def decodes(path):
    result = run(["ffmpeg", "-v", "error", "-err_detect", "explode", "-xerror", "-i", path, "-f", "null", "-"])
    return result.returncode == 0 and not result.stderr.strip()


def videos(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                head = f.read(12)
            if head[4:8] == b"ftyp":
                found.append(path)
    return found


def score(paths, wanted):
    identical = playable = 0
    for path in paths:
        with open(path, "rb") as f:
            if digest(f.read()) in wanted:
                identical += 1
        playable += decodes(path)
    return identical, playable


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    zelvo = os.path.abspath(sys.argv[1])
    cards = sys.argv[2:] or ["holes", "reused", "freed", "copied", "windows"]
    header = ["card", "clips", "TSK identical", "TSK decode", "PhotoRec identical", "PhotoRec decode",
              "zelvo identical", "zelvo decode", "zelvo verdicts", "TSK s", "PhotoRec s", "zelvo s"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    shortfall = False
    with tempfile.TemporaryDirectory(prefix="zelvo-fragments-") as top:
        for variant in cards:
            work = os.path.join(top, variant)
            os.makedirs(work)
            image, clips = card(work, variant)
            wanted = {digest(d) for d in clips.values()}
            started = time.monotonic()
            run(["tsk_recover", image, os.path.join(work, "tsk")])
            tsk_s = time.monotonic() - started
            os.makedirs(os.path.join(work, "photorec"))
            started = time.monotonic()
            run(["photorec", "/log", "/d", os.path.join(work, "photorec", "r"), "/cmd", image, "search"], cwd=work)
            photorec_s = time.monotonic() - started
            started = time.monotonic()
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
            listing = run([zelvo, "recover", image, "--to", os.path.join(work, "zelvo"), "--json"], env=env)
            zelvo_s = time.monotonic() - started
            verdicts = {}
            for line in listing.stdout.splitlines():
                if line.startswith("{"):
                    record = json.loads(line)
                    if record.get("playable"):
                        verdicts[record["playable"]] = verdicts.get(record["playable"], 0) + 1
            tsk = score(videos(os.path.join(work, "tsk")), wanted)
            photorec = score(videos(os.path.join(work, "photorec")), wanted)
            ours = score(videos(os.path.join(work, "zelvo")), wanted)
            shortfall |= ours[0] < max(tsk[0], photorec[0])
            verdict_text = ", ".join("%d %s" % (n, v) for v, n in sorted(verdicts.items()))
            print("| %s | %d | %d | %d | %d | %d | %d | %d | %s | %.1f | %.1f | %.1f |" % (
                variant, len(clips), tsk[0], tsk[1], photorec[0], photorec[1], ours[0], ours[1], verdict_text,
                tsk_s, photorec_s, zelvo_s))
    return 1 if shortfall else 0


if __name__ == "__main__":
    sys.exit(main())
