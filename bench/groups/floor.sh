#!/usr/bin/env bash
# The floor group: morvelin-cli against the least a program can do for the same work, over the
# same files in the same order, measured in this run (bench/floor_driver.cpp):
#   loop A  stat, open, read in 1 MiB pieces with the project's own UpdateCrc32, close;
#   loop B  loop A plus renameat2(RENAME_NOREPLACE) into the target folders, each made once.
#   loop G  loop A plus what an export's promises add to each file: the fstat of the file
#           opened, the share lock, and on several threads the stat at the file's turn; printed
#           beside the export with the listing's own time, so that what stays between the
#           export and loop A is told apart from what the promises cost. No goal.
# Each loop runs on 1 thread and on the thread count the run itself uses (the threads that
# opened the tree's files under strace -f). Program and loops alternate, $runs rounds, and
# the medians are compared; the loops' seconds are their loops alone, the program's its whole
# process. Every loop's and run's system calls per file (strace -c -f) are printed beside.
#
# Workloads: export and audit (--no-cache: they read every file) and identify with every file
# recorded and moved (mode 0, a fresh copy of the tree for each run and each loop B, copy not
# timed), on the 20,000 files of 1-64 KiB, the same with 200 files of 1-8 MB, and (export)
# 200,000 files of 8 B-4 KiB; cold (after dropping the page cache) for export and audit, beside
# `hashdeep -r -a -k` and `rhash -c`; growth from 20,000 to 200,000 files of one kind.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
floor=$build/bench/floor_driver
python3 bench/make_tree.py "$data/tree20k"
python3 bench/make_tree.py "$data/tree20k-big" --big 200
python3 bench/make_tree.py "$data/tree20k-small" --files 20000 --folders 200 --min 8 --max 4096
python3 bench/make_tree.py "$data/tree200k" --files 200000 --folders 2000 --min 8 --max 4096
for t in tree20k tree20k-big tree20k-small tree200k; do
  bash bench/make_identify_db.sh "$data/$t" "$data/identify-db-$t"
