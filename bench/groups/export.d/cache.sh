#!/usr/bin/env bash
# The fingerprint cache: morvelin-cli export of the 20,000-file tree plus 200 big files a
# second time, after 1 % of its files changed, beside the first export (empty cache) and
# `find -printf '%s %T@'` listing the same tree with each file's length and time (what a
# re-export needs to know of each file), all in this run. Whole processes, default --jobs,
# alternating with find, medians; warm page cache, then each run after dropping it. Before
# each timed re-export the
# cache of the first export is put back and the same 1 % of files are replaced by new ones
# of the same length (untimed), so every round has the same work to do: read those files,
# record them in the cache and write it.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
python3 bench/make_tree.py "$data/tree20k-big" --big 200
scratch=$(mktemp -d "$data/cache.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A linked copy: the changes below put new files in place of old ones, so the shared tree's
# files are never written to.
tree=$scratch/tree
cp -al "$data/tree20k-big" "$tree"
linked=$(date +%s)
find "$tree" -type f ! -name '.*' | sort | awk 'NR % 100 == 0' >"$scratch/changed"
files=$(find "$tree" -type f ! -name '.*' | wc -l)
changed=$(wc -l <"$scratch/changed")

change_files() {
  python3 - "$scratch/changed" <<'PY'
import os, sys
for path in open(sys.argv[1]).read().splitlines():
    size = os.path.getsize(path)
    with open(path + ".new", "wb") as f:
        f.write(os.urandom(size))
    os.replace(path + ".new", path)
PY
}

export_with() {  # HOME_DIR OUT [more options]
  local home=$1 out=$2
  shift 2
  XDG_CACHE_HOME=$home "$cli" export --root "$tree" --out "$out" --quiet "$@" >/dev/null 2>&1
}
first_export() {
  rm -rf "$scratch/first-home"
  export_with "$scratch/first-home" "$scratch/first.txt"
}
find_list() { find "$tree" -type f -printf '%s %T@\n' >"$scratch/find-list"; }

first_time=$(best_of first_export)

# A file changed less than the cache's racy window (2 s) before it is read is read again next
# time. A library is not written while it is exported: each export here starts once the
# files it finds changed are older than that, as they would be between two real exports.
settle() {  # SINCE
  while [ $(($(date +%s) - $1)) -lt 3 ]; do sleep 0.2; done
}
settle "$linked"
export_with "$scratch/warm" "$scratch/warm.txt"
cp "$scratch/warm/morvelin/fingerprints" "$scratch/fingerprints.warm"

# One re-export with its work set up as above; with "cold" after dropping the page cache.
timed_reexport() {
  cp "$scratch/fingerprints.warm" "$scratch/warm/morvelin/fingerprints"
  change_files
  settle "$(date +%s)"
  [ "${1:-}" = cold ] && drop_cache "$tree" >/dev/null 2>&1
  local t0=$EPOCHREALTIME
  export_with "$scratch/warm" "$scratch/re.txt"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}
timed_find() {
  [ "${1:-}" = cold ] && drop_cache "$tree" >/dev/null 2>&1
  local t0=$EPOCHREALTIME
  find_list
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}
# The first round warms the page cache for the new files and is not counted.
timed_reexport >/dev/null
find_list
re_warm=() find_warm=() re_cold=() find_cold=()
for ((i = 0; i < runs; i++)); do
  re_warm+=("$(timed_reexport)")
  find_warm+=("$(timed_find)")
done
drop_cache "$tree"  # here, not in a subshell, so that $cold_how tells how
for ((i = 0; i < 3; i++)); do
  re_cold+=("$(timed_reexport cold)")
  find_cold+=("$(timed_find cold)")
done
reexport_time=$(median "${re_warm[@]}") find_time=$(median "${find_warm[@]}")
reexport_cold=$(median "${re_cold[@]}") find_cold_time=$(median "${find_cold[@]}")

export_with "$scratch/none" "$scratch/plain.txt" --no-cache
same=$(cmp -s "$scratch/re.txt" "$scratch/plain.txt" && echo "identical to" || echo "DIFFERS from")
cache_bytes=$(stat -c %s "$scratch/fingerprints.warm")
printf 'fingerprint cache: %d files, %d changed; re-export %.3f s, first export %.3f s (best of %d), find -printf %%s %%T@ %.3f s; output %s --no-cache; cache file %d bytes (%.1f per file)\n' \
  "$files" "$changed" "$reexport_time" "$first_time" "$runs" "$find_time" "$same" "$cache_bytes" \
  "$(awk -v b="$cache_bytes" -v n="$files" 'BEGIN{print b/n}')"
printf 'fingerprint cache, cold (%s): re-export %.3f s, find -printf %%s %%T@ %.3f s\n' \
  "$cold_how" "$reexport_cold" "$find_cold_time"

# System calls per file, counted by strace over one whole run (start-up included).
calls_per_file() {  # HOME_DIR
  XDG_CACHE_HOME=$1 strace -c -f -o "$scratch/strace" \
    "$cli" export --root "$tree" --out "$scratch/counted.txt" --quiet >/dev/null 2>&1
  awk -v n="$files" '$NF == "total" {printf "%d, %.2f per file", $(NF-2), $(NF-2) / n}' \
    "$scratch/strace"
}
if command -v strace >/dev/null; then
  rm -rf "$scratch/counted-home"
  printf 'system calls: first export %s; ' "$(calls_per_file "$scratch/counted-home")"
  cp "$scratch/fingerprints.warm" "$scratch/warm/morvelin/fingerprints"
  change_files
  settle "$(date +%s)"
  printf 're-export %s\n' "$(calls_per_file "$scratch/warm")"
fi

goal reexport_cold_vs_find_cold "$(ratio "$reexport_cold" "$find_cold_time")" 1.0 le
goal reexport_warm_vs_find "$(ratio "$reexport_time" "$find_time")" 1.1 le
retired reexport_vs_first_export "$(ratio "$first_time" "$reexport_time")" 20 \
  "on a warm page cache the first export reads the whole tree in a fraction of a second, so no re-export can be 20x faster; replaced by reexport_cold_vs_find_cold and reexport_warm_vs_find"
