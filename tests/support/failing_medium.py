#!/usr/bin/python3
"""A failing medium for tests and benchmarks: a read-only FUSE file system
with one file, `disk.img`, that serves the bytes of BACKING but answers every
read touching a bad range with EIO and delays reads touching a slow range.
Its size follows the backing file's, so truncating that shrinks the medium.

    failing_medium.py BACKING MOUNTPOINT PLAN

PLAN is a JSON file, read again whenever it changes, so that a test can make
the medium fail or heal while it is mounted:

    {"bad": [[offset, length], ...], "slow": [[offset, length, seconds], ...]}

Files are opened with direct I/O, so every read reaches this server with the
offset and length the reader asked for (nothing is cached or read ahead), and
a loop device over the file fails at the same sectors.
"""
import errno
import json
import os
import stat
import sys
import threading
import time

import fusepy

NAME = "/disk.img"


class FailingMedium(fusepy.Operations):
    def __init__(self, backing, plan):
        self.backing = backing
        self.plan_path = plan
        self.size = os.path.getsize(backing)
        self.plan_lock = threading.Lock()
        self.plan_stamp = None
        self.bad = []
        self.slow = []
        self.fd = os.open(backing, os.O_RDONLY)

    def load_plan(self):
        try:
            st = os.stat(self.plan_path)
        except FileNotFoundError:
            return
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        with self.plan_lock:
            if stamp == self.plan_stamp:
                return
            with open(self.plan_path) as f:
                plan = json.load(f)
            self.bad = [(int(o), int(n)) for o, n in plan.get("bad", [])]
            self.slow = [(int(o), int(n), float(s)) for o, n, s in plan.get("slow", [])]
            self.plan_stamp = stamp

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o555, st_nlink=2, st_atime=now, st_mtime=now, st_ctime=now)
        if path == NAME:
            # The backing file's size now (a test can shrink the medium) and
            # its times (a medium served again is the same medium).
            backing = os.fstat(self.fd)
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=backing.st_size,
                        st_atime=backing.st_atime, st_mtime=backing.st_mtime, st_ctime=backing.st_ctime)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", NAME[1:]]

    def open(self, path, fi):
        if path != NAME:
            raise fusepy.FuseOSError(errno.ENOENT)
        if fi.flags & (os.O_WRONLY | os.O_RDWR):
            raise fusepy.FuseOSError(errno.EROFS)
        fi.direct_io = 1
        return 0

    def read(self, path, size, offset, fi):
        self.load_plan()
        end = offset + size
        for start, length in self.bad:
            if offset < start + length and start < end:
                raise fusepy.FuseOSError(errno.EIO)
        for start, length, seconds in self.slow:
            if offset < start + length and start < end:
                self.wait(offset, end, seconds)
        return os.pread(self.fd, size, offset)

    def wait(self, offset, end, seconds):
        # In short steps, so that a medium that heals answers at once. The
        # log says when a read is held, for tests that act on a stalled device.
        print(f"stalling a read at {offset}", flush=True)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            time.sleep(min(0.05, max(0, deadline - time.monotonic())))
            self.load_plan()
            if not any(offset < s + n and s < end for s, n, _ in self.slow):
                return

    def statfs(self, path):
        return dict(f_bsize=512, f_blocks=self.size // 512, f_bavail=0, f_bfree=0)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: failing_medium.py BACKING MOUNTPOINT PLAN")
    backing, mountpoint, plan = sys.argv[1:]
    medium = FailingMedium(backing, plan)
    medium.load_plan()
    fusepy.FUSE(medium, mountpoint, foreground=True, ro=True, raw_fi=True, allow_other=True)


if __name__ == "__main__":
    main()
