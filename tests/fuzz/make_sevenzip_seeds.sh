#!/usr/bin/env bash
# Writes the seeds of fuzz_sevenzip_header into corpus/sevenzip_header: small archives 7zz
# (Debian's 7zip, which scripts/install-deps installs) makes of a few small files, a folder
# and an empty file, with each header form and method the reader meets: packed (LZMA) and
# plain headers, LZMA2, LZMA, copy, a chain of two coders, solid, not solid, blocks of two,
# encrypted content and an encrypted header. Run again only to change the seeds.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/sevenzip_header
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/src/d/e"
cd "$work/src"
printf 'hello\n' > a.txt
printf 'another, longer line of text, twice: another, longer line of text\n' > b.txt
head -c 300 /dev/zero | tr '\0' 'z' > c.bin
: > empty.txt
printf 'deep\n' > d/e/f.txt
seed() {
  local name=$1
  shift
  rm -f "$out/$name.7z"
  7zz a -bd -bso0 "$@" "$out/$name.7z" . >/dev/null
}
seed lzma2-solid -ms=on
seed lzma2-blocks -ms=off
seed blocks-of-two -ms=2f
seed plain-header -mhc=off
seed plain-header-blocks -mhc=off -ms=off
seed lzma -m0=lzma
seed copy -m0=copy -mhc=off
seed chain -m0=delta:4 -m1=lzma2 -mhc=off
seed encrypted-content -ppw -mhe=off -mhc=off
seed encrypted-header -ppw -mhe=on
rm -f "$out/one-file.7z"
7zz a -bd -bso0 -mhc=off "$out/one-file.7z" a.txt >/dev/null
