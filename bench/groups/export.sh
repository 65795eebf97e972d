#!/usr/bin/env bash
# The export group: ExportAllFiles over the shared trees beside `rhash -r --crc32` of the same
# tree (both single-threaded, warm cache, best of N wall times in this run), and what loading
# a 1,000,000-record older database adds to ExportNewFiles. Then, with one job: the run beside
# the floor of one thread (open, read, close of the same files in the same order), its system
# calls per file (strace -c -f), its growth from 20,000 to 200,000 files of one kind, and the
# run with a cold page cache beside rhash's.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
driver=$build/bench/export_driver
python3 bench/make_tree.py "$data/tree20k"
python3 bench/make_tree.py "$data/tree20k-big" --big 200
# Two trees of one kind of file, the second ten times the first (it is also the cli group's).
python3 bench/make_tree.py "$data/tree20k-small" --files 20000 --folders 200 --min 8 --max 4096
python3 bench/make_tree.py "$data/tree200k" --files 200000 --folders 2000 --min 8 --max 4096
old_db=$data/old-1m.txt
[ -s "$old_db" ] || "$driver" makedb "$old_db" 1000000 >/dev/null
scratch=$(mktemp -d "$data/export.XXXXXX")
trap 'rm -rf "$scratch"' EXIT


for tree in tree20k tree20k-big; do
  dir=$data/$tree
  bytes=$(du -sb "$dir" | cut -f1)
  ours=$(best_of "$driver" all "$scratch/$tree.txt" "$dir")
  theirs=$(best_of rhash_list "$dir")
  lines=$(($(wc -l <"$scratch/$tree.txt") - 1))
  r=$(ratio "$theirs" "$ours")
  printf '%s: %d files, %d MB  ExportAllFiles %.3f s (%.0f MB/s)  rhash %.3f s  ratio %s\n' \
    "$tree" "$lines" $((bytes / 1000000)) "$ours" \
    "$(awk -v b="$bytes" -v t="$ours" 'BEGIN{print b/t/1e6}')" "$theirs" "$r"
  if [ "$tree" = tree20k ]; then ratio_small=$r; else ratio_big=$r; fi
done

dir=$data/tree20k
load=$(best_of "$driver" load "$old_db")
all=$(best_of "$driver" all "$scratch/all.txt" "$dir")
new=$(best_of "$driver" new "$scratch/new.txt" "$old_db" "$dir")
printf 'ExportNewFiles, 1,000,000-record older database, tree20k: %.3f s against ExportAllFiles %.3f s: +%.3f s (LoadIdentIndex alone %.3f s)\n' \
  "$new" "$all" "$(awk -v a="$all" -v n="$new" 'BEGIN{print n-a}')" "$load"