done
scratch=$(mktemp -d "$data/floor.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
growth_runs=$(((runs + 1) / 2))

# --- helpers ---------------------------------------------------------------------------------
wall() {  # wall CMD...: wall seconds of CMD, its output discarded; a failing CMD stops here
  local t0=$EPOCHREALTIME st=0
  "$@" >/dev/null 2>"$scratch/stderr" || st=$?
  local t1=$EPOCHREALTIME
  # audit ends with 3 when it finds differences; none are expected here, but it is not a crash
  if [ "$st" -ne 0 ]; then
    echo "floor: '$*' ended with $st: $(head -c 300 "$scratch/stderr")" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}
loop() {  # loop a|b LIST THREADS: the loop's own seconds
  "$floor" "$@" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p'
}
threads_of() {  # threads_of CMD...: how many threads of CMD opened the *.bin files
  # A thread counts when it opened at least a hundredth of them: the run's own thread looks at
  # a few files to learn whether they are in memory, which makes it no reader.
  strace -f -qq -e trace=openat,open -o "$scratch/opens" "$@" >/dev/null 2>&1 || true
  awk '/\.bin"/ && !/= -1 /{n[$1]++; all++} END{c=0; for (t in n) if (n[t] * 100 >= all) c++; print c}' \
    "$scratch/opens"
}
calls_of() {  # calls_of FILES CMD...: system calls of CMD per file (strace -c -f)
  local files=$1
  shift
  strace -c -f -o "$scratch/calls" "$@" >/dev/null 2>&1 || true
  awk -v n="$files" '$NF == "total" {printf "%.2f", $4 / n}' "$scratch/calls"
}
cold() {  # cold CMD...: wall seconds of CMD right after the page cache was dropped
  drop_cache "$cold_tree" >/dev/null 2>&1
  wall "$@"
}
files_in() { tr -cd '\0' <"$1" | wc -c; }

# The runs are commands, not shell functions, so that strace and the timing see the program
# alone: each *_cli sets $cmd to the command line.
jobs_option() { if [ "$1" = default ]; then jobs=(); else jobs=(--jobs "$1"); fi; }
export_cli() {  # export_cli TREE JOBS: JOBS "default" leaves --jobs out
  jobs_option "$2"
  cmd=("$cli" export --root "$1" --out "$scratch/export.txt" --quiet --no-cache "${jobs[@]}")
}
audit_cli() {  # audit_cli TREE DB JOBS
  jobs_option "$3"
  cmd=("$cli" audit --root "$1" --db "$2" --quiet --no-cache "${jobs[@]}")
}
fresh_copy() {  # fresh_copy TREE: $scratch/in as a copy of TREE, no $scratch/lib, on disk
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$1" "$scratch/in"
  rm -f "$scratch/in/.complete"
  sync
}
identify_cli() {  # identify_cli DB JOBS [more options]: on the fresh copy
  local db=$1
  jobs_option "$2"
  shift 2
  cmd=("$cli" identify --in "$scratch/in" --subdirs --db "$db" --to "$scratch/lib" --mode 0
    --choose first --quiet "${jobs[@]}" "$@")
}

# The list of each tree in the export's order, and the moves of each tree's identification.
list_of() {  # list_of TREE: $scratch/TREE.list
  local t=$1
  [ -s "$scratch/$t.list" ] || "$floor" list "$data/$t" >"$scratch/$t.list"
}
moves_of() {  # moves_of TREE: $scratch/TREE.moves, source NUL target NUL, from a real run
  local t=$1
  [ -s "$scratch/$t.moves" ] && return
  fresh_copy "$data/$t"
  identify_cli "$data/identify-db-$t/all.txt" default --report "$scratch/report.csv"
  "${cmd[@]}" >/dev/null 2>&1
  python3 - "$scratch/report.csv" "$scratch/$t.moves" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8", errors="surrogateescape", newline="")))
moved = [r for r in rows if r["outcome"] == "moved"]
with open(sys.argv[2], "wb") as out:
    for r in moved:
        for p in (r["source"], r["target"]):
            out.write(p.encode("utf-8", "surrogateescape") + b"\0")
PY
}

declare -A goal_ratio
trees=(tree20k tree20k-big tree200k)
label() { case $1 in tree20k) echo small ;; tree20k-big) echo big ;; tree200k) echo 200k ;; esac; }

# --- export: --jobs 1 against loop A on one thread, default against loop A on its threads ----
for t in "${trees[@]}"; do
  dir=$data/$t
  list_of "$t"
  n=$(files_in "$scratch/$t.list")
  rounds=$runs
  [ "$t" = tree200k ] && rounds=$growth_runs
  export_cli "$dir" default
  "${cmd[@]}" >/dev/null 2>&1  # warms the page cache
  threads=$(threads_of "${cmd[@]}")
  e1=() ed=() a1=() at=() g1=() gt=() wk=()
  for ((i = 0; i < rounds; i++)); do
    export_cli "$dir" 1
    e1+=("$(wall "${cmd[@]}")")
    a1+=("$(loop a "$scratch/$t.list" 1)")
    g1+=("$(loop g "$scratch/$t.list" 1)")
    export_cli "$dir" default
    ed+=("$(wall "${cmd[@]}")")
    at+=("$(loop a "$scratch/$t.list" "$threads")")
    gt+=("$(loop g "$scratch/$t.list" "$threads")")
    wk+=("$("$floor" walk "$dir" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p')")
  done
  e1=$(median "${e1[@]}") ed=$(median "${ed[@]}") a1=$(median "${a1[@]}") at=$(median "${at[@]}")
  g1=$(median "${g1[@]}") gt=$(median "${gt[@]}") wk=$(median "${wk[@]}")
  lines=$(($(wc -l <"$scratch/export.txt") - 1))
  export_cli "$dir" 1
  c_e1=$(calls_of "$n" "${cmd[@]}")
  export_cli "$dir" default
  c_ed=$(calls_of "$n" "${cmd[@]}")
  c_a1=$(calls_of "$n" "$floor" a "$scratch/$t.list" 1)
  c_at=$(calls_of "$n" "$floor" a "$scratch/$t.list" "$threads")
  printf 'export %s (%d files, %d exported): --jobs 1 %.3f s, loop A 1 thread %.3f s, x%s; default (%d threads) %.3f s, loop A %d threads %.3f s, x%s\n' \
    "$t" "$n" "$lines" "$e1" "$a1" "$(ratio "$e1" "$a1")" "$threads" "$ed" "$threads" "$at" "$(ratio "$ed" "$at")"
  printf '  calls per file: export --jobs 1 %s, default %s; loop A 1 thread %s, %d threads %s\n' \
    "$c_e1" "$c_ed" "$c_a1" "$threads" "$c_at"
  printf '  the promises: loop G 1 thread %.3f s (x%s loop A), %d threads %.3f s (x%s); the listing alone %.3f s\n' \
    "$g1" "$(ratio "$g1" "$a1")" "$threads" "$gt" "$(ratio "$gt" "$at")" "$wk"
  l=$(label "$t")
  goal_ratio[export_jobs1_vs_loopA_$l]=$(ratio "$e1" "$a1")
  goal_ratio[export_default_vs_loopA_same_threads_$l]=$(ratio "$ed" "$at")
  goal_ratio[export_calls_per_file_jobs1_$l]=$(awk -v c="$c_e1" -v n="$n" -v l="$lines" 'BEGIN{printf "%.3f", c*n/l}')
  goal_ratio[export_calls_per_file_default_$l]=$(awk -v c="$c_ed" -v n="$n" -v l="$lines" 'BEGIN{printf "%.3f", c*n/l}')
  [ "$t" = tree20k ] && export_threads=$threads
