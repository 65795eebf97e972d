#!/usr/bin/env bash
# The identify group: a whole identification run (mode 0, subfolders) over the 20,000-file
# tree against a 100,000-record database, beside `rhash -r --crc32` of the same input (both
# single-threaded, warm cache, best of N wall times in this run). Each run gets a fresh copy
# of the tree, as it moves what it identifies; the copy is not timed.
#
# Databases (fixed seed): "some" records 10 % of the input files, the other 90,000 records are
# random (CRC uniform over 32 bits, length uniform over the 12-digit field, as unrelated
# libraries' files would be); "all" records every input file plus 80,000 random records.
#
# Then morvelin-cli itself on the same workloads: the default --jobs against --jobs 1 and
# rhash (alternating, best of N, a fresh copy for each run); the system calls per file from
# `strace -c -f` of the cli's own run; and the growth from 20,000 to 200,000 small files
# (8 B - 4 KiB, 100 per folder in both) with every file recorded and moved: time per file and
# peak memory per file and record.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
driver=$build/bench/identify_driver
tree=$data/tree20k
python3 bench/make_tree.py "$tree"

dbs=$data/identify-db
bash bench/make_identify_db.sh "$tree" "$dbs"

scratch=$(mktemp -d "$data/identify.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Best wall time of $runs identification runs, each on a fresh copy; prints the driver's last
# line with the best seconds in front.
best_run() {
  local db=$1 best="" line out
  for ((i = 0; i < runs; i++)); do
    rm -rf "$scratch/in" "$scratch/lib"
    cp -a "$tree" "$scratch/in"
    out=$("$driver" "$scratch/in" "$db" "$scratch/lib" 0 1)
    line=$out
    best=$(awk -v l="$out" -v best="$best" \
      'BEGIN{split(l, f, /[= ]/); t=f[2]; if (best=="" || t<best) best=t; printf "%.4f", best}')
  done
  echo "$best $line"
}

theirs=$(best_of rhash_list "$tree")
bytes=$(du -sb "$tree" | cut -f1)
for db in some all; do
  read -r ours details < <(best_run "$dbs/$db.txt")
  r=$(ratio "$theirs" "$ours")
  printf 'IdentifyFiles, database "%s" (100,000 records), tree20k (%d MB): %.3f s [%s]  rhash %.3f s  ratio %s\n' \
    "$db" $((bytes / 1000000)) "$ours" "$details" "$theirs" "$r"
  moved=$(sed -n 's/.*moved=\([0-9]*\).*/\1/p' <<<"$details")
  files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$details")
  if [ "$db" = all ] && [ "$moved" != "$files" ]; then
    echo "identify: only $moved of $files files moved with every file recorded" >&2
  fi
  if [ "$db" = some ]; then ratio_some=$r; else ratio_all=$r; fi
done

# Where the time goes: the same run with nothing made or moved (dry run, on the tree itself).
dry=""
for ((i = 0; i < runs; i++)); do
  out=$("$driver" "$tree" "$dbs/all.txt" "$scratch/dry-lib" 0 1 dry)
  dry=$(awk -v l="$out" -v best="$dry" \
    'BEGIN{split(l, f, /[= ]/); t=f[2]; if (best=="" || t<best) best=t; printf "%.4f", best}')
done
printf 'IdentifyFiles, database "all", dry run (listing, index, every CRC, no move): %.3f s; the 20,000 moves add %.3f s\n' \
  "$dry" "$(awk -v a="$ratio_all" -v y="$theirs" -v d="$dry" 'BEGIN{print y/a-d}')"

source bench/groups/identify.d/cli.sh

goal identify_vs_rhash "$ratio_some" 6
retired identify_all_vs_rhash "$ratio_all" 2 \
  "beyond the floor: a loop of stat, open, read, close and renameat2 alone is not 2x rhash; see the floor group's identify_all_*_vs_loopB goals"
cli_goals
