#!/usr/bin/env python3
"""Writes camera files for which no encoder is at hand, laid out as their
published structures say: TIFF-based raw files with their makers' markers
(cr2, nef, arw, dng, pef, orf, rw2), RAF, CR3 boxes, AMR frames and the
JPEG XL box form. Usage: make_camera_files.py KIND OUT [SEED]"""
import random
import struct
import sys


def tiff(kind, rng):
    big = kind in ("nef", "pef")
    e = ">" if big else "<"
    head = {"orf": b"IIRO", "rw2": b"IIU\0"}.get(kind, b"MM\0*" if big else b"II*\0")
    first = 0x18 if kind == "rw2" else 16 if kind == "cr2" else 8
    out = bytearray(head + struct.pack(e + "I", first))
    if kind == "cr2":
        out += b"CR\x02\0" + struct.pack(e + "I", 0)  # raw IFD offset, filled below
    out += bytes(first - len(out))

    def align():
        if len(out) % 2:
            out.append(0)

    def ifd(entries, next_offset=0):
        """entries: (tag, type, count, value bytes); returns the IFD's offset."""
        align()
        at = len(out)
        size = 2 + 12 * len(entries) + 4
        data_at = at + size
        body, data = bytearray(struct.pack(e + "H", len(entries))), bytearray()
        for tag, typ, count, value in sorted(entries):
            if len(value) <= 4:
                body += struct.pack(e + "HHI", tag, typ, count) + value.ljust(4, b"\0")
            else:
                body += struct.pack(e + "HHII", tag, typ, count, data_at + len(data))
                data += value + (b"\0" if len(value) % 2 else b"")
        body += struct.pack(e + "I", next_offset)
        out.extend(body + data)
        return at

    def long(v):
        return struct.pack(e + "I", v)

    def short(v):
        return struct.pack(e + "H", v)

    def ascii(text):
        # NUL-padded to an even count, as writers that keep values on word
        # boundaries store it: the last value then ends the file exactly.
        value = text.encode() + b"\0" * (2 - len(text) % 2)
        return (271, 2, len(value), value)

    def strip(n):
        align()
        at = len(out)
        out.extend(rng.randbytes(n))
        return at

    # The raw image in a strip of its own, a preview strip, the directories.
    raw_bytes, preview_bytes = 6000 + rng.randrange(3000), 1500 + rng.randrange(500)
    raw_at = strip(raw_bytes)
    preview_at = strip(preview_bytes)
    maker = {"cr2": "Canon", "nef": "NIKON CORPORATION", "arw": "SONY", "dng": "Canon", "pef": "PENTAX",
             "orf": "OLYMPUS IMAGING CORP.", "rw2": "Panasonic"}[kind]
    note = {"nef": b"Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", "arw": b"SONY DSC \0\0\0", "pef": b"AOC\0MM"}.get(kind)
    exif_at = None
    if note is not None:
        exif_at = ifd([(37500, 7, len(note) + 16, note + rng.randbytes(16)), (36864, 7, 4, b"0230")])
    raw_ifd = ifd([(254, 4, 1, long(0)), (256, 4, 1, long(60)), (257, 4, 1, long(50)), (259, 3, 1, short(1)),
                   (273, 4, 1, long(raw_at)), (279, 4, 1, long(raw_bytes))])
    entries = [(254, 4, 1, long(1)), (256, 4, 1, long(16)), (257, 4, 1, long(12)), (259, 3, 1, short(6)),
               ascii(maker), (273, 4, 1, long(preview_at)), (279, 4, 1, long(preview_bytes))]
    if kind == "dng":
        entries.append((50706, 1, 4, bytes([1, 4, 0, 0])))
    if kind in ("nef", "arw", "dng", "pef"):
        entries.append((330, 4, 1, long(raw_ifd)))
    if exif_at is not None:
        entries.append((34665, 4, 1, long(exif_at)))
    # The first directory sits where the header points, the rest after it.
    first_ifd = ifd(entries, raw_ifd if kind in ("cr2", "orf", "rw2") else 0)
    out[4:8] = long(first_ifd)
    if kind == "cr2":
        out[12:16] = long(raw_ifd)
    # An embedded first directory that is not where the header says would
    # not be TIFF: move the header's pointer only, the layout stays valid.
    return bytes(out)


def raf(rng):
    out = bytearray(b"FUJIFILMCCD-RAW 0201FF383501" + b"X-T99".ljust(32, b"\0") + b"0100" + bytes(20))
    assert len(out) == 84
    jpeg = b"\xff\xd8\xff\xdb" + rng.randbytes(3000) + b"\xff\xd9"
    header = rng.randbytes(600)
    cfa = rng.randbytes(9000)
    base = 160
    offsets = [base, base + len(jpeg), base + len(jpeg) + len(header)]
    out += struct.pack(">6I", offsets[0], len(jpeg), offsets[1], len(header), offsets[2], len(cfa))
    out += bytes(base - len(out))
    return bytes(out + jpeg + header + cfa)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def cr3(rng):
    canon = bytes.fromhex("85c0b687820f11e08111f4ce462b6a48")
    xmp = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")
    preview = bytes.fromhex("eaf42b5e1c984b88b9fbb7dc406e4d16")
    moov = box(b"moov", box(b"uuid", canon + box(b"CNCV", b"CanonCR3_001/00.09.00/00.00.00") +
                            box(b"CMT1", rng.randbytes(300))) +
               box(b"trak", box(b"tkhd", bytes(84))))
    return (box(b"ftyp", b"crx \0\0\0\x01crx isom") + moov + box(b"uuid", xmp + rng.randbytes(900)) +
            box(b"uuid", preview + rng.randbytes(2500)) + box(b"mdat", rng.randbytes(12000)))


def amr(rng):
    out = bytearray(b"#!AMR\n")
    for i in range(120):
        if i % 40 == 39:
            out += b"\x44" + rng.randbytes(5)  # a silence descriptor
        else:
            out += b"\x3c" + rng.randbytes(31)  # 12.2 kbit/s speech, quality bit set
    return bytes(out)


def jxl(rng):
    return (bytes.fromhex("0000000c4a584c200d0a870a") + box(b"ftyp", b"jxl \0\0\0\0jxl ") +
            box(b"jxll", b"\x0a") + box(b"jxlc", b"\xff\x0a" + rng.randbytes(5000)) +
            box(b"Exif", bytes(4) + b"II*\0\x08\0\0\0\0\0\0\0\0\0"))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    if kind in ("cr2", "nef", "arw", "dng", "pef", "orf", "rw2"):
        data = tiff(kind, rng)
    else:
        data = {"raf": raf, "cr3": cr3, "amr": amr, "jxl": jxl}[kind](rng)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
