"""NTFS test media for the peer comparison, made with mkntfs and written
through an ntfs-3g mount (needs root and /dev/fuse).

Each builder makes one image in a work folder and returns the files it
deleted: {"path": "gone/inner/b.bin", "data": bytes}. The volume is first
filled with interleaved 16 KiB files and every other one removed, so the
larger files are split over the holes; nothing is written after the
deletions, so no deleted file's clusters are reused.
"""
import os
import random
import shutil
import subprocess
import tempfile
import time

# The peers beside The Sleuth Kit that know this file system.
EXTRA_PEERS = ["ntfsundelete"]

JPEG = b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
MP4 = b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2"
PDF = b"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"


def _content(rng, header, size):
    return header + rng.randbytes(size - len(header))


def _picture(work):
    """A real JPEG: a photo whose data does not look like one is never listed."""
    path = os.path.join(work, "picture.jpg")
    subprocess.run(["convert", "-size", "320x240", "plasma:fractal", "-quality", "90", path], check=True)
    with open(path, "rb") as f:
        return f.read()


class Mount:
    """ntfs-3g in the foreground, so that leaving waits for its last write."""

    def __init__(self, image):
        self.dir = tempfile.mkdtemp(prefix="zelvo-ntfs-mnt-")
        self.process = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, self.dir],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.ismount(self.dir):
                return
            time.sleep(0.05)
        raise RuntimeError("ntfs-3g did not mount " + image)

    def __enter__(self):
        return self.dir

    def __exit__(self, *_):
        subprocess.run(["umount", self.dir], check=True)
        self.process.wait()
        os.rmdir(self.dir)


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def _build(work, name, sector_size, mib, cluster_bytes=None):
    image = os.path.join(work, name + ".img")
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    args = ["mkntfs", "-Q", "-F", "-q", "-s", str(sector_size)]
    if cluster_bytes:
        args += ["-c", str(cluster_bytes)]
    subprocess.run(args + [image], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rng = random.Random(sector_size * 7 + mib)
    files = {
        "root small.txt": rng.randbytes(300),
        "empty.txt": b"",
        "photo.jpg": _picture(work),
        "Café 日本 \U0001F600.pdf": _content(rng, PDF, 7000),
        "frag/large.mp4": _content(rng, MP4, 1500000),
        "frag/medium.avi": rng.randbytes(600000),
        "live/deleted in live folder.bin": rng.randbytes(90000),
        "gone/a.txt": rng.randbytes(900),
        "gone/inner/b.jpg": _content(rng, JPEG, 33333) + b"\xFF\xD9",
        "gone/inner/deeper/c.mov": _content(rng, MP4, 250000),
    }
    with Mount(image) as root:
        os.mkdir(os.path.join(root, "fill"))
        count = 0
        try:
            while True:
                _write(os.path.join(root, "fill", "%05d" % count), rng.randbytes(16384))
                count += 1
        except OSError:
            pass
        for i in range(1, count, 2):
            os.unlink(os.path.join(root, "fill", "%05d" % i))
        for path, data in files.items():
            _write(os.path.join(root, path), data)
        _write(os.path.join(root, "live", "still here.bin"), rng.randbytes(5000))
        for path in files:
            if not path.startswith("gone/"):
                os.unlink(os.path.join(root, path))
        shutil.rmtree(os.path.join(root, "gone"))
    return image, [{"path": path, "data": data} for path, data in files.items()]


def build_ntfs512(work):
    return _build(work, "ntfs512", 512, 24)


def build_ntfs4096(work):
    return _build(work, "ntfs4096", 4096, 24)


def build_ntfs512_64k_clusters(work):
    return _build(work, "ntfs512_64k", 512, 48, 65536)


BUILDERS = {
    "ntfs512": build_ntfs512,
    "ntfs4096": build_ntfs4096,
    "ntfs512-64k-clusters": build_ntfs512_64k_clusters,
}
