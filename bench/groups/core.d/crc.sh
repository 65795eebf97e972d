#!/usr/bin/env bash
# CRC-32: UpdateCrc32 against the bound the CPU's carry-less multiplier sets (measured in the
# same run, see ClmulBound in bench/crc_bench.cpp), and beside libdeflate, zlib and a plain
# memory read; FileCrc32 of a 1 GiB
# file in the page cache beside a read() loop that computes nothing and beside rhash; FileCrc32
# of the 20,000 files of the benchmark tree beside the same read() loop over them.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh

tree="$data/tree20k"
python3 bench/make_tree.py "$tree"
big="$data/crc-1g.bin"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  python3 - "$big" <<'PY'
import random, sys
rng = random.Random(1)
with open(sys.argv[1], "wb") as out:
    block = rng.randbytes(1 << 20)
    for i in range(1024):  # 1 GiB, each MiB made distinct by its number
        out.write(i.to_bytes(8, "little") + block[8:])
PY
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/crc_bench" --file "$big" --tree "$tree" \
  --benchmark_repetitions="${CRC_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${CRC_BENCH_MIN_TIME:-0.3}" \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

# rhash reading and hashing the same file, whole process, best of three.
rhash_s=
for _ in 1 2 3; do
  t0=$EPOCHREALTIME
  rhash --crc32 "$big" >/dev/null
  t1=$EPOCHREALTIME
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f", b-a}')
  if [ -z "$rhash_s" ] || awk -v t="$t" -v b="$rhash_s" 'BEGIN{exit !(t<b)}'; then rhash_s=$t; fi
done

python3 - "$json" "$rhash_s" >"$json.goals" <<'PY'
import json, sys
benchmarks = json.load(open(sys.argv[1]))["benchmarks"]
runs = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
def gbs(name): return runs[name]["bytes_per_second"] / 1e9
# The best of the interleaved repetitions: on a shared machine other processes slow each
# repetition by a different amount, and the bound and the kernel it is set against must
# each be taken at their own uncontended speed, not at whatever load their medians met.
def best_gbs(name):
    return max(b["bytes_per_second"] for b in benchmarks
               if b["run_name"] == name and b.get("run_type") == "iteration") / 1e9
def ms(name): return runs[name]["real_time"]  # the file benchmarks report milliseconds
sizes = [("4k", 4096), ("64k", 65536), ("1m", 1 << 20), ("64m", 64 << 20)]
for label, n in sizes:
    line = "crc  %-4s" % label
    for name in ["Update/table", "Update/slicing16", "Update/clmul128", "Update/vpclmul256",
                 "Update/vpclmul256evex", "Update/vpclmul512", "Update/dispatched", "libdeflate_crc32", "zlib_crc32", "memread", "memstream"]:
        key = "%s/%d" % (name, n)
        if key in runs:
            line += "  %s %.2f GB/s" % (name.replace("Update/", ""), gbs(key))
    print(line)
goals = []
# The multiplier's bound for each width the CPU has: products per second x 8 bytes each.
widths = [w for w in ("128", "256", "512") if "ClmulBound/" + w in runs]
for w in widths:
    r = runs["ClmulBound/" + w]
    print("crc  %s-bit carry-less multiply: %.3f G products/s, bound %.2f GB/s (median; best %.2f)"
          % (w, r["items_per_second"] / 1e9, gbs("ClmulBound/" + w), best_gbs("ClmulBound/" + w)))
paths = {"clmul128": "128", "vpclmul256": "256", "vpclmul256evex": "256", "vpclmul512": "512"}
for label, n in sizes:
    line = "crc  %-4s each path against its own width's bound, best of repetitions:" % label
    for path, w in paths.items():
        key = "Update/%s/%d" % (path, n)
        if key in runs and w in widths:
            line += "  %s %.3f" % (path, best_gbs(key) / best_gbs("ClmulBound/" + w))
    print(line)
# The hardware's bound is the widest multiply the CPU has, whichever path UpdateCrc32 takes;
# where the buffer outgrows the caches, streaming it through the widest loads is slower.
def bound(stat, n):
    key = "memstream/%d" % n
    return min(max(stat("ClmulBound/" + w) for w in widths), stat(key) if key in runs else 1e9)
for label, n in sizes:
    ours = gbs("Update/dispatched/%d" % n)
    ref = gbs("libdeflate_crc32/%d" % n)
    print("crc  UpdateCrc32 %s: %.2f GB/s, libdeflate %.2f GB/s, ratio %.3f" % (label, ours, ref, ours / ref))
    if not widths:
        continue
    best, limit = best_gbs("Update/dispatched/%d" % n), bound(best_gbs, n)
    print("crc  UpdateCrc32 %s, best of repetitions: %.2f GB/s, hardware bound %.2f GB/s, "
          "fraction %.3f (of the medians %.3f)"
          % (label, best, limit, best / limit, ours / bound(gbs, n)))
    goals.append(("crc_update_%s_vs_hardware_bound" % label, best / limit, "0.9", ""))
if not widths:
    print("crc  no carry-less multiply on this CPU: no hardware bound to compare with")
ours, ref = gbs("Update/dispatched/%d" % (64 << 20)), gbs("memread/%d" % (64 << 20))
print("crc  UpdateCrc32 64m: %.2f GB/s, memory read %.2f GB/s, ratio %.3f" % (ours, ref, ours / ref))
goals.append(("crc_update_64m_vs_memread", ours / ref, "0.7", ""))
ours, ref = ms("FileCrc32/file"), ms("PlainRead/file")
rhash = float(sys.argv[2]) * 1000
print("crc  FileCrc32 1 GiB cached: %.1f ms (%.2f GB/s), plain read() loop %.1f ms (%.2f GB/s), "
      "rhash --crc32 %.1f ms (whole process, best of 3); speed ratio to the loop %.3f"
      % (ours, 1.073741824e3 / ours, ref, 1.073741824e3 / ref, rhash, ref / ours))
goals.append(("filecrc_1g_vs_read", ref / ours, "0.9", ""))
ours, ref = ms("FileCrc32/tree"), ms("PlainRead/tree")
print("crc  FileCrc32 of 20000 small files: %.1f ms, plain read() loop %.1f ms, time ratio %.3f"
      % (ours, ref, ours / ref))
goals.append(("filecrc_20k_vs_read", ours / ref, "1.1", "le"))
for name, ratio, target, how in goals:
    print("GOAL %s %.3f %s %s" % (name, ratio, target, how))
PY
grep -v '^GOAL ' "$json.goals"
grep '^GOAL ' "$json.goals" | while read -r _ name ratio target how; do
  goal "$name" "$ratio" "$target" $how
done
rm -f "$json.goals"