done

# --- identify, every file recorded and moved: against loop B --------------------------------
# On the two trees of 20,000 files; the 200,000 files are identified in the growth part.
for t in tree20k tree20k-big; do
  db=$data/identify-db-$t/all.txt
  moves_of "$t"
  n=$(($(files_in "$scratch/$t.moves") / 2))
  listed=$(find "$data/$t" -type f ! -name '.*' | wc -l)
  if [ "$n" -ne "$listed" ]; then echo "identify $t: $n of $listed files moved" >&2; fi
  rounds=$runs
  fresh_copy "$data/$t"
  identify_cli "$db" default
  threads=$(threads_of "${cmd[@]}")
  i1=() id=() b1=() bt=()
  for ((i = 0; i < rounds; i++)); do
    fresh_copy "$data/$t"
    identify_cli "$db" 1
    i1+=("$(wall "${cmd[@]}")")
    fresh_copy "$data/$t"
    b1+=("$(loop b "$scratch/$t.moves" 1)")
    fresh_copy "$data/$t"
    identify_cli "$db" default
    id+=("$(wall "${cmd[@]}")")
    fresh_copy "$data/$t"
    bt+=("$(loop b "$scratch/$t.moves" "$threads")")
  done
  i1=$(median "${i1[@]}") id=$(median "${id[@]}") b1=$(median "${b1[@]}") bt=$(median "${bt[@]}")
  fresh_copy "$data/$t"
  identify_cli "$db" 1
  c_i1=$(calls_of "$n" "${cmd[@]}")
  fresh_copy "$data/$t"
  identify_cli "$db" default
  c_id=$(calls_of "$n" "${cmd[@]}")
  fresh_copy "$data/$t"
  c_b1=$(calls_of "$n" "$floor" b "$scratch/$t.moves" 1)
  fresh_copy "$data/$t"
  c_bt=$(calls_of "$n" "$floor" b "$scratch/$t.moves" "$threads")
  rm -rf "$scratch/in" "$scratch/lib"
  printf 'identify %s, every file moved (%d): --jobs 1 %.3f s, default (%d threads) %.3f s; loop B 1 thread %.3f s (--jobs 1 x%s, default x%s), %d threads %.3f s (default x%s)\n' \
    "$t" "$n" "$i1" "$threads" "$id" "$b1" "$(ratio "$i1" "$b1")" "$(ratio "$id" "$b1")" \
    "$threads" "$bt" "$(ratio "$id" "$bt")"
  printf '  calls per file: identify --jobs 1 %s, default %s; loop B 1 thread %s, %d threads %s\n' \
    "$c_i1" "$c_id" "$c_b1" "$threads" "$c_bt"
  l=$(label "$t")
  goal_ratio[identify_all_default_vs_loopB_1thread_$l]=$(ratio "$id" "$b1")
  goal_ratio[identify_all_jobs1_vs_loopB_1thread_$l]=$(ratio "$i1" "$b1")
