#!/usr/bin/env python3
"""The list bench/archives_floor_driver.cpp works through: the members a run of
`identify --archives` extracted, in the order it extracted them, read from its journal.

  make_archives_floor_list.py JOURNAL OUT

For each member whose outcome is "extracted", in the order of the outcomes, OUT gets the
archive's path, where its compressed bytes start (past the local header), their length, the
member's length, CRC-32, method, modification time (seconds) and its target below the run's
destination, each ended by NUL.
"""
import json
import struct
import sys
import time
import zipfile


def main():
    journal, out = sys.argv[1], sys.argv[2]
    header = None
    intents = {}
    order = []
    with open(journal, "rb") as f:
        for raw in f:
            raw = raw.rstrip(b"\0\n")
            if not raw:
                continue
            line = json.loads(raw)
            if header is None:
                header = line
                continue
            if "member" not in line:
                continue
            key = (line["file"], line["member"])
            if "target" in line:
                intents[key] = line
            elif line.get("outcome") == "extracted":
                order.append(key)
    dest = header["destination"].rstrip("/") + "/"
    infos = {}
    fields = []
    for key in order:
        intent = intents[key]
        archive = intent["archive"]
        if archive not in infos:
            with zipfile.ZipFile(archive) as z:
                infos[archive] = {i.filename: i for i in z.infolist()}
        info = infos[archive][intent["name"]]
        with open(archive, "rb") as a:
            a.seek(info.header_offset)
            local = a.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        start = info.header_offset + 30 + name_length + extra_length
        target = intent["target"]
        if not target.startswith(dest):
            sys.exit("a target outside the destination: " + target)
        mtime = int(time.mktime(info.date_time + (0, 0, -1)))
        fields += [archive, start, info.compress_size, info.file_size, info.CRC,
                   info.compress_type, mtime, target[len(dest):]]
    with open(out, "wb") as f:
        for field in fields:
            f.write(str(field).encode("utf-8", "surrogateescape") + b"\0")
    print(len(order))


if __name__ == "__main__":
    main()
