#!/usr/bin/env bash
# The archives group: morvelin-cli identify --archives over 200 zips holding 20,000 members of
# 1-64 KiB (10 % recorded, among 90,000 random records), beside identify over the same
# members as plain files, alternating, medians of N; the bytes it reads from the archives
# (the preads of the run, counted by strace) against the compressed bytes of the members it
# extracts plus 2 % of the archives; and the same members as 200 7z and 200 tar.zst, each
# beside the listing of those archives by `7z l -slt` and `tar -tvf`.
#
# The floor (bench/archives_floor_driver.cpp) is the least a program can do for the durable
# part of the same work: over the members the run extracted, in its order (from its journal),
# one pread of each member's compressed bytes, inflate, the CRC-32 checked, a hidden file in
# the target's folder written, synced from as many threads as the run syncs from, and renamed
# (RENAME_NOREPLACE) into place, the folders made once. Loop and run alternate; the loop's
# seconds are its loop alone, the run's its whole process.
#
# The anchor is igir's `copy extract` on the same kind of tree, measured where it could be
# built (it needs Node.js and the network here): 6.3 s warm, 8.2 s cold, 12-18 % of the
# archives' bytes read, 46,600 preads. A plain Python reader of the central directories that
# inflates and checks only the matches took 0.42 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
set_dir=$data/archives
python3 bench/make_archives.py "$set_dir"
sevenzip=$(command -v 7zz || command -v 7z)
if [ ! -f "$set_dir/done-more" ]; then
  mkdir -p "$set_dir/7z" "$set_dir/zst"
  for d in "$set_dir"/plain/*/; do
    n=$(basename "$d")
    (cd "$d" && "$sevenzip" a -bd -mx=5 "$set_dir/7z/$n.7z" . >/dev/null)
    tar --zstd -cf "$set_dir/zst/$n.tar.zst" -C "$d" .
  done
  touch "$set_dir/done-more"
fi
igir_warm=6.3

scratch=$(mktemp -d "$data/archives.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One timed run: identify FOLDER (archives or, with plain, a fresh copy of the plain files)
# into a fresh destination; prints the seconds.
run_once() {
  local input=$1 archives=$2 t0 t1
  rm -rf "$scratch/lib" "$scratch/in"
  if [ "$archives" = plain ]; then cp -a "$input" "$scratch/in"; input=$scratch/in; fi
  # The copy's 670 MB go to the disk before the clock starts: left to the writeback, they
  # stand in the device's queue before the next run's syncs, whichever run that is.
  sync
  local flags=(--in "$input" --subdirs --db "$set_dir/db.txt" --to "$scratch/lib" --quiet)
  [ "$archives" = plain ] || flags+=(--archives)
  t0=$(date +%s.%N)
  "$cli" identify "${flags[@]}" >/dev/null 2>"$scratch/err" || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}'
}

median() { sort -g | awk '{v[NR]=$1} END{if (NR%2) print v[(NR+1)/2]; else printf "%.4f\n", (v[NR/2]+v[NR/2+1])/2}'; }

# A command's median wall time over $runs runs (one untimed first).
median_of() {
  "$@" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f\n", b-a}'
  done | median
}

run_once "$set_dir/zip" zip >/dev/null
run_once "$set_dir/plain" plain >/dev/null
zip_times=() plain_times=()
for ((i = 0; i < runs; i++)); do
  zip_times+=("$(run_once "$set_dir/zip" zip)")
  plain_times+=("$(run_once "$set_dir/plain" plain)")
done
zip_t=$(printf '%s\n' "${zip_times[@]}" | median)
plain_t=$(printf '%s\n' "${plain_times[@]}" | median)
extracted=$(find "$scratch/lib" -type f | wc -l)
run_once "$set_dir/zip" zip >/dev/null
tail -n 1 "$scratch/err"
printf 'identify --archives, 200 zips, 20,000 members: %.3f s (%d extracted); the same members as plain files: %.3f s; ratio %s\n' \
  "$zip_t" "$extracted" "$plain_t" "$(ratio "$zip_t" "$plain_t")"
printf 'igir copy extract (anchor, measured elsewhere, warm): %.1f s; ratio %s\n' \
  "$igir_warm" "$(ratio "$igir_warm" "$zip_t")"

# The floor loop, over the members the last run extracted, in its order (its journal), into a
# destination of its own, fresh each round as the run's is; as many threads as the run
# synced members from (the threads that made at least a hundredth of its fsyncs).
floor_driver=$build/bench/archives_floor_driver
# (awk reads the whole listing: head would leave ls to die of SIGPIPE, which pipefail makes
# the script's end once the journals are many)
journal=$(ls -t "$XDG_STATE_HOME"/morvelin/journal/*.jsonl | awk 'NR == 1')
python3 bench/make_archives_floor_list.py "$journal" "$scratch/floor.list" >/dev/null
rm -rf "$scratch/lib"
strace -f -qq -e trace=fsync -o "$scratch/fsyncs" \
  "$cli" identify --in "$set_dir/zip" --subdirs --archives --db "$set_dir/db.txt" \
  --to "$scratch/lib" --quiet >/dev/null 2>&1 || true
sync_threads=$(awk '/fsync\(/ {n[$1]++; all++} END{c=0; for (t in n) if (n[t] * 100 >= all) c++; print c}' "$scratch/fsyncs")
floor_once() {  # floor_once STYLE: the loop's own seconds
  rm -rf "$scratch/floor"
  sync
  "$floor_driver" "$scratch/floor.list" "$scratch/floor" "$sync_threads" "$1" |
    sed -n 's/^seconds=\([0-9.]*\).*/\1/p'
}
floor_once group >/dev/null
floor_times=() zip_again=()
for ((i = 0; i < runs; i++)); do
  floor_times+=("$(floor_once group)")
  zip_again+=("$(run_once "$set_dir/zip" zip)")