done

# --- cold: export and audit after dropping the page cache, against loop A cold -------------
t=tree20k
dir=$data/$t
cold_tree=$dir
export_cli "$dir" 1
"${cmd[@]}" >/dev/null 2>&1
cp "$scratch/export.txt" "$scratch/audit-db.txt"
# The threads each run reads with after drop_caches: the readers grow once files come from
# the device, and others ask the device for the files ahead of them.
export_cli "$dir" default
drop_cache "$dir"
export_threads=$(threads_of "${cmd[@]}")
audit_cli "$dir" "$scratch/audit-db.txt" default
drop_cache "$dir"
audit_threads=$(threads_of "${cmd[@]}")
hashdeep -c md5 -r "$dir" >"$scratch/known.md5" 2>/dev/null
rhash -r --crc32 "$dir" >"$scratch/check.sfv"
drop_cache "$dir"  # here, not in a subshell, so that $cold_how tells how
ce=() cae=() ca=() caa=() ch=() cr=() c32=()
for ((i = 0; i < 3; i++)); do
  export_cli "$dir" default
  ce+=("$(cold "${cmd[@]}")")
  cae+=("$(drop_cache "$dir" >/dev/null 2>&1; loop a "$scratch/$t.list" "$export_threads")")
  audit_cli "$dir" "$scratch/audit-db.txt" default
  ca+=("$(cold "${cmd[@]}")")
  caa+=("$(drop_cache "$dir" >/dev/null 2>&1; loop a "$scratch/$t.list" "$audit_threads")")
  ch+=("$(cold hashdeep -c md5 -r -a -k "$scratch/known.md5" "$dir")")
  cr+=("$(cold rhash -c "$scratch/check.sfv")")
  c32+=("$(drop_cache "$dir" >/dev/null 2>&1; loop a "$scratch/$t.list" 32)")
done
ce=$(median "${ce[@]}") cae=$(median "${cae[@]}") ca=$(median "${ca[@]}") caa=$(median "${caa[@]}")
ch=$(median "${ch[@]}") cr=$(median "${cr[@]}") c32=$(median "${c32[@]}")
printf 'cold %s (%s), default jobs: export %.3f s (%d threads), loop A cold %d threads %.3f s, x%s; audit %.3f s (%d threads), loop A cold %d threads %.3f s, x%s; hashdeep -r -a -k (MD5) %.3f s, audit x%s faster; rhash -c %.3f s, audit x%s faster\n' \
  "$t" "$cold_how" "$ce" "$export_threads" "$export_threads" "$cae" "$(ratio "$ce" "$cae")" \
  "$ca" "$audit_threads" "$audit_threads" "$caa" "$(ratio "$ca" "$caa")" "$ch" "$(ratio "$ch" "$ca")" \
  "$cr" "$(ratio "$cr" "$ca")"
printf '  loop A cold on 32 threads, about what the device serves: %.3f s (export x%s, audit x%s)\n' \
  "$c32" "$(ratio "$ce" "$c32")" "$(ratio "$ca" "$c32")"
goal_ratio[export_cold_vs_loopA_cold_same_threads]=$(ratio "$ce" "$cae")
goal_ratio[audit_cold_vs_loopA_cold_same_threads]=$(ratio "$ca" "$caa")
goal_ratio[audit_cold_vs_hashdeep]=$(ratio "$ch" "$ca")
goal_ratio[audit_cold_vs_rhash_check]=$(ratio "$cr" "$ca")

