#!/usr/bin/env bash
# The cli group: morvelin-cli export and identify over the shared trees with --jobs 1 and
# --jobs 4 (warm page cache, best of N wall times in this run), export --jobs 4 beside
# `rhash -r --crc32` of the same trees, and the peak memory of identify over 200,000 files
# against 20,000 files (GNU time's maximum resident set size); the default --jobs beside
# --jobs 1; export and identify with a cold page cache beside rhash's.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
python3 bench/make_tree.py "$data/tree20k"
python3 bench/make_tree.py "$data/tree20k-big" --big 200
# 200,000 small files for the memory figure (small so the tree stays under a gigabyte).
python3 bench/make_tree.py "$data/tree200k" --files 200000 --folders 2000 --min 8 --max 4096
scratch=$(mktemp -d "$data/cli.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.4f", b-a}'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.4f", a+b}'; }

# --no-cache: these figures are of reading the files; a re-export from the fingerprint cache
# has its own figures (export group).
export_run() { "$cli" export --root "$1" --out "$2" --jobs "$3" --quiet --no-cache; }
export_default_run() { "$cli" export --root "$1" --out "$2" --quiet --no-cache; }

# --- export: --jobs 1 against --jobs 4, and against rhash -------------------------------
total1=0 total4=0 total_rhash=0 default_vs_1=""
for tree in tree20k tree20k-big; do
  dir=$data/$tree
  bytes=$(du -sb "$dir" | cut -f1)
  t1=$(best_of export_run "$dir" "$scratch/$tree-1.txt" 1)
  t4=$(best_of export_run "$dir" "$scratch/$tree-4.txt" 4)
  td=$(best_of export_default_run "$dir" "$scratch/$tree-d.txt")
  tr=$(best_of rhash_list "$dir")
  same=same
  cmp -s "$scratch/$tree-1.txt" "$scratch/$tree-4.txt" || same=DIFFERENT
  printf '%s (%d MB): export --jobs 1 %.3f s, --jobs 4 %.3f s (%.0f MB/s), x%s; rhash %.3f s, x%s; databases %s\n' \
    "$tree" $((bytes / 1000000)) "$t1" "$t4" "$(awk -v b="$bytes" -v t="$t4" 'BEGIN{print b/t/1e6}')" \
    "$(ratio "$t1" "$t4")" "$tr" "$(ratio "$tr" "$t4")" "$same"
  [ "$same" = same ] || echo "export --jobs 1 and --jobs 4 wrote different databases for $tree" >&2
  printf '%s: export default --jobs %.3f s against --jobs 1 %.3f s, x%s\n' "$tree" "$td" "$t1" \
    "$(ratio "$t1" "$td")"
  default_vs_1=$(awk -v r="$(ratio "$t1" "$td")" -v m="$default_vs_1" 'BEGIN{print (m=="" || r<m) ? r : m}')
  [ "$tree" = tree20k ] && small_4_vs_1=$(ratio "$t1" "$t4")
  total1=$(sum "$total1" "$t1")
  total4=$(sum "$total4" "$t4")
  total_rhash=$(sum "$total_rhash" "$tr")
done
printf 'export, both trees: --jobs 1 %.3f s, --jobs 4 %.3f s, rhash %.3f s\n' "$total1" "$total4" "$total_rhash"

# --- identify: a 100,000-record database recording 10 % of the tree's files ------------------
# The database: every 10th line of the tree's own export, the rest random records with sizes
# in the tree's range (so most files are fingerprinted, few identified).
make_db() {  # make_db EXPORT OUT RECORDS MINSIZE MAXSIZE
  python3 - "$@" <<'EOF'
import random, sys
src, out, records, lo, hi = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(7)
lines = open(src, "rb").read().split(b"\r\n")[1:]
kept = [l for i, l in enumerate(lines) if l and i % 10 == 0]
with open(out, "wb") as f:
    for l in kept:
        f.write(l + b"\r\n")
    for i in range(records - len(kept)):
        f.write(b"%011d;%012d;random\\%d\r\n" % (rng.randrange(2**32), rng.randint(lo, hi), i))
EOF
}
identify_run() {  # identify_run TREE DB JOBS REPORT
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$1" "$scratch/in"
  rm -f "$scratch/in/.complete"
  local t0 t1
  t0=$(now)
  "$cli" identify --in "$scratch/in" --subdirs --db "$2" --to "$scratch/lib" --jobs "$3" \
    --quiet --choose first --report "$4" >/dev/null 2>&1
  t1=$(now)
  elapsed "$t0" "$t1"
}
export_run "$data/tree20k" "$scratch/tree20k-all.txt" 4
make_db "$scratch/tree20k-all.txt" "$scratch/db20k.txt" 100000 1024 65536
best1="" best4=""
for ((i = 0; i < runs; i++)); do
  t=$(identify_run "$data/tree20k" "$scratch/db20k.txt" 1 "$scratch/report-1.csv")
  best1=$(awk -v t="$t" -v b="$best1" 'BEGIN{if (b=="" || t<b) b=t; print b}')
  t=$(identify_run "$data/tree20k" "$scratch/db20k.txt" 4 "$scratch/report-4.csv")
  best4=$(awk -v t="$t" -v b="$best4" 'BEGIN{if (b=="" || t<b) b=t; print b}')
