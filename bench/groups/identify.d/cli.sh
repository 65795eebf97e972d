# Sourced by identify.sh, after its driver runs: morvelin-cli identify on the same workloads.
# Uses $tree, $dbs, $scratch, $runs, $build from there; cli_goals prints this part's goals.

cli=$build/src/cli/morvelin-cli

# cli_seconds TREE DB JOBS: wall time of one identify run on a fresh copy of TREE (the copy is
# not timed). JOBS "default" leaves --jobs out.
cli_seconds() {
  local jobs=() t0 t1
  [ "$3" = default ] || jobs=(--jobs "$3")
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$1" "$scratch/in"
  t0=$(date +%s.%N)
  "$cli" identify --in "$scratch/in" --subdirs --db "$2" --to "$scratch/lib" --mode 0 \
    --choose first --quiet "${jobs[@]}" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}

rhash_seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  rhash_list "$1"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN{print (b=="" || a<b) ? a : b}'; }

# strace_table TREE DB JOBS: "calls errors" of the whole run, then the table's rows with at
# least 50 calls as "name=calls[/errors]", on one line.
strace_table() {
  local jobs=() out=$scratch/strace.txt
  [ "$3" = default ] || jobs=(--jobs "$3")
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$1" "$scratch/in"
  strace -c -f -o "$out" "$cli" identify --in "$scratch/in" --subdirs --db "$2" \
    --to "$scratch/lib" --mode 0 --choose first --quiet "${jobs[@]}" >/dev/null 2>&1
  awk '$NF=="total"{t=$4; e=($5 ~ /^[0-9]+$/) ? $5 : 0}
       NR>2 && $NF!="total" && $1 ~ /^[0-9.]+$/ {
         n=$4; err=($6!="") ? $5 : ""; if (n>=50) rows=rows sprintf(" %s=%s%s", $NF, n, err!="" ? "/" err : "")}
       END{print t, e, rows}' "$out"
}

rhash_list "$tree" # warms the page cache for every reader alike
listed=$(find "$tree" -type f ! -name '.*' | wc -l)
for db in some all; do
  d="" one="" theirs=""
  for ((i = 0; i < runs; i++)); do
    d=$(smaller "$(cli_seconds "$tree" "$dbs/$db.txt" default)" "$d")
    one=$(smaller "$(cli_seconds "$tree" "$dbs/$db.txt" 1)" "$one")
    theirs=$(smaller "$(rhash_seconds "$tree")" "$theirs")
  done
  printf 'morvelin-cli identify, database "%s", tree20k: default --jobs %.3f s, --jobs 1 %.3f s, x%s; rhash %.3f s, default x%s\n' \
    "$db" "$d" "$one" "$(ratio "$one" "$d")" "$theirs" "$(ratio "$theirs" "$d")"
  for jobs in 1 default; do
    read -r calls errors rows < <(strace_table "$tree" "$dbs/$db.txt" "$jobs")
    printf '  strace -c -f, --jobs %s: %d calls (%d failing), %s per listed file:%s\n' \
      "$jobs" "$calls" "$errors" "$(ratio "$calls" "$listed")" "$rows"
    [ "$jobs" = 1 ] && eval "calls_$db=$(ratio "$calls" "$listed")"
  done
  eval "default_vs_one_$db=$(ratio "$one" "$d")"
  eval "default_vs_rhash_$db=$(ratio "$theirs" "$d")"
done

# --- growth: 20,000 and 200,000 small files, every one recorded and moved -----------------
python3 bench/make_tree.py "$data/tree20k-small" --files 20000 --folders 200 --min 8 --max 4096
python3 bench/make_tree.py "$data/tree200k" --files 200000 --folders 2000 --min 8 --max 4096
bash bench/make_identify_db.sh "$data/tree20k-small" "$data/identify-db-20k-small"
bash bench/make_identify_db.sh "$data/tree200k" "$data/identify-db-200k"
# peak_kb TREE DB: the maximum resident set size (KiB) of one default run on a fresh copy.
peak_kb() {
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$1" "$scratch/in"
  /usr/bin/time -f '%M' -o "$scratch/peak" "$cli" identify --in "$scratch/in" --subdirs \
    --db "$2" --to "$scratch/lib" --mode 0 --choose first --quiet >/dev/null 2>&1
  cat "$scratch/peak"
}
growth_runs=$(((runs + 1) / 2))
t20="" t200=""
for ((i = 0; i < growth_runs; i++)); do
  t20=$(smaller "$(cli_seconds "$data/tree20k-small" "$data/identify-db-20k-small/all.txt" default)" "$t20")
  t200=$(smaller "$(cli_seconds "$data/tree200k" "$data/identify-db-200k/all.txt" default)" "$t200")
done
records20=$(wc -l <"$data/identify-db-20k-small/all.txt")
records200=$(wc -l <"$data/identify-db-200k/all.txt")
m20=$(peak_kb "$data/tree20k-small" "$data/identify-db-20k-small/all.txt")
m200=$(peak_kb "$data/tree200k" "$data/identify-db-200k/all.txt")
rm -rf "$scratch/in" "$scratch/lib"
us20=$(awk -v t="$t20" 'BEGIN{printf "%.2f", t/20000*1e6}')
us200=$(awk -v t="$t200" 'BEGIN{printf "%.2f", t/200000*1e6}')
growth=$(ratio "$us200" "$us20")
per_item=$(awk -v m="$m200" -v n=$((200000 + records200)) 'BEGIN{printf "%.3f", m/n}')
printf 'growth, every file recorded and moved (default --jobs): 20,000 files %.3f s (%s us/file), 200,000 files %.3f s (%s us/file), x%s per file\n' \
  "$t20" "$us20" "$t200" "$us200" "$growth"
printf 'peak memory: 20,000 files + %d records %d KiB, 200,000 files + %d records %d KiB: %s KiB per file and record\n' \
  "$records20" "$m20" "$records200" "$m200" "$per_item"

cli_goals() {
  local beyond="beyond the floor: fewer calls than the guarantees' own; see the floor group's calls per file beside loop B's"
  retired identify_all_calls_per_file "$calls_all" "<= 6" "$beyond"
  retired identify_some_calls_per_listed_file "$calls_some" "<= 1.5" "$beyond"
  goal identify_some_default_vs_jobs1 "$default_vs_one_some" 1.0
  goal identify_all_default_vs_jobs1 "$default_vs_one_all" 1.0
  retired identify_all_default_vs_rhash "$default_vs_rhash_all" 2 \
    "beyond the floor: a loop of stat, open, read, close and renameat2 alone is not 2x rhash; see the floor group's identify_all_default_vs_loopB goals"
  goal identify_some_default_vs_rhash "$default_vs_rhash_some" 10
  goal identify_growth_time_per_file "$growth" 1.1 le
  goal identify_memory_per_file_and_record_kib "$per_item" 0.3 le
}