# seconds CMD...: the seconds= figure the driver prints for its own timed part.
seconds() { "$@" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p'; }
# least A B: the smaller of two figures ("" counts as none yet).
least() { awk -v a="$1" -v b="$2" 'BEGIN{print (a=="" || b<a) ? b : a}'; }

# --- one job against the floor of one thread, alternating -----------------------------------
dir=$data/tree20k
"$driver" all "$scratch/floor.txt" "$dir" >/dev/null  # warm the page cache
best_all="" best_floor=""
for ((i = 0; i < runs; i++)); do
  best_floor=$(least "$best_floor" "$(seconds "$driver" floor "$dir")")
  best_all=$(least "$best_all" "$(seconds "$driver" all "$scratch/floor.txt" "$dir")")
done
floor_ratio=$(ratio "$best_all" "$best_floor")
printf 'tree20k, one job: ExportAllFiles %.3f s, open/read/close of the same files in the same order %.3f s (yardstick), ratio %s\n' \
  "$best_all" "$best_floor" "$floor_ratio"

# --- system calls per file, one job ----------------------------------------------------------
strace -c -f -o "$scratch/strace" "$driver" all "$scratch/strace.txt" "$dir" >/dev/null
files=$(($(wc -l <"$scratch/strace.txt") - 1))
calls=$(awk '$NF == "total" {print $4}' "$scratch/strace")
per_file=$(ratio "$calls" "$files")
echo "tree20k, one job: $calls system calls for $files files, $per_file per file (strace -c -f):"
awk 'NR > 2 && $NF != "total" && $4 >= 100 {print "  " $NF, $4, ($5 ~ /^[0-9]+$/ ? $5 " failed" : "")}' \
  "$scratch/strace"

# --- growth: 20,000 against 200,000 files of the same kind, alternating ---------------------
small=$data/tree20k-small
large=$data/tree200k
"$driver" all "$scratch/g.txt" "$small" >/dev/null
"$driver" all "$scratch/g.txt" "$large" >/dev/null
t_small="" t_large=""
for ((i = 0; i < runs; i++)); do
  t_small=$(least "$t_small" "$(seconds "$driver" all "$scratch/g.txt" "$small")")
  t_large=$(least "$t_large" "$(seconds "$driver" all "$scratch/g.txt" "$large")")
done
n_small=$(find "$small" -type f -name '*.bin' | wc -l)
n_large=$(find "$large" -type f -name '*.bin' | wc -l)
b_small=$(du -sb --apparent-size "$small" | cut -f1)
b_large=$(du -sb --apparent-size "$large" | cut -f1)
growth_file=$(awk -v a="$t_large" -v na="$n_large" -v b="$t_small" -v nb="$n_small" \
  'BEGIN{printf "%.3f", (a/na)/(b/nb)}')
growth_byte=$(awk -v a="$t_large" -v na="$b_large" -v b="$t_small" -v nb="$b_small" \
  'BEGIN{printf "%.3f", (a/na)/(b/nb)}')
printf 'growth, one job: %d files %.3f s (%.2f us a file), %d files %.3f s (%.2f us a file); per file x%s, per byte x%s\n' \
  "$n_small" "$t_small" "$(awk -v t="$t_small" -v n="$n_small" 'BEGIN{print t/n*1e6}')" \
  "$n_large" "$t_large" "$(awk -v t="$t_large" -v n="$n_large" 'BEGIN{print t/n*1e6}')" \
  "$growth_file" "$growth_byte"
mkdir -p "$scratch/empty"
peak() { /usr/bin/time -f '%M' "$driver" all "$scratch/m.txt" "$1" 2>&1 >/dev/null | tail -1; }
base_kb=$(peak "$scratch/empty")
large_kb=$(peak "$large")
memory_per_file=$(awk -v a="$large_kb" -v b="$base_kb" -v n="$n_large" 'BEGIN{printf "%.3f", (a-b)/n}')
printf 'peak memory, one job: %d files %d KiB, empty root %d KiB: %s KiB a file\n' \
  "$n_large" "$large_kb" "$base_kb" "$memory_per_file"

# --- cold page cache: the run and rhash, each after dropping the caches, alternating --------
# As root the whole page cache is dropped; otherwise each file of the tree is advised out of
# it (posix_fadvise DONTNEED), and the figure says so.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}
cold_ours="" cold_rhash=""
for ((i = 0; i < 3; i++)); do
  drop_cache "$dir"
  cold_ours=$(least "$cold_ours" "$(timed "$driver" all "$scratch/cold.txt" "$dir")")
  drop_cache "$dir"
  cold_rhash=$(least "$cold_rhash" "$(timed rhash_list "$dir")")
done
cold_ratio=$(ratio "$cold_rhash" "$cold_ours")
printf 'tree20k, cold cache (%s), one job: ExportAllFiles %.3f s, rhash %.3f s, ratio %s\n' \
  "$cold_how" "$cold_ours" "$cold_rhash" "$cold_ratio"

goal export_vs_rhash "$ratio_small" 4
goal export_big_vs_rhash "$ratio_big" 4
goal export_jobs1_vs_floor "$floor_ratio" 1.15 le
retired export_syscalls_per_file "$per_file" "<= 4.5" \
  "beyond the floor: loop A alone needs 4 calls per file; see the floor group's export_calls_per_file goals (<= 6.2 per exported file)"
goal export_growth_per_file "$growth_file" 1.10 le
goal export_growth_per_byte "$growth_byte" 1.10 le
goal export_memory_kib_per_file "$memory_per_file" 0.3 le
goal export_cold_vs_rhash "$cold_ratio" 1.5

for part in bench/groups/export.d/*.sh; do
  [ -e "$part" ] || continue
  bash "$part"
done
