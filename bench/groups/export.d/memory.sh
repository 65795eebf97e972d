#!/usr/bin/env bash
# Peak memory of whole morvelin-cli runs over 200,000 files (the maximum resident set size,
# /usr/bin/time %M), beside the same run over an empty folder in this run: an export without
# the fingerprint cache, one that builds the cache from nothing, one that loads it (nothing
# changed since), and an identify --dry-run against a database recording every file. Each is
# given per file (per file and record for the dry run) of the whole peak, and of what the
# files add to the empty run's.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
tree=$data/tree200k
python3 bench/make_tree.py "$tree" --files 200000 --folders 2000 --min 8 --max 4096
bash bench/make_identify_db.sh "$tree" "$data/identify-db-200k"
db=$data/identify-db-200k/all.txt
scratch=$(mktemp -d "$data/memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/empty"
files=$(find "$tree" -type f -name '*.bin' | wc -l)
records=$(wc -l <"$db")

# peak_kb HOME ROOT [options]: the peak of one export (KiB), its cache kept in HOME.
export_peak() {
  local home=$1 root=$2
  shift 2
  XDG_CACHE_HOME=$home /usr/bin/time -f '%M' -o "$scratch/peak" \
    "$cli" export --root "$root" --out "$scratch/out.txt" --quiet "$@" >/dev/null 2>&1
  cat "$scratch/peak"
}
dry_run_peak() {  # IN
  XDG_STATE_HOME=$scratch/state /usr/bin/time -f '%M' -o "$scratch/peak" \
    "$cli" identify --in "$1" --subdirs --db "$db" --to "$scratch/lib" --mode 0 --choose first \
    --dry-run --quiet >/dev/null 2>&1 || true
  cat "$scratch/peak"
}
per() { awk -v a="$1" -v n="$2" 'BEGIN{printf "%.3f", a/n}'; }
added() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN{printf "%.3f", (a-b)/n}'; }

# The files' pages in the page cache before any measured run.
"$cli" export --root "$tree" --out "$scratch/out.txt" --quiet --no-cache >/dev/null 2>&1
empty_export=$(export_peak "$scratch/empty-home" "$scratch/empty" --no-cache)
no_cache=$(export_peak "$scratch/none" "$tree" --no-cache)
built=$(export_peak "$scratch/home" "$tree")
loaded=$(export_peak "$scratch/home" "$tree")
empty_dry=$(dry_run_peak "$scratch/empty")
dry=$(dry_run_peak "$tree")
cache_bytes=$(stat -c %s "$scratch/home/morvelin/fingerprints")

printf 'peak memory, export of %d files: empty folder %d KiB; without the cache %d KiB (%s KiB a file, %s beyond the empty run); building the cache %d KiB (%s, %s); the cache loaded %d KiB (%s, %s; cache file %d bytes)\n' \
  "$files" "$empty_export" "$no_cache" "$(per "$no_cache" "$files")" \
  "$(added "$no_cache" "$empty_export" "$files")" "$built" "$(per "$built" "$files")" \
  "$(added "$built" "$empty_export" "$files")" "$loaded" "$(per "$loaded" "$files")" \
  "$(added "$loaded" "$empty_export" "$files")" "$cache_bytes"
printf 'peak memory, identify --dry-run of %d files against %d records: %d KiB (%s KiB a file and record), empty folder %d KiB (%s KiB a file beyond it)\n' \
  "$files" "$records" "$dry" "$(per "$dry" $((files + records)))" "$empty_dry" \
  "$(added "$dry" "$empty_dry" "$files")"

goal memory_export_200k_kib_per_file "$(per "$no_cache" "$files")" 0.3 le
goal memory_export_cache_built_200k_kib_per_file "$(per "$built" "$files")" 0.3 le
goal memory_export_cache_loaded_200k_kib_per_file "$(per "$loaded" "$files")" 0.3 le
goal memory_dry_run_200k_kib_per_file_and_record "$(per "$dry" $((files + records)))" 0.3 le
