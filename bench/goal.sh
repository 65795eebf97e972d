# Sourced by the group scripts. goal NAME MEASURED TARGET [le]: prints the summary line.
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
