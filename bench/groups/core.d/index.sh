#!/usr/bin/env bash
# Loading the identification index from a 1,000,000-record database, against sort(1) of the
# same file in one process (the yardstick), and 1,000,000 key lookups.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh
bin=$build/bench/index_bench
db=$data/index-1m-v1.txt
[ -s "$db" ] || "$bin" --make "$db"
cat "$db" >/dev/null  # both sides read it from the page cache

now_ns() { date +%s%N; }
best_sort_ns=
for _ in 1 2 3; do
  start=$(now_ns)
  LC_ALL=C sort --parallel=1 "$db" >/dev/null
  took=$(( $(now_ns) - start ))
  if [ -z "$best_sort_ns" ] || [ "$took" -lt "$best_sort_ns" ]; then best_sort_ns=$took; fi
done

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bin" "$db" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json \
  >/dev/null
read -r load_ms find_ns has_ns < <(python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def per_run(prefix):
    return [b for b in runs if b["name"].startswith(prefix) and b.get("run_type") == "iteration"]
load = min(b["real_time"] for b in per_run("BM_LoadIdentIndex"))  # ms, best repetition
find = per_run("BM_FindKey")[0]
has = per_run("BM_HasSize")[0]
print(load, 1e9 / find["items_per_second"], 1e9 / has["items_per_second"])
PY
)
sort_ms=$(awk -v n="$best_sort_ns" 'BEGIN{printf "%.1f", n/1e6}')
ratio=$(awk -v l="$load_ms" -v s="$sort_ms" 'BEGIN{printf "%.3f", l/s}')
printf 'index: database %s (%s bytes)\n' "$db" "$(stat -c %s "$db")"
printf 'index: LoadIdentIndex best %.1f ms; LC_ALL=C sort --parallel=1 best %s ms; ratio %s\n' \
  "$load_ms" "$sort_ms" "$ratio"
printf 'index: FindKey (+ equal-key walk when found) %.0f ns a lookup; HasSize %.0f ns a lookup\n' \
  "$find_ns" "$has_ns"
goal index_load_vs_sort "$ratio" 0.35 le
