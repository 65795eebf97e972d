#!/usr/bin/env python3
"""The archives benchmark's data: 20,000 members of 1-64 KiB (fixed seed, compressible like
documents: half random, half text-like), as plain files in 200 folders and as 200 zips of 100
members each, plus a database recording 10 % of them among 90,000 random records. 7z and
tar.zst copies of the same 200 sets are made by bench/groups/archives.sh with the tools.

  make_archives.py OUT    writes OUT/plain/NNN/*.bin, OUT/zip/NNN.zip, OUT/db.txt,
                          OUT/extracted-compressed (bytes of the recorded members, compressed)
"""
import os
import random
import sys
import zipfile
import zlib

ARCHIVES = 200
PER_ARCHIVE = 100


def content(rng, length):
    words = [b"morvelin", b"library", b"document", b"page", b"chapter", b"index", b"\n"]
    half = length // 2
    text = b" ".join(rng.choice(words) for _ in range(length // 6 + 1))[: length - half]
    return rng.randbytes(half) + text


def main():
    out = sys.argv[1]
    done = os.path.join(out, "done")
    if os.path.exists(done):
        return
    rng = random.Random(20261226)
    os.makedirs(os.path.join(out, "zip"), exist_ok=True)
    records = []
    compressed = 0
    for a in range(ARCHIVES):
        folder = os.path.join(out, "plain", "%03d" % a)
        os.makedirs(folder, exist_ok=True)
        with zipfile.ZipFile(os.path.join(out, "zip", "%03d.zip" % a), "w",
                             zipfile.ZIP_DEFLATED) as z:
            for m in range(PER_ARCHIVE):
                data = content(rng, rng.randint(1024, 65536))
                name = "m%03d_%03d.bin" % (a, m)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                z.writestr(name, data)
                if rng.random() < 0.10:
                    records.append((zlib.crc32(data), len(data), "Lib\\%03d" % a))
                    compressed += z.getinfo(name).compress_size
    for _ in range(90000):
        records.append((rng.getrandbits(32), rng.randint(1, 10 ** 12 - 1), "Random"))
    rng.shuffle(records)
    with open(os.path.join(out, "db.txt"), "wb") as f:
        f.write(b"// bench\r\n")
        for crc, size, name in records:
            f.write(b"%011d;%012d;%s\r\n" % (crc, size, name.encode("cp1251")))
    with open(os.path.join(out, "extracted-compressed"), "w") as f:
        f.write("%d\n" % compressed)
    open(done, "w").close()


if __name__ == "__main__":
    main()