done
floor_t=$(printf '%s\n' "${floor_times[@]}" | median)
zip_again_t=$(printf '%s\n' "${zip_again[@]}" | median)
printf 'floor loop (pread, inflate, write, fsync on %d threads, rename), in groups of 256: %.3f s; identify --archives beside it: %.3f s; ratio %s\n' \
  "$sync_threads" "$floor_t" "$zip_again_t" "$(ratio "$zip_again_t" "$floor_t")"
printf 'the same members as plain files (above) against the floor loop: ratio %s; 1.5x the plain files is %.3f s\n' \
  "$(ratio "$plain_t" "$floor_t")" "$(awk -v p="$plain_t" 'BEGIN{print 1.5*p}')"
# Why in groups: each thread syncing its members one after another, or a batch of 32 at a
# time, waits for each flush of its own (one round each).
printf 'floor loop one member at a time per thread: %.3f s; a batch of 32 per thread: %.3f s\n' \
  "$(floor_once each)" "$(floor_once batch)"

# The bytes read from the archives: the preads of the run on the archives' descriptors (the
# archives are read by pread only; strace -y names each descriptor's file). One file per
# thread (-ff): the threads that write members ahead read too, and a call another thread
# interrupts would come in two lines, the second without its descriptor.
rm -rf "$scratch/lib" "$scratch"/strace*
traced() {
  strace -ff -qq -y -e trace=pread64 -o "$scratch/strace" "$@" >/dev/null 2>&1 || true
  cat "$scratch"/strace.* >"$scratch/strace"
  rm -f "$scratch"/strace.*
}
traced "$cli" identify --in "$set_dir/zip" --subdirs --archives --db "$set_dir/db.txt" \
  --to "$scratch/lib" --quiet
