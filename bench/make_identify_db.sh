#!/usr/bin/env bash
# make_identify_db.sh TREE OUT: the identification benchmarks' databases for TREE (fixed
# seed), written into OUT unless OUT/.complete says they are current:
#   some.txt: records 10 % of the tree's files; the other 90,000 of 100,000 records are random
#             (CRC uniform over 32 bits, length uniform over the 12-digit field, as unrelated
#             libraries' files would be);
#   all.txt:  records every file of the tree, plus random records up to 100,000.
set -euo pipefail
tree=$1
dbs=$2
stamp="identify-db v1 $(cat "$tree/.complete")"
if [ "$(cat "$dbs/.complete" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$dbs"
  mkdir -p "$dbs"
  python3 - "$tree" "$dbs" <<'EOF'
import os, random, sys, zlib
tree, out = sys.argv[1], sys.argv[2]
files = []
for folder, subs, names in os.walk(tree):
    subs.sort()
    for n in sorted(names):
        if not n.startswith("."):
            files.append(os.path.join(folder, n))
rng = random.Random(20000)
def record(path, k):
    data = open(path, "rb").read()
    name = ("Книги\\Раздел_%02d" % (k % 100)).encode("cp1251")
    return b"%011d;%012d;%s\r\n" % (zlib.crc32(data), len(data), name)
def noise(k):
    name = ("Архив\\Прочее_%03d" % (k % 1000)).encode("cp1251")
    return b"%011d;%012d;%s\r\n" % (rng.getrandbits(32), rng.randrange(10**12), name)
def write(name, known, total):
    lines = [record(p, k) for k, p in enumerate(known)]
    lines += [noise(k) for k in range(total - len(lines))]
    rng.shuffle(lines)
    with open(os.path.join(out, name), "wb") as f:
        f.writelines(lines)
write("some.txt", rng.sample(files, len(files) // 10), 100000)
write("all.txt", files, 100000)
EOF
  echo "$stamp" >"$dbs/.complete"
fi

