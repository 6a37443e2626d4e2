"""FAT test media for the peer comparison, written with mkfs.fat and mtools.

Each builder makes one image in a work folder and returns the files it
deleted: {"path": "Photos/Holiday.jpg", "data": bytes}. Nothing is written
after the deletions, so every deleted file's clusters are contiguous and
not reused.
"""
import os
import random
import struct
import subprocess

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

JPEG = b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
MP4 = b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2"
PDF = b"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"


def _run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _content(rng, header, size):
    return header + rng.randbytes(size - len(header))


class FatImage:
    def __init__(self, path, fat_bits, kib, sectors_per_cluster=1, sector_size=512):
        self.path = path
        if os.path.exists(path):
            os.remove(path)
        _run("mkfs.fat", "-C", "-F", str(fat_bits), "-S", str(sector_size), "-s", str(sectors_per_cluster),
             "-i", "5A17BE70", path, str(kib))
        self.scratch = path + ".content"

    def mkdir(self, path):
        _run("mmd", "-i", self.path, "::/" + path)

    def write(self, path, data):
        with open(self.scratch, "wb") as out:
            out.write(data)
        _run("mcopy", "-o", "-i", self.path, self.scratch, "::/" + path)
        os.remove(self.scratch)

    def delete(self, path):
        _run("mdel", "-i", self.path, "::/" + path)

    def delete_tree(self, path):
        _run("mdeltree", "-i", self.path, "::/" + path)


def _card(image, rng):
    """A camera card: live and deleted photos and clips, a deleted folder tree,
    long and short names, a folder of several clusters."""
    deleted = []
    files = {}

    def put(path, data):
        image.write(path, data)
        files[path] = data

    image.mkdir("DCIM")
    image.mkdir("DCIM/100CAM")
    for i in range(1, 13):
        put("DCIM/100CAM/IMG_%04d.JPG" % i, _content(rng, JPEG, rng.randrange(3000, 40000)))
    put("DCIM/100CAM/Birthday party.jpg", _content(rng, JPEG, 25000))
    image.mkdir("Videos")
    put("Videos/Holiday at the sea.mp4", _content(rng, MP4, 120000))
    put("Videos/CLIP0001.MP4", _content(rng, MP4, 60000))
    put("Videos/keep.mp4", _content(rng, MP4, 30000))
    image.mkdir("Many")
    for i in range(60):
        put("Many/document number %02d.pdf" % i, _content(rng, PDF, rng.randrange(200, 3000)))
    image.mkdir("Trip")
    image.mkdir("Trip/Day one")
    put("Trip/notes.txt", b"Notes of the trip.\n" * 40)
    put("Trip/Day one/View from the hill.jpg", _content(rng, JPEG, 18000))
    put("Trip/Day one/DSC0001.JPG", _content(rng, JPEG, 9000))
    put("readme.txt", b"Live file.\n")

    gone = ["DCIM/100CAM/IMG_%04d.JPG" % i for i in (2, 5, 6, 11)]
    gone += ["DCIM/100CAM/Birthday party.jpg", "Videos/Holiday at the sea.mp4", "Videos/CLIP0001.MP4"]
    gone += ["Many/document number %02d.pdf" % i for i in range(50, 60)]
    for path in gone:
        image.delete(path)
        deleted.append({"path": path, "data": files[path]})
    image.delete_tree("Trip")
    for path in ("Trip/notes.txt", "Trip/Day one/View from the hill.jpg", "Trip/Day one/DSC0001.JPG"):
        deleted.append({"path": path, "data": files[path]})
    return deleted


SHORT_NAME_BYTES = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _!#$%&'()-@^`{}~")


def _looks_like_short_entry(entry):
    """A deleted 8.3 entry (file or folder), not file data that happens to
    start with 0xE5."""
    return (len(entry) == 32 and entry[11] in (0x20, 0x10) and all(b in SHORT_NAME_BYTES for b in entry[1:11])
            and entry[12] in (0, 0x08, 0x10, 0x18))


def _clear_high_words(image_path, deleted):
    """Clears the high cluster word of every deleted FAT32 short entry, as
    some systems do when they delete a file."""
    with open(image_path, "r+b") as f:
        data = bytearray(f.read())
        pos = 0
        while True:
            pos = data.find(b"\xE5", pos)
            if pos < 0:
                break
            if pos % 32 == 0 and _looks_like_short_entry(data[pos:pos + 32]) and data[pos + 20:pos + 22] != b"\0\0":
                data[pos + 20:pos + 22] = b"\0\0"
            pos += 1
        f.seek(0)
        f.write(data)
    return deleted


def build_fat12(work):
    path = os.path.join(work, "fat12.img")
    return path, _card(FatImage(path, 12, 1440), random.Random(12))


def build_fat16(work):
    path = os.path.join(work, "fat16.img")
    return path, _card(FatImage(path, 16, 16384), random.Random(16))


def build_fat16_4k(work):
    """FAT16 on 4096-byte sectors: a root area of 4 sectors, not 32."""
    path = os.path.join(work, "fat16-4k.img")
    return path, _card(FatImage(path, 16, 40960, sector_size=4096), random.Random(17))


def build_fat32(work):
    path = os.path.join(work, "fat32.img")
    return path, _card(FatImage(path, 32, 40960), random.Random(32))


def build_fat32_high(work):
    """FAT32 with the deleted files beyond cluster 0xFFFF and their high
    cluster words cleared."""
    path = os.path.join(work, "fat32-high.img")
    image = FatImage(path, 32, 40960)
    image.write("FILLER.BIN", b"\x11" * (33 << 20))
    deleted = _card(image, random.Random(33))
    return path, _clear_high_words(path, deleted)


BUILDERS = {
    "fat12": build_fat12,
    "fat16": build_fat16,
    "fat16-4k-sectors": build_fat16_4k,
    "fat32": build_fat32,
    "fat32-highword": build_fat32_high,
}
