#!/usr/bin/env bash
# The journal group: what the run journal costs. The identification run of the identify group
# (mode 0, subfolders, the 20,000-file tree, every file recorded and moved, one thread),
# alternately without a journal, with the journal as the programs write it (synced before
# every move), and synced once per 1,024 intents, as it was before power cuts were found to
# leave moved files no journal names that way; best of N wall times in this run,
# each on a fresh copy of the tree. Then the system calls of one run of each, from
# `strace -c -f`, per moved file. Then the undo of the journaled run, alternating with the
# run that moved the files: each round a fresh copy, the run, then the undo of its journal;
# best of N of each. The journals go into the scratch folder, on the tree's file system.
# The whole group runs twice: with one job (each file read at its turn, an intent synced
# before each move) and with the default two (workers read ahead, and the run writes the
# intents of the files already read ahead in groups, one sync for each group).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
driver=$build/bench/identify_driver
tree=$data/tree20k
python3 bench/make_tree.py "$tree"
dbs=$data/identify-db
bash bench/make_identify_db.sh "$tree" "$dbs"
scratch=$(mktemp -d "$data/journal.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One run on a fresh copy: prints its seconds. $1: none, journal or grouped; $2: the jobs.
one_run() {
  rm -rf "$scratch/in" "$scratch/lib" "$scratch/journals"
  cp -a "$tree" "$scratch/in"
  local out
  case $1 in
    none) out=$(MORVELIN_BENCH_JOBS=$2 "$driver" "$scratch/in" "$dbs/all.txt" "$scratch/lib" 0 1) ;;
    journal) out=$(MORVELIN_BENCH_JOBS=$2 MORVELIN_BENCH_JOURNAL=$scratch/journals "$driver" "$scratch/in" "$dbs/all.txt" "$scratch/lib" 0 1) ;;
    grouped) out=$(MORVELIN_BENCH_JOBS=$2 MORVELIN_BENCH_JOURNAL=$scratch/journals MORVELIN_BENCH_JOURNAL_SYNC=1024 "$driver" "$scratch/in" "$dbs/all.txt" "$scratch/lib" 0 1) ;;
  esac
  sed -n 's/^seconds=\([0-9.]*\) .*/\1/p' <<<"$out"
}

min() { awk -v a="$1" -v b="$2" 'BEGIN{print (a=="" || b<a) ? b : a}'; }
for jobs in 1 2; do
  best_none="" best_journal="" best_grouped=""
  for ((r = 0; r < runs; r++)); do
    best_none=$(min "$best_none" "$(one_run none $jobs)")
    best_journal=$(min "$best_journal" "$(one_run journal $jobs)")
    best_grouped=$(min "$best_grouped" "$(one_run grouped $jobs)")
  done
  printf 'IdentifyFiles, every file of tree20k moved, %d job(s): no journal %.3f s; journal as the programs write it %.3f s (x%s); synced per 1,024 intents %.3f s (x%s)\n' \
    "$jobs" "$best_none" "$best_journal" "$(ratio "$best_journal" "$best_none")" \
    "$best_grouped" "$(ratio "$best_grouped" "$best_none")"
  cost[$jobs]=$(ratio "$best_journal" "$best_none")
done

# System calls: strace -c -f of one run of each; the total of the "calls" column.
calls() {
  rm -rf "$scratch/in" "$scratch/lib" "$scratch/journals"
  cp -a "$tree" "$scratch/in"
  local env=()
  [ "$1" = none ] || env=(MORVELIN_BENCH_JOURNAL="$scratch/journals")
  env "${env[@]}" strace -c -f -o "$scratch/strace-$1" "$driver" "$scratch/in" "$dbs/all.txt" "$scratch/lib" 0 1 >/dev/null
  awk '$NF=="total"{print $4}' "$scratch/strace-$1"
}
if command -v strace >/dev/null; then
  files=$(find "$tree" -type f ! -name '.*' | wc -l)
  c_none=$(calls none)
  c_journal=$(calls journal)
  added=$(awk -v a="$c_journal" -v b="$c_none" -v f="$files" 'BEGIN{printf "%.4f", (a-b)/f}')
  printf 'system calls (strace -c -f): no journal %d (%.2f per file), journal %d (%.2f per file): %s added per file\n' \
    "$c_none" "$(awk -v a="$c_none" -v f="$files" 'BEGIN{print a/f}')" \
    "$c_journal" "$(awk -v a="$c_journal" -v f="$files" 'BEGIN{print a/f}')" "$added"
  echo "calls the journal adds, by name (journal minus none):"
  join -j 1 <(awk 'NF>=5 && $NF!="total" && $1 ~ /^[0-9.]+$/ {print $NF, $4}' "$scratch/strace-journal" | sort) \
            <(awk 'NF>=5 && $NF!="total" && $1 ~ /^[0-9.]+$/ {print $NF, $4}' "$scratch/strace-none" | sort) -a 1 -e 0 -o 0,1.2,2.2 |
    awk '$2!=$3 {printf "  %s %+d\n", $1, $2-$3}'
  # One msync per move, and now and then the release of the pages written.
  goal journal_calls_per_file "$added" 1.1 le
else
  echo "strace is missing: no system-call figures" >&2
fi

# With the default jobs the intents read ahead share their syncs; one job syncs each.
goal journal_cost_jobs2 "${cost[2]}" 1.3 le
goal journal_cost_jobs1 "${cost[1]}" 1.05 le

# Undo at the speed of the run: the run with its journal, then the undo of that journal, on
# the same tree, round after round; prints the run's seconds and the undo's.
undo_driver=$build/bench/undo_driver
run_then_undo() {
  rm -rf "$scratch/in" "$scratch/lib" "$scratch/journals"
  cp -a "$tree" "$scratch/in"
  local run undo journal
  run=$(MORVELIN_BENCH_JOURNAL=$scratch/journals "$driver" "$scratch/in" "$dbs/all.txt" "$scratch/lib" 0 1)
  journal=$(ls "$scratch/journals"/*.jsonl)
  undo=$("$undo_driver" "$journal")
  # Every file the run moved went back, and nothing was left.
  local moved put_back left
  moved=$(sed -n 's/.* moved=\([0-9]*\).*/\1/p' <<<"$run")
  put_back=$(sed -n 's/.* put_back=\([0-9]*\).*/\1/p' <<<"$undo")
  left=$(sed -n 's/.* left=\([0-9]*\).*/\1/p' <<<"$undo")
  if [ "$moved" != "$put_back" ] || [ "$left" != 0 ]; then
    echo "undo put back $put_back of $moved moved files, left $left" >&2
    exit 1
  fi
  echo "$(sed -n 's/^seconds=\([0-9.]*\) .*/\1/p' <<<"$run") $(sed -n 's/^seconds=\([0-9.]*\) .*/\1/p' <<<"$undo")"
}
best_run="" best_undo=""
for ((r = 0; r < runs; r++)); do
  read -r t_run t_undo <<<"$(run_then_undo)"
  [ -n "$t_undo" ] || exit 1
  best_run=$(min "$best_run" "$t_run")
  best_undo=$(min "$best_undo" "$t_undo")
done
printf 'UndoJournal of that run (every file put back): run %.3f s, undo %.3f s (x%s)\n' \
  "$best_run" "$best_undo" "$(ratio "$best_undo" "$best_run")"
goal undo_speed "$(ratio "$best_undo" "$best_run")" 1.5 le