read_bytes=$(awk -F'= ' '/pread64\([0-9]+<[^>]*\.zip>/ && $NF ~ /^[0-9]+$/ {s+=$NF} END{print s+0}' "$scratch/strace")
preads=$(grep -c 'pread64([0-9]*<[^>]*\.zip>' "$scratch/strace" || true)
archive_bytes=$(du -cb "$set_dir"/zip/*.zip | tail -n 1 | cut -f1)
compressed=$(cat "$set_dir/extracted-compressed")
allowed=$(awk -v c="$compressed" -v a="$archive_bytes" 'BEGIN{printf "%d", c + 0.02*a}')
printf 'bytes read from the zips: %d in %d preads (%.1f %% of %d); allowed: %d (compressed members extracted %d + 2 %%)\n' \
  "$read_bytes" "$preads" "$(awk -v r="$read_bytes" -v a="$archive_bytes" 'BEGIN{print 100*r/a}')" \
  "$archive_bytes" "$allowed" "$compressed"

# The syncs of the run: one per file extracted (made from several threads at once, so that
# they share the device's flushes) and the journal's, one per group of members written ahead.
rm -rf "$scratch/lib"
strace -f -qq -c -e trace=fsync,fdatasync,msync,syncfs -o "$scratch/syncs" \
  "$cli" identify --in "$set_dir/zip" --subdirs --archives --db "$set_dir/db.txt" \
  --to "$scratch/lib" --quiet >/dev/null 2>&1 || true
printf 'syncs of the zip run: %s\n' "$(awk '$NF ~ /^(fsync|fdatasync|msync|syncfs)$/ {printf "%s %s, ", $(NF-1) ~ /^[0-9]+$/ ? $(NF-1) : $(NF-2), $NF}' "$scratch/syncs" | sed 's/, $//')"

list_7z() { for f in "$set_dir"/7z/*.7z; do "$sevenzip" l -slt "$f"; done; }
list_zst() { for f in "$set_dir"/zst/*.tar.zst; do tar -tvf "$f"; done; }
for kind in 7z zst; do
  if [ "$kind" = 7z ]; then what="7z l -slt"; else what="tar -tvf"; fi
  l=$(median_of "list_$kind")
  t=$(for ((i = 0; i < runs; i++)); do run_once "$set_dir/$kind" "$kind"; echo; done | median)
  rm -rf "$scratch/lib"
  traced "$cli" identify --in "$set_dir/$kind" --subdirs --archives --db "$set_dir/db.txt" \
    --to "$scratch/lib" --quiet
  bytes=$(awk -F'= ' -v d="<$set_dir/$kind/" 'index($0, d) && /pread64/ && $NF ~ /^[0-9]+$/ {s+=$NF} END{print s+0}' "$scratch/strace")
  total=$(du -cb "$set_dir/$kind"/* | tail -n 1 | cut -f1)
  printf 'identify --archives, 200 %s: %.3f s, %d bytes read (%.0f %% of %d); %s over the same: %.3f s; ratio %s\n' \
    "$kind" "$t" "$bytes" "$(awk -v r="$bytes" -v a="$total" 'BEGIN{print 100*r/a}')" "$total" \
    "$what" "$l" "$(ratio "$t" "$l")"
done

# A solid 7z gives no member without decompressing its block up to it: the floor for 7z is
# decompressing everything once, which 7z itself does here in (one timed run):
t0=$(date +%s.%N)
for f in "$set_dir"/7z/*.7z; do "$sevenzip" x -so "$f" >/dev/null 2>&1; done
t1=$(date +%s.%N)
printf '7z x -so over the 200 7z (every member decompressed once): %.3f s\n' \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')"

goal archives_vs_igir "$(ratio "$igir_warm" "$zip_t")" 20
goal archives_vs_plain_files "$(ratio "$zip_t" "$plain_t")" 1.5 le
goal archives_vs_floor "$(ratio "$zip_again_t" "$floor_t")" 1.3 le
goal archives_zip_bytes_read "$(ratio "$read_bytes" "$allowed")" 1 le
