#!/usr/bin/env bash
# The jobs group: morvelin-cli's default thread count beside --jobs 1, 2, 4, 8, 16 and 32 for
# export, audit and identify (every file moved) over tree20k, with a warm page cache and after
# drop_caches, alternating the counts round by round in this one run; the median of each and
# the default's ratio to the fastest count. export and audit take --no-cache, so that every
# file is read; identify gets a fresh copy of the tree before each run (not timed).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
tree=$data/tree20k
python3 bench/make_tree.py "$tree"
bash bench/make_identify_db.sh "$tree" "$data/identify-db"
db=$data/identify-db/all.txt
scratch=$(mktemp -d "$data/jobs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
counts=(1 2 4 8 16 32 default)
rounds=${MORVELIN_BENCH_JOBS_ROUNDS:-3}

now() { date +%s.%N; }
run_once() {  # run_once RUN COUNT: the wall time of one run
  local run=$1 count=$2 jobs=() t0 t1
  [ "$count" = default ] || jobs=(--jobs "$count")
  if [ "$run" = identify ]; then
    rm -rf "$scratch/in" "$scratch/lib"
    cp -a "$tree" "$scratch/in"
    rm -f "$scratch/in/.complete"
  fi
  if [ "$temperature" = cold ]; then
    if [ "$run" = identify ]; then drop_cache "$scratch/in"; else drop_cache "$tree"; fi
  fi
  t0=$(now)
  case $run in
    export) "$cli" export --root "$tree" --out "$scratch/out.txt" --quiet --no-cache "${jobs[@]}" ;;
    audit) "$cli" audit --root "$tree" --db "$db" --quiet --no-cache "${jobs[@]}" ;;
    identify) "$cli" identify --in "$scratch/in" --subdirs --db "$db" --to "$scratch/lib" \
      --quiet --choose first "${jobs[@]}" ;;
  esac >/dev/null 2>&1 || [ $? -eq 3 ]
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}
median() { tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for temperature in warm cold; do
  # Once here, so that $cold_how says how the cache was emptied (drop_cache sets it).
  [ "$temperature" = cold ] && drop_cache "$tree"
  for run in export audit identify; do
    declare -A times=()
    [ "$temperature" = warm ] && [ "$run" != identify ] && run_once "$run" 4 >/dev/null
    for ((i = 0; i < rounds; i++)); do
      for c in "${counts[@]}"; do times[$c]="${times[$c]:-} $(run_once "$run" "$c")"; done
    done
    best="" line="$run $temperature:"
    for c in "${counts[@]}"; do
      m=$(echo ${times[$c]} | median)
      line="$line $c $(printf '%.3f' "$m") s,"
      [ "$c" = default ] && def=$m && continue
      best=$(awk -v a="$best" -v b="$m" 'BEGIN{print (a=="" || b<a) ? b : a}')
    done
    printf '%s default / fastest %s\n' "${line%,}" "$(ratio "$def" "$best")"
    [ "$temperature" = cold ] && echo "  (cold: $cold_how)"
    goal "jobs_default_${run}_${temperature}" "$(ratio "$def" "$best")" 1.1 le
    unset times
  done
done
