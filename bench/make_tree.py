#!/usr/bin/env python3
"""Generates a benchmark input tree with a fixed seed.

make_tree.py OUT [--files 20000] [--folders 200] [--min 1024] [--max 65536]
                 [--big 0 --big-min 1000000 --big-max 8000000] [--seed 1]

Files get random content and random sizes in [min, max]; they are spread over `folders`
folders nested up to three levels with Cyrillic and Latin names. With --big N, N more files of
big-min..big-max bytes are added. Does nothing when OUT/.complete already names the same
arguments, so scripts can call it every time.
"""
import argparse
import os
import random
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--files", type=int, default=20000)
    p.add_argument("--folders", type=int, default=200)
    p.add_argument("--min", type=int, default=1024)
    p.add_argument("--max", type=int, default=65536)
    p.add_argument("--big", type=int, default=0)
    p.add_argument("--big-min", type=int, default=1000000)
    p.add_argument("--big-max", type=int, default=8000000)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    stamp = repr(vars(a))
    marker = os.path.join(a.out, ".complete")
    if os.path.exists(marker) and open(marker).read() == stamp:
        return
    if os.path.exists(a.out):
        os.system("rm -rf '%s'" % a.out.replace("'", "'\\''"))
    rng = random.Random(a.seed)
    words = ["Книги", "Справочник", "Отчёты", "docs", "Архив", "scan", "Журналы", "2024",
             "Ёлки", "misc"]
    folders = []
    for i in range(a.folders):
        depth = 1 + i % 3
        parts = [words[rng.randrange(len(words))] + "_%d" % rng.randrange(100) for _ in range(depth)]
        folders.append(os.path.join(a.out, *parts))
    for f in folders:
        os.makedirs(f, exist_ok=True)
    blob = rng.randbytes(a.big_max + a.max + 1) if hasattr(rng, "randbytes") else os.urandom(a.big_max + a.max + 1)

    def write(path, size):
        start = rng.randrange(0, len(blob) - size)
        with open(path, "wb") as out:
            # A random slice plus the file's number makes every file's content distinct.
            out.write(blob[start:start + size - 8] + rng.getrandbits(64).to_bytes(8, "little"))

    for i in range(a.files):
        write(os.path.join(folders[i % len(folders)], "file%05d.bin" % i),
              rng.randint(max(a.min, 8), a.max))
    for i in range(a.big):
        write(os.path.join(folders[i % len(folders)], "big%03d.bin" % i),
              rng.randint(a.big_min, a.big_max))
    with open(marker, "w") as m:
        m.write(stamp)


if __name__ == "__main__":
    sys.exit(main())
