#!/usr/bin/env bash
# The window group: the identify group's identification run (tree20k, the 100,000-record
# database that records 10 % of its files, mode 0 with subfolders) started from the main
# window's start button (offscreen platform, window shown, every status text set) beside the
# same run through the tests' recording host, in this one script run. Best of N wall times;
# each run gets a fresh copy of the tree, as it moves what it identifies; the copy is not timed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/goal.sh
driver=$build/bench/morvelin_window_run
tree=$data/tree20k
python3 bench/make_tree.py "$tree"

bash bench/make_identify_db.sh "$tree" "$data/identify-db"
db=$data/identify-db/some.txt

scratch=$(mktemp -d "$data/window.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$scratch/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

# One run on a fresh copy; prints the driver's line.
one_run() {
  rm -rf "$scratch/in" "$scratch/lib"
  cp -a "$tree" "$scratch/in"
  QT_QPA_PLATFORM=offscreen "$driver" "$1" "$scratch/in" "$db" "$scratch/lib" 2> >(grep -v 'propagateSizeHints' >&2)
}
seconds() { sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$1"; }
left() { sed -n 's/.*files_left=\([0-9]*\).*/\1/p' <<<"$1"; }
min() { awk -v a="$1" -v b="$2" 'BEGIN{if (a=="" || b<a) a=b; printf "%.4f", a}'; }

best_window="" best_host=""
for ((i = 0; i < runs; i++)); do
  w=$(one_run window)
  h=$(one_run host)
  if [ "$(left "$w")" != "$(left "$h")" ]; then
    echo "window: the window left $(left "$w") files, the host $(left "$h")" >&2
    exit 1
  fi
  best_window=$(min "$best_window" "$(seconds "$w")")
  best_host=$(min "$best_host" "$(seconds "$h")")
done
ratio=$(awk -v w="$best_window" -v h="$best_host" 'BEGIN{printf "%.3f", w/h}')
printf 'IdentifyFiles from the window (offscreen, shown), tree20k, database "some" (100,000 records): %.3f s  recording host %.3f s  ratio %s (%s files left in the input)\n' \
  "$best_window" "$best_host" "$ratio" "$(left "$h")"
goal window_vs_host "$ratio" 1.3 le
