#!/usr/bin/env bash
# Loading a 1,000,000-rom Logiqx DAT and the ClrMamePro DAT of the same roms, against the
# native database of the same records (the yardstick), each in a process of its own, turn
# about, the median of the runs: the load's time and the peak memory it adds per record.
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/goal.sh
bin=$build/bench/dat_driver
dir=$data/dat-1m-v1
n=1000000
if [ ! -s "$dir/clrmamepro.dat" ]; then
  mkdir -p "$dir"
  "$bin" --make "$dir" "$n"
fi
cat "$dir/native.txt" "$dir/logiqx.dat" "$dir/clrmamepro.dat" >/dev/null  # page cache

declare -A ms bytes
for kind in native logiqx clrmamepro; do ms[$kind]=""; bytes[$kind]=""; done
expat_ms=""
file_of() { case $1 in native) echo "$dir/native.txt" ;; *) echo "$dir/$1.dat" ;; esac; }
for ((i = 0; i < runs; i++)); do
  for kind in native logiqx clrmamepro; do
    read -r records t b < <("$bin" --load "$(file_of "$kind")")
    [ "$records" -eq "$n" ] || { echo "dat: $kind gave $records records, not $n" >&2; exit 1; }
    ms[$kind]+="$t "
    bytes[$kind]+="$b "
  done
  expat_ms+="$("$bin" --expat "$dir/logiqx.dat") "
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
native_ms=$(median "${ms[native]}")
native_b=$(median "${bytes[native]}")
printf 'dat: %s records; native %s (%s bytes) loads in %s ms, peak +%s bytes a record\n' "$n" \
  "$dir/native.txt" "$(stat -c %s "$dir/native.txt")" "$native_ms" \
  "$(awk -v b="$native_b" -v n="$n" 'BEGIN{printf "%.1f", b/n}')"
for kind in logiqx clrmamepro; do
  t=$(median "${ms[$kind]}")
  b=$(median "${bytes[$kind]}")
  printf 'dat: %s (%s bytes) loads in %s ms (%sx native), peak +%s bytes a record (%sx native)\n' \
    "$kind" "$(stat -c %s "$(file_of "$kind")")" "$t" "$(ratio "$t" "$native_ms")" \
    "$(awk -v b="$b" -v n="$n" 'BEGIN{printf "%.1f", b/n}')" "$(ratio "$b" "$native_b")"
  if [ "$kind" = logiqx ]; then
    e=$(median "$expat_ms")
    printf 'dat: expat alone over the Logiqx DAT, told of nothing: %s ms (%sx native)\n' "$e" \
      "$(ratio "$e" "$native_ms")"
  fi
  goal "dat_${kind}_load_vs_native" "$(ratio "$t" "$native_ms")" 2 le
  goal "dat_${kind}_memory_vs_native" "$(ratio "$b" "$native_b")" 1.2 le
done
