# Turns a --help text into man(7) source: a line of two spaces, a term and two or more spaces
# becomes a tagged paragraph (.TP) with the lines indented under it as its description; a blank
# line starts a paragraph; other lines are running text. The usage block and the exit status
# line are left out: the SYNOPSIS and EXIT STATUS sections carry them.

function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  if (text ~ /^[.']/) text = "\\&" text
  return text
}

function close_item() {
  if (in_item) print roff(desc)
  in_item = 0
  desc = ""
}

BEGIN { in_usage = 0; in_item = 0; in_exit = 0; pending_pp = 0; printed = 0 }

/^Usage:/ { in_usage = 1; next }
in_usage && /^ / { next }
{ in_usage = 0 }

/^Exit status:/ { close_item(); in_exit = 1; next }
in_exit && /^ / { next }
{ in_exit = 0 }

/^[ \t]*$/ { close_item(); pending_pp = 1; next }

/^  [^ ]/ {
  close_item()
  line = substr($0, 3)
  split_at = match(line, /   */)
  if (split_at) {
    term = substr(line, 1, split_at - 1)
    desc = substr(line, split_at + RLENGTH)
  } else {
    term = line
    desc = ""
  }
  pending_pp = 0
  print ".TP"
  print ".B " roff(term)
  in_item = 1
  printed = 1
  next
}

in_item && /^   / {
  text = $0
  sub(/^ +/, "", text)
  desc = desc == "" ? text : desc " " text
  next
}

{
  close_item()
  if (pending_pp && printed) print ".PP"
  pending_pp = 0
  print roff($0)
  printed = 1
}

END { close_item() }
