#!/usr/bin/env bash
# Folder scan: ScanFiles("*.*") and ScanSubfolders over the 20,000-file tree (200 folders),
# beside find listing every file with its length. Both are timed as whole processes, warm
# cache, interleaved, best of several runs.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh
runs=${SCAN_BENCH_RUNS:-15}

tree="$data/tree20k"
python3 bench/make_tree.py "$tree"
driver="$build/bench/scan_driver"

found=$("$driver" "$tree")
if [ "$found" -ne 20000 ]; then
  echo "scan: expected 20000 files in $tree, the scanner found $found" >&2
  exit 1
fi
find "$tree" -type f -printf '%s %p\n' >/dev/null  # warm the cache

elapsed_us() {  # runs a command, prints its wall time in microseconds
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%d", (b-a)*1e6}'
}

best_scan=
best_find=
best_ahead=
for ((i = 0; i < runs; i++)); do
  t=$(elapsed_us "$driver" "$tree")
  if [ -z "$best_scan" ] || [ "$t" -lt "$best_scan" ]; then best_scan=$t; fi
  t=$(elapsed_us "$driver" "$tree" '*.*' 4)
  if [ -z "$best_ahead" ] || [ "$t" -lt "$best_ahead" ]; then best_ahead=$t; fi
  t=$(elapsed_us find "$tree" -type f -printf '%s %p\n')
  if [ -z "$best_find" ] || [ "$t" -lt "$best_find" ]; then best_find=$t; fi
done

ratio=$(awk -v s="$best_scan" -v f="$best_find" 'BEGIN{printf "%.3f", s/f}')
printf 'scan  ScanFiles+ScanSubfolders *.* 20000 files/200 folders: best %.2f ms of %d\n' \
  "$(awk -v t="$best_scan" 'BEGIN{print t/1000}')" "$runs"
printf 'scan  find -type f -printf %%s %%p (yardstick):               best %.2f ms of %d\n' \
  "$(awk -v t="$best_find" 'BEGIN{print t/1000}')" "$runs"
printf 'scan  ratio scanner/find: %s\n' "$ratio"
printf 'scan  the same walk with 4 helpers listing ahead:              best %.2f ms of %d, x%s against the walk alone\n' \
  "$(awk -v t="$best_ahead" 'BEGIN{print t/1000}')" "$runs" \
  "$(awk -v a="$best_scan" -v b="$best_ahead" 'BEGIN{printf "%.3f", a/b}')"
goal scan_vs_find "$ratio" 1.1 le
