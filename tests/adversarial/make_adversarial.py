#!/usr/bin/env python3
"""Builds the adversarial media set: small images whose metadata is crafted
to send a careless scanner into loops, huge allocations or reads past the
medium. Each image is made from a real file system (mkfs.fat + mtools,
mkntfs) and then patched in place.

Usage: make_adversarial.py OUT_DIR [NAME ...]
Writes OUT_DIR/<name>.img for every case (or the named ones).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- FAT helpers

class Fat:
    """Just enough FAT reading to find and patch entries of a fresh volume."""

    def __init__(self, data):
        self.d = data
        self.bps = struct.unpack_from("<H", data, 11)[0]
        self.spc = data[13]
        self.reserved = struct.unpack_from("<H", data, 14)[0]
        self.fats = data[16]
        self.root_entries = struct.unpack_from("<H", data, 17)[0]
        fat16 = struct.unpack_from("<H", data, 22)[0]
        self.fat_size = fat16 or struct.unpack_from("<I", data, 36)[0]
        self.fat32 = fat16 == 0
        self.root_cluster = struct.unpack_from("<I", data, 44)[0] if self.fat32 else 0
        self.root_sectors = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.fat_start = self.reserved * self.bps
        self.root_start = (self.reserved + self.fats * self.fat_size) * self.bps
        self.data_start = self.root_start + self.root_sectors * self.bps
        self.cluster_bytes = self.bps * self.spc

    def cluster_offset(self, c):
        return self.data_start + (c - 2) * self.cluster_bytes

    def set_fat(self, c, value):
        for i in range(self.fats):
            base = self.fat_start + i * self.fat_size * self.bps
            if self.fat32:
                struct.pack_into("<I", self.d, base + 4 * c, value)
            else:
                struct.pack_into("<H", self.d, base + 2 * c, value)

    def dir_region(self, cluster):
        if cluster == 0 and not self.fat32:
            return self.root_start, self.root_sectors * self.bps
        return self.cluster_offset(cluster or self.root_cluster), self.cluster_bytes

    def find(self, cluster, short_name):
        """Offset of the 32-byte short entry named `short_name` (11 bytes) in a directory."""
        start, length = self.dir_region(cluster)
        for off in range(start, start + length, 32):
            if self.d[off:off + 11] == short_name:
                return off
        raise KeyError(short_name)

    def first_cluster(self, entry_offset):
        hi = struct.unpack_from("<H", self.d, entry_offset + 20)[0]
        lo = struct.unpack_from("<H", self.d, entry_offset + 26)[0]
        return (hi << 16) | lo


def new_fat(path, bits, kib, files):
    args = ["mkfs.fat", "-C", "-F", str(bits)]
    if bits == 32:
        args += ["-s", "1"]
    run(*args, path, str(kib))
    with tempfile.TemporaryDirectory() as tmp:
        for name, content in files:
            if name.endswith("/"):
                run("mmd", "-i", path, "::/" + name.rstrip("/"))
                continue
            src = os.path.join(tmp, "f")
            with open(src, "wb") as f:
                f.write(content)
            run("mcopy", "-i", path, src, "::/" + name)


def patch(path, fn):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        fn(data)
        f.seek(0)
        f.write(data)


def fat_cyclic_chain(path):
    """A folder whose cluster chain points back at itself, a live file whose
    chain loops between two clusters, and a deleted file whose size claims
    4 GiB."""
    new_fat(path, 16, 16384, [("DIR/", None), ("DIR/INSIDE.TXT", b"x" * 100),
                              ("LOOP.BIN", os.urandom(5000)), ("GONE.MP4", os.urandom(3000))])
    run("mdel", "-i", path, "::/GONE.MP4")

    def craft(d):
        fat = Fat(d)
        dir_cluster = fat.first_cluster(fat.find(0, b"DIR        "))
        fat.set_fat(dir_cluster, dir_cluster)
        loop = fat.find(0, b"LOOP    BIN")
        c = fat.first_cluster(loop)
        fat.set_fat(c + 1, c)
        gone = fat.find(0, b"\xe5ONE    MP4")
        struct.pack_into("<I", d, gone + 28, 0xFFFFFFF0)
    patch(path, craft)


def fat_self_folder(path):
    """A folder that lists itself as a subfolder, whose ".." names itself,
    and a deleted folder entry pointing at the root's first data cluster.
    A deleted file in that folder must be found once, under A/B/."""
    new_fat(path, 32, 40960, [("A/", None), ("A/B/", None), ("A/B/F.TXT", b"hello"),
                              ("A/B/gone clip.txt", b"g" * 700)])
    run("mdel", "-i", path, "::/A/B/gone clip.txt")

    def craft(d):
        fat = Fat(d)
        a = fat.first_cluster(fat.find(fat.root_cluster, b"A          "))
        b_entry = fat.find(a, b"B          ")
        b = fat.first_cluster(b_entry)
        # B's ".." entry names B itself, and B holds an entry "SELF" = B.
        dotdot = fat.find(b, b"..         ")
        struct.pack_into("<H", d, dotdot + 26, b & 0xFFFF)
        struct.pack_into("<H", d, dotdot + 20, b >> 16)
        start, length = fat.dir_region(b)
        for off in range(start, start + length, 32):
            if d[off] == 0:
                d[off:off + 32] = d[b_entry:b_entry + 32]
                d[off:off + 11] = b"SELF       "
                # and a deleted folder entry that points at the root
                nxt = off + 32
                d[nxt:nxt + 32] = d[b_entry:b_entry + 32]
                d[nxt:nxt + 11] = b"\xe5OOT       "
                struct.pack_into("<H", d, nxt + 26, fat.root_cluster & 0xFFFF)
                struct.pack_into("<H", d, nxt + 20, fat.root_cluster >> 16)
                break
    patch(path, craft)


def fat_many_folders(path):
    """65,536 folders: 256 folders of 256 folders each, half of the inner
    ones deleted, and a deleted file in one of the last."""
    run("mkfs.fat", "-C", "-F", "32", "-s", "1", path, str(81920))
    top = ["::/D%d" % i for i in range(256)]
    run("mmd", "-i", path, *top)
    for i in range(256):
        run("mmd", "-i", path, *["::/D%d/S%d" % (i, j) for j in range(255)])
    for i in range(0, 256, 2):
        run("mrd", "-i", path, *["::/D%d/S%d" % (i, j) for j in range(0, 255, 2)])
    # One deleted file deep in the tree, which must be found in its folder.
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "f")
        with open(src, "wb") as f:
            f.write(b"m" * 900)
        run("mcopy", "-i", path, src, "::/D255/S253/last clip.txt")
    run("mdel", "-i", path, "::/D255/S253/last clip.txt")


def fat_hostile_names(path):
    """Entries whose names try to leave the destination folder: '..', '/',
    NUL, control characters and a 255-byte long name."""
    long_name = "L" * 251 + ".txt"
    new_fat(path, 16, 16384, [("DOTDOT.TXT", b"a" * 40), ("SLASH.TXT", b"b" * 40),
                              ("CTRL.TXT", b"c" * 40), (long_name, b"d" * 40)])
    for name in ("DOTDOT.TXT", "SLASH.TXT", "CTRL.TXT", long_name):
        run("mdel", "-i", path, "::/" + name)

    def craft(d):
        fat = Fat(d)
        for old, new in ((b"\xe5OTDOT  TXT", b"\xe5.         "),
                         (b"\xe5LASH   TXT", b"\xe5/../X  TXT"),
                         (b"\xe5TRL    TXT", b"\xe5\x01\x02\x00\x1f   TXT")):
            off = fat.find(0, old)
            d[off:off + 11] = new
    patch(path, craft)


def fat_traversal_names(path):
    """Live files inside a folder whose own entry was deleted (so they are
    recovered with their long names), the long names rewritten to climb out
    of the destination: "../../evil.txt", "a/../../b.txt" and one with NUL
    and control characters."""
    names = ["placeholder-name-one.txt", "placeholder-name-two.txt", "placeholder-name-six.txt"]
    new_fat(path, 16, 16384, [("HOLD/", None)] + [("HOLD/" + n, b"%d" % i * 50) for i, n in enumerate(names)])
    evil = ["../../evil.txt", "a/../../b.txt", "c\x00\x01\x1f\x7f.txt"]

    def craft(d):
        fat = Fat(d)
        hold_entry = fat.find(0, b"HOLD       ")
        hold = fat.first_cluster(hold_entry)
        d[hold_entry] = 0xE5
        start, length = fat.dir_region(hold)
        runs, current = [], []
        for off in range(start, start + length, 32):
            if d[off] == 0:
                break
            if d[off + 11] == 0x0F:
                current.append(off)
            elif current:
                runs.append(current)
                current = []
        for run_offsets, name in zip(runs, evil):
            units = list(name.encode("utf-16-le"))
            chars = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)] + [0]
            chars += [0xFFFF] * (13 * len(run_offsets) - len(chars))
            # The entry nearest the short entry holds characters 0-12.
            for k, off in enumerate(reversed(run_offsets)):
                part = chars[13 * k:13 * k + 13]
                slots = list(range(1, 11, 2)) + list(range(14, 26, 2)) + list(range(28, 32, 2))
                for slot, ch in zip(slots, part):
                    struct.pack_into("<H", d, off + slot, ch)
    patch(path, craft)


def raw_huge_claims(path):
    """No file system; headers whose length fields claim far more than the
    1 MiB medium holds."""
    d = bytearray(1 << 20)
    # RIFF/AVI claiming 4 GiB.
    d[0:12] = b"RIFF" + struct.pack("<I", 0xFFFFFFF0) + b"AVI "
    d[12:24] = b"LIST" + struct.pack("<I", 0xFFFFFF00) + b"hdrl"
    # JPEG that never ends.
    d[4096:4100] = b"\xff\xd8\xff\xe0"
    d[4100:4116] = b"\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    # MP4 with a 64-bit box size past the medium.
    d[8192:8224] = struct.pack(">I", 1) + b"ftyp" + struct.pack(">Q", 1 << 40) + b"isom" + bytes(12)
    # PNG whose first chunk claims 2 GiB.
    d[12288:12304] = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 0x7FFFFFFF) + b"IHDR"
    # Bitmap claiming 4 GiB, WAVE claiming 4 GiB, ASF with a 2^63 size.
    d[16384:16390] = b"BM" + struct.pack("<I", 0xFFFFFFFF)
    d[20480:20492] = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
    asf_guid = bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C")
    d[24576:24600] = asf_guid + struct.pack("<Q", 1 << 63)
    with open(path, "wb") as f:
        f.write(d)


# ---------------------------------------------------------------- NTFS helpers

def fixup(record, sector=512):
    usa = struct.unpack_from("<H", record, 4)[0]
    count = struct.unpack_from("<H", record, 6)[0]
    usn = 0x0101
    struct.pack_into("<H", record, usa, usn)
    for i in range(1, count):
        end = i * sector - 2
        record[usa + 2 * i:usa + 2 * i + 2] = record[end:end + 2]
        struct.pack_into("<H", record, end, usn)


def attr_resident(type_code, value, attr_id, name=""):
    name_bytes = name.encode("utf-16-le")
    header = 24
    name_off = header
    value_off = (header + len(name_bytes) + 7) & ~7
    length = (value_off + len(value) + 7) & ~7
    a = bytearray(length)
    struct.pack_into("<IIBBHHH", a, 0, type_code, length, 0, len(name) if name else 0,
                     name_off, 0, attr_id)
    struct.pack_into("<IHBB", a, 16, len(value), value_off, 0, 0)
    a[name_off:name_off + len(name_bytes)] = name_bytes
    a[value_off:value_off + len(value)] = value
    return bytes(a)


def attr_nonresident(type_code, runs, size, attr_id, last_vcn=0):
    header = 64
    length = (header + len(runs) + 7) & ~7
    a = bytearray(length)
    struct.pack_into("<IIBBHHH", a, 0, type_code, length, 1, 0, header, 0, attr_id)
    struct.pack_into("<QQHHI", a, 16, 0, last_vcn, header, 0, 0)
    struct.pack_into("<QQQ", a, 40, (size + 4095) & ~4095, size, size)
    a[header:header + len(runs)] = runs
    return bytes(a)


def file_name_value(name, parent=5, size=0):
    n = name.encode("utf-16-le")
    v = bytearray(66 + len(n))
    struct.pack_into("<Q", v, 0, parent | (5 << 48))
    t = 132000000000000000
    struct.pack_into("<QQQQQQII", v, 8, t, t, t, t, size, size, 0x20, 0)
    v[64] = len(name)
    v[65] = 1  # Win32 namespace
    v[66:] = n
    return bytes(v)


def std_info_value():
    t = 132000000000000000
    return struct.pack("<QQQQI", t, t, t, t, 0x20) + bytes(28)


def mft_record(number, attributes, flags=0, bytes_in_use=None, record_size=1024):
    r = bytearray(record_size)
    r[0:4] = b"FILE"
    struct.pack_into("<HH", r, 4, 48, record_size // 512 + 1)
    struct.pack_into("<QHHHH", r, 8, 0, 5, 1, 56, flags)
    body = b"".join(attributes) + struct.pack("<I", 0xFFFFFFFF) + bytes(4)
    r[56:56 + len(body)] = body
    used = 56 + len(body)
    struct.pack_into("<IIQHH", r, 24, bytes_in_use if bytes_in_use is not None else used,
                     record_size, 0, 8, 0)
    struct.pack_into("<I", r, 44, number)
    fixup(r)
    return r


class Ntfs:
    def __init__(self, d):
        self.d = d
        self.bps = struct.unpack_from("<H", d, 11)[0]
        self.cluster = self.bps * d[13]
        self.mft = struct.unpack_from("<Q", d, 48)[0] * self.cluster

    def free_clusters(self, count):
        """First run of `count` clusters after the middle of the volume
        (mkntfs leaves it free)."""
        total = len(self.d) // self.cluster
        return total // 2

    def relocate_mft(self, records):
        """Moves the MFT to free space with room for `records` records so
        crafted records can be added after the system files."""
        start = self.free_clusters(records * 1024 // self.cluster)
        old = bytes(self.d[self.mft:self.mft + 27 * 1024])
        new_off = start * self.cluster
        self.d[new_off:new_off + len(old)] = old
        # Rewrite record 0's $DATA with one run at the new place.
        rec = bytearray(self.d[new_off:new_off + 1024])
        unfix(rec)
        off = struct.unpack_from("<H", rec, 20)[0]
        while True:
            t, ln = struct.unpack_from("<II", rec, off)
            if t == 0xFFFFFFFF:
                break
            if t == 0x80:
                clusters = records * 1024 // self.cluster
                size = records * 1024
                struct.pack_into("<Q", rec, off + 24, clusters - 1)
                struct.pack_into("<QQQ", rec, off + 40, size, size, size)
                run_off = struct.unpack_from("<H", rec, off + 32)[0]
                runs = bytes([0x32]) + struct.pack("<H", clusters) + struct.pack("<I", start)[:3] + b"\x00"
                rec[off + run_off:off + run_off + len(runs)] = runs
            off += ln
        fixup(rec)
        self.d[new_off:new_off + 1024] = rec
        struct.pack_into("<Q", self.d, 48, start)
        self.mft = new_off

    def put(self, number, record):
        self.d[self.mft + number * 1024:self.mft + (number + 1) * 1024] = record


def unfix(record, sector=512):
    usa = struct.unpack_from("<H", record, 4)[0]
    count = struct.unpack_from("<H", record, 6)[0]
    for i in range(1, count):
        end = i * sector - 2
        record[end:end + 2] = record[usa + 2 * i:usa + 2 * i + 2]


def ntfs_hostile_records(path):
    """Deleted file records with: an attribute list that names its own record,
    zero-length and huge runs, a 9-byte run length field, an attribute of
    length 0, bytes-in-use past the record, and an attribute running past it."""
    with open(path, "wb") as f:
        f.truncate(16 << 20)
    run("mkntfs", "-Q", "-F", path)

    def craft(d):
        n = Ntfs(d)
        n.relocate_mft(64)
        si = attr_resident(0x10, std_info_value(), 0)
        # 40: attribute list pointing at record 40 itself for its $DATA.
        entry = struct.pack("<IHBBQQH", 0x80, 32, 0, 26, 0, 40 | (5 << 48), 3) + bytes(6)
        n.put(40, mft_record(40, [si, attr_resident(0x20, entry, 1),
                                  attr_resident(0x30, file_name_value("selflist.mp4"), 2)]))
        # 41: a zero-length run, then a run of 2^40 clusters.
        runs = bytes([0x11, 0x00, 0x10]) + bytes([0x16]) + (1 << 40).to_bytes(6, "little") + b"\x01\x00"
        n.put(41, mft_record(41, [si, attr_resident(0x30, file_name_value("hugerun.mov", size=1 << 40), 2),
                                  attr_nonresident(0x80, runs, 1 << 40, 3, last_vcn=(1 << 40))]))
        # 42: a run whose length field is 9 bytes wide.
        runs = bytes([0x19]) + bytes(9) + b"\x10\x00"
        n.put(42, mft_record(42, [si, attr_resident(0x30, file_name_value("widerun.avi", size=8192), 2),
                                  attr_nonresident(0x80, runs, 8192, 3)]))
        # 43: an attribute whose length is 0 (a walk that trusts it never ends).
        bad = bytearray(attr_resident(0x30, file_name_value("zerolen.mp3"), 2))
        struct.pack_into("<I", bad, 4, 0)
        n.put(43, mft_record(43, [si, bytes(bad)]))
        # 44: bytes in use larger than the record; 45: an attribute past the end.
        n.put(44, mft_record(44, [si, attr_resident(0x30, file_name_value("inuse.wav"), 2)],
                             bytes_in_use=0xFFFF))
        long_attr = bytearray(attr_resident(0x30, file_name_value("pastend.jpg"), 2))
        struct.pack_into("<I", long_attr, 4, 0x7FFFFFF0)
        n.put(45, mft_record(45, [si, bytes(long_attr)]))
        # 47-49: names that try to climb out of the destination, with data.
        for number, name in ((47, "../../evil.mp4"), (48, "sub/../../x.jpg"), (49, "nul\x00ctl\x01.avi")):
            n.put(number, mft_record(number, [si, attr_resident(0x30, file_name_value(name, size=64), 2),
                                              attr_resident(0x80, b"E" * 64, 3)]))
        # 46: a $FILE_NAME whose parent is itself (a folder loop for paths).
        n.put(46, mft_record(46, [si, attr_resident(0x30, file_name_value("ownparent", parent=46), 2)],
                             flags=2))
    patch(path, craft)

# -------------------------------------------------------------- exFAT helpers

class Exfat:
    """Geometry of a fresh mkfs.exfat volume and entry-set writing."""

    def __init__(self, data):
        self.d = data
        self.bps = 1 << data[108]
        self.spc = 1 << data[109]
        self.fat_start = struct.unpack_from("<I", data, 80)[0] * self.bps
        self.heap = struct.unpack_from("<I", data, 88)[0] * self.bps
        self.clusters = struct.unpack_from("<I", data, 92)[0]
        self.root = struct.unpack_from("<I", data, 96)[0]
        self.cluster_bytes = self.bps * self.spc

    def cluster_offset(self, c):
        return self.heap + (c - 2) * self.cluster_bytes

    def set_fat(self, c, value):
        struct.pack_into("<I", self.d, self.fat_start + 4 * c, value)

    def free_slot(self, cluster):
        at = self.cluster_offset(cluster)
        while self.d[at] != 0:
            at += 32
        return at


def exfat_set(name, first_cluster, size, folder=False, deleted=True, flags=0x03, valid=None):
    """The bytes of an entry set, its checksum computed as when in use."""
    units = name.encode("utf-16-le")
    parts = [units[i:i + 30] for i in range(0, len(units), 30)] or [b""]
    entries = bytearray(32 * (2 + len(parts)))
    entries[0] = 0x85
    entries[1] = 1 + len(parts)
    struct.pack_into("<H", entries, 4, 0x10 if folder else 0x20)
    struct.pack_into("<I", entries, 12, (45 << 25) | (6 << 21) | (15 << 16))
    entries[32] = 0xC0
    entries[33] = flags
    entries[35] = len(name)
    struct.pack_into("<Q", entries, 40, size if valid is None else valid)
    struct.pack_into("<I", entries, 52, first_cluster)
    struct.pack_into("<Q", entries, 56, size)
    for i, part in enumerate(parts):
        entries[64 + 32 * i] = 0xC1
        entries[66 + 32 * i:66 + 32 * i + len(part)] = part
    total = 0
    for i, byte in enumerate(entries):
        if i in (2, 3):
            continue
        total = (((total & 1) << 15) | (total >> 1)) + byte & 0xFFFF
    struct.pack_into("<H", entries, 2, total)
    if deleted:
        for i in range(0, len(entries), 32):
            entries[i] &= 0x7F
    return bytes(entries)


def exfat_hostile(path):
    """Deleted names with '/' and '..', a deleted folder that lists itself
    and one naming the root, a root chain that loops, a set with a wrong
    checksum, and sizes far past the volume."""
    with open(path, "wb") as f:
        f.truncate(16 << 20)
    run("mkfs.exfat", "-c", "4K", path)

    def craft(d):
        v = Exfat(d)
        loop_dir = v.clusters - 20
        at = v.free_slot(v.root)
        sets = [
            exfat_set("../../escape.mp4", loop_dir + 5, 5000),
            exfat_set("a/b\\c.mp4", loop_dir + 6, 3000),
            exfat_set("..", loop_dir + 7, 100),
            exfat_set("LOOP", loop_dir, v.cluster_bytes, folder=True),
            exfat_set("ROOTAGAIN", v.root, v.cluster_bytes, folder=True, flags=0x01),
            exfat_set("huge.mov", loop_dir + 8, 1 << 44, valid=1 << 43),
            exfat_set("zeros.mov", loop_dir + 11, 1 << 44, valid=0),
        ]
        bad = bytearray(exfat_set("badsum.mp4", loop_dir + 9, 100))
        bad[2] ^= 0xFF
        sets.append(bytes(bad))
        for entry_set in sets:
            d[at:at + len(entry_set)] = entry_set
            at += len(entry_set)
        # LOOP holds itself and a file; the root's chain comes back to itself.
        inner = v.cluster_offset(loop_dir)
        for entry_set in (exfat_set("LOOP", loop_dir, v.cluster_bytes, folder=True),
                          exfat_set("inside.mp4", loop_dir + 10, 2000)):
            d[inner:inner + len(entry_set)] = entry_set
            inner += len(entry_set)
        v.set_fat(v.root, v.root)
    patch(path, craft)


CASES = {
    "fat-cyclic-chain": fat_cyclic_chain,
    "fat-self-folder": fat_self_folder,
    "fat-many-folders": fat_many_folders,
    "fat-hostile-names": fat_hostile_names,
    "fat-traversal-names": fat_traversal_names,
    "raw-huge-claims": raw_huge_claims,
    "ntfs-hostile-records": ntfs_hostile_records,
    "exfat-hostile": exfat_hostile,
}


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or list(CASES)
    os.makedirs(out, exist_ok=True)
    for name in names:
        target = os.path.join(out, name + ".img")
        if name.startswith("ntfs") and not shutil.which("mkntfs"):
            continue
        if os.path.exists(target):
            os.remove(target)
        CASES[name](target)


if __name__ == "__main__":
    main()