done
same=same
cmp -s "$scratch/report-1.csv" "$scratch/report-4.csv" || same=DIFFERENT
printf 'identify tree20k, 100,000 records: --jobs 1 %.3f s, --jobs 4 %.3f s, x%s; %d files moved; reports %s\n' \
  "$best1" "$best4" "$(ratio "$best1" "$best4")" "$(grep -c ',moved$' "$scratch/report-4.csv" || true)" "$same"

# --- peak memory: 200,000 files against 20,000 files ------------------------------------------
peak_kb() {  # peak_kb TREE DB: maximum resident set size of one identify run (--jobs 4)
  rm -rf "$scratch/in" "$scratch/lib"
  if [ -n "$1" ]; then cp -a "$1" "$scratch/in"; else mkdir "$scratch/in"; fi
  /usr/bin/time -v "$cli" identify --in "$scratch/in" --subdirs --db "$2" --to "$scratch/lib" \
    --jobs 4 --quiet --choose first 2>&1 >/dev/null | awk -F: '/Maximum resident set size/{gsub(/ /,"",$2); print $2}'
}
export_run "$data/tree200k" "$scratch/tree200k-all.txt" 4
# One database for both runs: 10 % of each tree's files, the rest random, 100,000 records.
python3 - "$scratch/tree20k-all.txt" "$scratch/tree200k-all.txt" "$scratch/dbmem.txt" <<'EOF'
import random, sys
rng = random.Random(11)
kept = []
for src in sys.argv[1:3]:
    lines = open(src, "rb").read().split(b"\r\n")[1:]
    kept += [l for i, l in enumerate(lines) if l and i % 10 == 0]
kept = kept[:100000]
with open(sys.argv[3], "wb") as f:
    for l in kept:
        f.write(l + b"\r\n")
    for i in range(100000 - len(kept)):
        f.write(b"%011d;%012d;random\\%d\r\n" % (rng.randrange(2**32), rng.randint(8, 65536), i))
EOF
: >"$scratch/empty-db.txt"
base_kb=$(peak_kb "" "$scratch/empty-db.txt")
index_kb=$(($(peak_kb "" "$scratch/dbmem.txt") - base_kb))
m20=$(peak_kb "$data/tree20k" "$scratch/dbmem.txt")
m200=$(peak_kb "$data/tree200k" "$scratch/dbmem.txt")
rm -rf "$scratch/in" "$scratch/lib"
mem_ratio=$(awk -v a="$m200" -v i="$index_kb" -v b="$m20" 'BEGIN{printf "%.3f", (a-i)/b}')
printf 'peak memory, identify --jobs 4: 20,000 files %d KB, 200,000 files %d KB; index of 100,000 records %d KB (empty run %d KB); (200k - index) / 20k = %s\n' \
  "$m20" "$m200" "$index_kb" "$base_kb" "$mem_ratio"

# --- cold page cache: export and identify (default --jobs) beside rhash, alternating -------
cold_timed() {  # cold_timed TREE CMD...: wall time of CMD right after TREE left the cache
  local tree=$1 t0 t1
  shift
  drop_cache "$tree"
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  elapsed "$t0" "$t1"
}
identify_cold() {  # identify_cold DB: a fresh copy of tree20k, then identify it cold
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$data/tree20k" "$scratch/in"
  rm -f "$scratch/in/.complete"
  cold_timed "$scratch/in" "$cli" identify --in "$scratch/in" --subdirs --db "$1" \
    --to "$scratch/lib" --quiet --choose first
}
least() { awk -v a="$1" -v b="$2" 'BEGIN{print (a=="" || b<a) ? b : a}'; }
ce="" ci="" cr="" cri=""
for ((i = 0; i < 3; i++)); do
  ce=$(least "$ce" "$(cold_timed "$data/tree20k" export_default_run "$data/tree20k" "$scratch/cold.txt")")
  cr=$(least "$cr" "$(cold_timed "$data/tree20k" rhash_list "$data/tree20k")")
  ci=$(least "$ci" "$(identify_cold "$scratch/db20k.txt")")
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$data/tree20k" "$scratch/in"
  cri=$(least "$cri" "$(cold_timed "$scratch/in" rhash_list "$scratch/in")")
done
rm -rf "$scratch/in" "$scratch/lib"
printf 'tree20k, cold cache (%s), default --jobs: export %.3f s, rhash %.3f s, x%s; identify (100,000 records, 10 %% of the files) %.3f s, rhash of the same copy %.3f s, x%s\n' \
  "$cold_how" "$ce" "$cr" "$(ratio "$cr" "$ce")" "$ci" "$cri" "$(ratio "$cri" "$ci")"

goal cli_export_jobs4_vs_jobs1 "$(ratio "$total1" "$total4")" 3
goal cli_export_jobs4_vs_jobs1_small "$small_4_vs_1" 2.5
goal cli_export_default_vs_jobs1 "$default_vs_1" 1.0
goal cli_export_cold_vs_rhash "$(ratio "$cr" "$ce")" 1.5
goal cli_identify_cold_vs_rhash "$(ratio "$cri" "$ci")" 1.5
goal cli_export_vs_rhash "$(ratio "$total_rhash" "$total4")" 12
goal cli_memory_200k "$mem_ratio" 2 le
