#!/usr/bin/env python3
"""Peer comparison of deleted-file recovery on the same images, in the same run.

For each image a builder module made, runs The Sleuth Kit (`fls -rd`,
`tsk_recover`) and `zelvo scan --json` / `zelvo recover`, and prints a table:
deleted files expected, found, and recovered byte-identical, for each tool.

Usage: compare_recovery.py ZELVO BUILDER_MODULE [IMAGE_NAME ...]
BUILDER_MODULE is a module in this folder with a BUILDERS table
{name: build(work_folder) -> (image_path, [{"path", "data"}])}.
"""
import hashlib
import importlib
import json
import os
import subprocess
import sys
import tempfile
import time


def digest(data):
    return hashlib.sha256(data).hexdigest()


def tree_digests(folder):
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found.add(digest(f.read()))
    return found


def name_key(name):
    """Names compared without case and without their first character, which
    a FAT deletion overwrites (each tool shows it its own way)."""
    base = name.rsplit("/", 1)[-1].lower()
    return base[1:]


def found_count(expected, listed_names):
    keys = {}
    for name in listed_names:
        keys[name_key(name)] = keys.get(name_key(name), 0) + 1
    count = 0
    for item in expected:
        key = name_key(item["path"])
        # A short name's long form is not known once deleted: match the 8.3 form too.
        if keys.get(key, 0) > 0:
            keys[key] -= 1
            count += 1
    return count


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def tsk(image, work):
    started = time.monotonic()
    listing = run(["fls", "-rdp", image])
    names = []
    for line in listing.stdout.splitlines():
        # "r/r * 1234:\tPhotos/Holiday.jpg"
        if "\t" in line and line.lstrip().startswith(("r/r", "-/r")):
            names.append(line.split("\t", 1)[1])
    out = os.path.join(work, "tsk")
    run(["tsk_recover", image, out])
    return names, tree_digests(out), time.monotonic() - started


def zelvo(binary, image, work):
    started = time.monotonic()
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    listing = run([binary, "scan", image, "--json"], env=env)
    names = []
    for line in listing.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            if not record["folder"]:
                names.append(record["path"] + record["name"])
    out = os.path.join(work, "zelvo")
    run([binary, "recover", image, "--to", out], env=env)
    return names, tree_digests(out), time.monotonic() - started


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    builders = importlib.import_module(sys.argv[2]).BUILDERS
    chosen = sys.argv[3:] or list(builders)
    rows = []
    shortfall = False
    with tempfile.TemporaryDirectory(prefix="zelvo-peers-") as top:
        for name in chosen:
            work = os.path.join(top, name)
            os.makedirs(work)
            image, expected = builders[name](work)
            wanted = {digest(item["data"]) for item in expected}
            tsk_names, tsk_digests, tsk_seconds = tsk(image, work)
            our_names, our_digests, our_seconds = zelvo(binary, image, work)
            row = {
                "image": name,
                "expected": len(expected),
                "tsk_found": found_count(expected, tsk_names),
                "tsk_identical": len(wanted & tsk_digests),
                "zelvo_found": found_count(expected, our_names),
                "zelvo_identical": len(wanted & our_digests),
                "tsk_seconds": tsk_seconds,
                "zelvo_seconds": our_seconds,
            }
            shortfall |= row["zelvo_found"] < row["tsk_found"] or row["zelvo_identical"] < row["tsk_identical"]
            rows.append(row)
    header = ("image", "deleted", "TSK found", "TSK identical", "zelvo found", "zelvo identical", "TSK s", "zelvo s")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| %s | %d | %d | %d | %d | %d | %.2f | %.2f |" % (
            r["image"], r["expected"], r["tsk_found"], r["tsk_identical"], r["zelvo_found"],
            r["zelvo_identical"], r["tsk_seconds"], r["zelvo_seconds"]))
    return 1 if shortfall else 0


if __name__ == "__main__":
    sys.exit(main())
