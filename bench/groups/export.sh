#!/usr/bin/env bash
# The export group: ExportAllFiles over the shared trees beside `rhash -r --crc32` of the same
# tree (both single-threaded, warm cache, best of N wall times in this run), and what loading
# a 1,000,000-record older database adds to ExportNewFiles.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
driver=$build/bench/export_driver
python3 bench/make_tree.py "$data/tree20k"
python3 bench/make_tree.py "$data/tree20k-big" --big 200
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

goal export_vs_rhash "$ratio_small" 4
goal export_big_vs_rhash "$ratio_big" 4

for part in bench/groups/export.d/*.sh; do
  [ -e "$part" ] || continue
  bash "$part"
done
