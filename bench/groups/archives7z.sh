#!/usr/bin/env bash
# The 7z side of the archives group: morvelin-cli identify --archives over the archives
# group's 20,000 members of 1-64 KiB (10 % recorded) as 200 solid 7z and as 200 7z of one
# block per member, each beside `7zz l -slt` (listing every header) and `7zz x -so`
# (decompressing every member once) over the same archives, alternating, medians of N, with
# identify's user+sys CPU time and the bytes it reads from the archives (its preads, counted
# by strace).
#
# A solid block gives no member without decompressing the block up to it, so over solid 7z
# the floor is near `7zz x -so`: the members recorded lie all through each block. Over 7z of
# a block per member only the blocks of members whose stored key is recorded are
# decompressed. Before the 7z header reader, every member of a recorded length was
# decompressed and libarchive decompressed every block it passed: measured on this machine
# (load 15-23 on 15 cores, medians of three), 35.8 s over the solid set and 32.2 s over the other.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
cli=$build/src/cli/morvelin-cli
set_dir=$data/archives
python3 bench/make_archives.py "$set_dir"
if [ ! -f "$set_dir/done-7z" ]; then
  rm -rf "$set_dir/7z-solid" "$set_dir/7z-blocks"
  mkdir -p "$set_dir/7z-solid" "$set_dir/7z-blocks"
  for d in "$set_dir"/plain/*/; do
    n=$(basename "$d")
    (cd "$d" && 7zz a -bd -mx=5 -ms=on "$set_dir/7z-solid/$n.7z" . >/dev/null)
    (cd "$d" && 7zz a -bd -mx=5 -ms=off "$set_dir/7z-blocks/$n.7z" . >/dev/null)
  done
  touch "$set_dir/done-7z"
fi

scratch=$(mktemp -d "$data/archives7z.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One timed run of CMD...: prints "wall user+sys" in seconds.
timed() {
  local t0 t1 c0 c1 me=$BASHPID
  c0=$(awk '{print $14+$15+$16+$17}' "/proc/$me/stat")
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  # The children's CPU time, in clock ticks, as this shell's stat counts it once they are reaped.
  c1=$(awk '{print $14+$15+$16+$17}' "/proc/$me/stat")
  awk -v a="$t0" -v b="$t1" -v c="$c0" -v d="$c1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN{printf "%.4f %.4f\n", b-a, (d-c)/hz}'
}

identify() {
  rm -rf "$scratch/lib"
  "$cli" identify --in "$1" --subdirs --archives --db "$set_dir/db.txt" --to "$scratch/lib" \
    --quiet
}
list_all() { for f in "$1"/*.7z; do 7zz l -slt "$f"; done; }
extract_all() { for f in "$1"/*.7z; do 7zz x -so "$f"; done; }

for kind in solid blocks; do
  dir=$set_dir/7z-$kind
  identify "$dir" >/dev/null 2>&1 || true
  id_wall=() id_cpu=() l_wall=() x_wall=()
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(timed identify "$dir")
    id_wall+=("$w") id_cpu+=("$c")
    read -r w c < <(timed list_all "$dir")
    l_wall+=("$w")
    read -r w c < <(timed extract_all "$dir")
    x_wall+=("$w")
  done
  extracted=$(find "$scratch/lib" -type f | wc -l)
  id_t=$(median "${id_wall[@]}") id_c=$(median "${id_cpu[@]}")
  l_t=$(median "${l_wall[@]}") x_t=$(median "${x_wall[@]}")
  rm -rf "$scratch/lib"
  strace -f -qq -y -e trace=pread64 -o "$scratch/strace" \
    "$cli" identify --in "$dir" --subdirs --archives --db "$set_dir/db.txt" \
    --to "$scratch/lib" --quiet >/dev/null 2>&1 || true
  bytes=$(awk -F'= ' -v d="<$dir/" 'index($0, d) && /pread64/ && $NF ~ /^[0-9]+$/ {s+=$NF} END{print s+0}' "$scratch/strace")
  total=$(du -cb "$dir"/*.7z | tail -n 1 | cut -f1)
  printf 'identify --archives, 200 7z (%s): %.3f s (user+sys %.3f s, %d extracted), %d bytes read (%.1f %% of %d)\n' \
    "$kind" "$id_t" "$id_c" "$extracted" "$bytes" \
    "$(awk -v r="$bytes" -v a="$total" 'BEGIN{print 100*r/a}')" "$total"
  printf '  7zz l -slt over the same: %.3f s; ratio %s. 7zz x -so over the same (every member once): %.3f s; ratio %s\n' \
    "$l_t" "$(ratio "$id_t" "$l_t")" "$x_t" "$(ratio "$id_t" "$x_t")"
done
echo "load: $(uptime)"
