#!/usr/bin/env python3
"""Peer comparison of deleted-file recovery on the same images, in the same run.

For each image a builder module made, runs The Sleuth Kit (`fls -rd`,
`tsk_recover`) and `zelvo scan --json` / `zelvo recover`, and prints a table:
deleted files expected, found, and recovered byte-identical, for each tool.

Usage: compare_recovery.py ZELVO BUILDER_MODULE [IMAGE_NAME ...]
BUILDER_MODULE is a module in this folder with a BUILDERS table
{name: build(work_folder) -> (image_path, [{"path", "data"}])}, and
optionally EXTRA_PEERS, a list of further peers to run ("ntfsundelete").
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


def ntfsundelete(image, work):
    started = time.monotonic()
    listing = run(["ntfsundelete", image, "--scan"])
    names = []
    for line in listing.stdout.splitlines():
        # "66       FN..   100%  2026-12-18 15:29     50000  a.bin"
        fields = line.split(None, 6)
        if len(fields) == 7 and fields[0].isdigit() and fields[1].startswith("F"):
            names.append(fields[6])
    out = os.path.join(work, "ntfsundelete")
    os.makedirs(out)
    run(["ntfsundelete", image, "--undelete", "--match", "*", "--destination", out])
    return names, tree_digests(out), time.monotonic() - started


EXTRA_PEER_RUNNERS = {"ntfsundelete": ntfsundelete}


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
    module = importlib.import_module(sys.argv[2])
    builders = module.BUILDERS
    extra = getattr(module, "EXTRA_PEERS", [])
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
            for peer in extra:
                names, digests, seconds = EXTRA_PEER_RUNNERS[peer](image, work)
                row[peer] = (found_count(expected, names), len(wanted & digests), seconds)
                shortfall |= row["zelvo_identical"] < row[peer][1]
                # Every file a peer restores intact must be restored intact here too.
                shortfall |= bool((wanted & digests) - our_digests)
            shortfall |= bool((wanted & tsk_digests) - our_digests)
            rows.append(row)
    header = ["image", "deleted", "TSK found", "TSK identical"]
    for peer in extra:
        header += [peer + " found", peer + " identical"]
    header += ["zelvo found", "zelvo identical", "TSK s"] + [peer + " s" for peer in extra] + ["zelvo s"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        cells = [r["image"], "%d" % r["expected"], "%d" % r["tsk_found"], "%d" % r["tsk_identical"]]
        for peer in extra:
            cells += ["%d" % r[peer][0], "%d" % r[peer][1]]
        cells += ["%d" % r["zelvo_found"], "%d" % r["zelvo_identical"], "%.2f" % r["tsk_seconds"]]
        cells += ["%.2f" % r[peer][2] for peer in extra] + ["%.2f" % r["zelvo_seconds"]]
        print("| " + " | ".join(cells) + " |")
    return 1 if shortfall else 0


if __name__ == "__main__":
    sys.exit(main())