# --- growth: 20,000 against 200,000 files of one kind, default jobs, alternating -------------
small=$data/tree20k-small large=$data/tree200k
n_small=$(find "$small" -type f -name '*.bin' | wc -l)
n_large=$(find "$large" -type f -name '*.bin' | wc -l)
b_small=$(du -sb --apparent-size "$small" | cut -f1)
b_large=$(du -sb --apparent-size "$large" | cut -f1)
export_cli "$small" 1
"${cmd[@]}" >/dev/null 2>&1
cp "$scratch/export.txt" "$scratch/db-small.txt"
export_cli "$large" 1
"${cmd[@]}" >/dev/null 2>&1
cp "$scratch/export.txt" "$scratch/db-large.txt"
es=() el=() as=() al=() is=() il=()
for ((i = 0; i < growth_runs; i++)); do
  export_cli "$small" default
  es+=("$(wall "${cmd[@]}")")
  export_cli "$large" default
  el+=("$(wall "${cmd[@]}")")
  audit_cli "$small" "$scratch/db-small.txt" default
  as+=("$(wall "${cmd[@]}")")
  audit_cli "$large" "$scratch/db-large.txt" default
  al+=("$(wall "${cmd[@]}")")
  fresh_copy "$small"
  identify_cli "$data/identify-db-tree20k-small/all.txt" default
  is+=("$(wall "${cmd[@]}")")
  fresh_copy "$large"
  identify_cli "$data/identify-db-tree200k/all.txt" default
  il+=("$(wall "${cmd[@]}")")
done
rm -rf "$scratch/in" "$scratch/lib"
for w in export audit identify; do
  case $w in
    export) ts=$(median "${es[@]}") tl=$(median "${el[@]}") ;;
    audit) ts=$(median "${as[@]}") tl=$(median "${al[@]}") ;;
    identify) ts=$(median "${is[@]}") tl=$(median "${il[@]}") ;;
  esac
  per_file=$(awk -v a="$tl" -v na="$n_large" -v b="$ts" -v nb="$n_small" 'BEGIN{printf "%.3f", (a/na)/(b/nb)}')
  per_byte=$(awk -v a="$tl" -v na="$b_large" -v b="$ts" -v nb="$b_small" 'BEGIN{printf "%.3f", (a/na)/(b/nb)}')
  printf 'growth, %s default jobs: %d files %.3f s (%.2f us a file), %d files %.3f s (%.2f us a file); per file x%s, per byte x%s\n' \
    "$w" "$n_small" "$ts" "$(awk -v t="$ts" -v n="$n_small" 'BEGIN{print t/n*1e6}')" \
    "$n_large" "$tl" "$(awk -v t="$tl" -v n="$n_large" 'BEGIN{print t/n*1e6}')" "$per_file" "$per_byte"
  goal_ratio[growth_${w}_per_file]=$per_file
  goal_ratio[growth_${w}_per_byte]=$per_byte
done

for l in small big; do
  goal "identify_all_default_vs_loopB_1thread_$l" "${goal_ratio[identify_all_default_vs_loopB_1thread_$l]}" 1.0 le
  goal "identify_all_jobs1_vs_loopB_1thread_$l" "${goal_ratio[identify_all_jobs1_vs_loopB_1thread_$l]}" 1.15 le
done
for l in small big 200k; do
  goal "export_jobs1_vs_loopA_$l" "${goal_ratio[export_jobs1_vs_loopA_$l]}" 1.15 le
  goal "export_default_vs_loopA_same_threads_$l" "${goal_ratio[export_default_vs_loopA_same_threads_$l]}" 1.3 le
  goal "export_calls_per_file_jobs1_$l" "${goal_ratio[export_calls_per_file_jobs1_$l]}" 6.2 le
  goal "export_calls_per_file_default_$l" "${goal_ratio[export_calls_per_file_default_$l]}" 6.2 le
done
goal export_cold_vs_loopA_cold_same_threads "${goal_ratio[export_cold_vs_loopA_cold_same_threads]}" 1.1 le
goal audit_cold_vs_loopA_cold_same_threads "${goal_ratio[audit_cold_vs_loopA_cold_same_threads]}" 1.1 le
goal audit_cold_vs_hashdeep "${goal_ratio[audit_cold_vs_hashdeep]}" 1.5
goal audit_cold_vs_rhash_check "${goal_ratio[audit_cold_vs_rhash_check]}" 4
for w in identify export audit; do
  goal "growth_${w}_per_file" "${goal_ratio[growth_${w}_per_file]}" 1.1 le
  goal "growth_${w}_per_byte" "${goal_ratio[growth_${w}_per_byte]}" 1.1 le
done
