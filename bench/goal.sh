# Sourced by the group scripts: where the Release build and the scratch data are, how many
# timed rounds, and the helpers below.
build=${MORVELIN_BUILD:-build/release}
data=${MORVELIN_BENCH_DATA:-${TMPDIR:-/tmp}/morvelin-bench}
runs=${MORVELIN_BENCH_RUNS:-5}
mkdir -p "$data"

# goal NAME MEASURED TARGET [le]: prints the summary line.
# By default the goal is met when MEASURED >= TARGET; with "le", when MEASURED <= TARGET.
goal() {
  local name=$1 measured=$2 target=$3 dir=${4:-ge} verdict
  if [ "$dir" = le ]; then
    verdict=$(awk -v m="$measured" -v t="$target" 'BEGIN{print (m<=t)?"met":"short"}')
  else
    verdict=$(awk -v m="$measured" -v t="$target" 'BEGIN{print (m>=t)?"met":"short"}')
  fi
  printf 'GOAL %s ratio=%.3f target=%s %s\n' "$name" "$measured" "$target" "$verdict"
}

# retired NAME FIGURE TARGET REASON: a goal no longer set, printed with its figure and why it
# was given up, so that its history stays readable; not a GOAL line.
retired() {
  printf 'RETIRED %s figure=%.3f (target was %s): %s\n' "$1" "$2" "$3" "$4"
}

# median X...: the median of the figures.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.4f", m}'
}

# ratio A B: A / B to three places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }

# best_of CMD...: the best wall time in seconds of $runs runs of CMD, after one untimed run
# that warms the page cache. CMD's output is discarded; a failing CMD stops the script.
best_of() {
  "$@" >/dev/null 2>&1
  local best="" t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" \
      'BEGIN{t=b-a; if (best=="" || t<best) best=t; printf "%.4f", best}')
  done
  echo "$best"
}

# rhash_list TREE: the yardstick, rhash's CRC-32 list of a tree, written into $scratch.
rhash_list() { rhash -r --crc32 "$1" >"$scratch/rhash-list"; }

# drop_cache TREE: empties the page cache before a cold run. As root the whole page cache is
# dropped; otherwise each file of TREE is advised out of it (posix_fadvise DONTNEED), and
# $cold_how, which the figures print, says so.
cold_how="echo 3 > /proc/sys/vm/drop_caches"
drop_cache() {
  sync
  { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null && return
  cold_how="posix_fadvise(DONTNEED) per file, drop_caches refused"
  python3 -c '
import os, sys
for top, dirs, names in os.walk(sys.argv[1]):
    for n in names:
        fd = os.open(os.path.join(top, n), os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
' "$1"
}
