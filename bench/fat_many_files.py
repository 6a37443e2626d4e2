#!/usr/bin/env python3
"""A FAT32 image holding many deleted files, written straight into its
directories: FOLDERS live folders under the root, each holding FILES/FOLDERS
deleted files (8.3 names, no long names) of one to two clusters whose
clusters are free. What a quick scan lists is every one of them; the files'
bytes are zeros (the image is sparse).

  fat_many_files.py IMAGE FILES [FOLDERS]
"""
import os
import struct
import subprocess
import sys

CLUSTER = 4096
ENTRY = 32


def main():
    image, files = sys.argv[1], int(sys.argv[2])
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else max(1, files // 1000)
    per_folder = (files + folders - 1) // folders
    dir_clusters = (per_folder + 2) * ENTRY // CLUSTER + 1
    root_clusters = folders * ENTRY // CLUSTER + 1
    data_clusters = files * 2 + folders * dir_clusters + root_clusters + 1024
    # FAT32 needs at least 65,525 clusters.
    size = max(data_clusters, 70000) * CLUSTER * 102 // 100 + (64 << 20)
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", str(CLUSTER // 512), "-i", "13572468", image],
                   check=True, stdout=subprocess.DEVNULL)
    with open(image, "r+b") as f:
        boot = f.read(512)
        reserved, fats = struct.unpack_from("<HB", boot, 14)
        fat_sectors, = struct.unpack_from("<I", boot, 36)
        root, = struct.unpack_from("<I", boot, 44)
        data_start = (reserved + fats * fat_sectors) * 512
        fat = bytearray(fat_sectors * 512)
        struct.pack_into("<II", fat, 0, 0x0FFFFFF8, 0x0FFFFFFF)

        def chain(first, count):
            for c in range(first, first + count):
                struct.pack_into("<I", fat, c * 4, c + 1 if c + 1 < first + count else 0x0FFFFFFF)

        def entry(name, ext, attr, cluster, length, deleted=False):
            raw = name.ljust(8).encode() + ext.ljust(3).encode()
            if deleted:
                raw = b"\xe5" + raw[1:]
            # 2024-05-01 12:00
            time, date = (12 << 11), ((2024 - 1980) << 9) | (5 << 5) | 1
            return struct.pack("<11sBBBHHHHHHHI", raw, attr, 0, 0, time, date, date, cluster >> 16, time, date,
                               cluster & 0xFFFF, length)

        def write_dir(first, body):
            f.seek(data_start + (first - 2) * CLUSTER)
            f.write(body)

        next_cluster = root + root_clusters
        chain(root, root_clusters)
        folder_first = []
        for d in range(folders):
            folder_first.append(next_cluster)
            chain(next_cluster, dir_clusters)
            next_cluster += dir_clusters
        root_body = bytearray()
        for d in range(folders):
            root_body += entry("D%05d" % d, "", 0x10, folder_first[d], 0)
        write_dir(root, root_body)
        n = 0
        for d in range(folders):
            body = bytearray(entry(".", "", 0x10, folder_first[d], 0) + entry("..", "", 0x10, 0, 0))
            for _ in range(min(per_folder, files - n)):
                length = 6000 if n % 4 == 0 else 100 + n % 3000
                body += entry("F%07d" % n, "DAT", 0x20, next_cluster, length, deleted=True)
                next_cluster += 2 if length > CLUSTER else 1
                n += 1
            write_dir(folder_first[d], body)
        for i in range(fats):
            f.seek((reserved + i * fat_sectors) * 512)
            f.write(fat)
        # The free count is no longer known.
        fsinfo, = struct.unpack_from("<H", boot, 48)
        f.seek(fsinfo * 512 + 488)
        f.write(struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF))


if __name__ == "__main__":
    main()
