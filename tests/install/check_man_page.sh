#!/usr/bin/env bash
# A manual page as man shows it: it renders, groff warns about nothing in it
# (tbl included), its NAME line makes a whatis entry, and no line of it is
# wider than an 80-column terminal.
#   check_man_page.sh PAGE_SOURCE
set -euo pipefail
page=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8 MANWIDTH=80

man -l "$page" >"$work/page.txt" 2>"$work/man.txt" || fail "man -l $page failed: $(cat "$work/man.txt")"
# troff's own output (-Z), as lintian asks for it: through grotty, as man
# shows the page, troff's warnings do not come through.
# "w" is every warning, as groff -ww; "all" leaves out undefined macros.
man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>"$work/warnings.txt" >/dev/null ||
    fail "man -Z $page failed: $(cat "$work/warnings.txt")"
if [ -s "$work/warnings.txt" ]; then
    cat "$work/warnings.txt" >&2
    fail "groff warns about $page"
fi
grep -q '^NAME$' "$work/page.txt" || fail "$page renders without a NAME section"

name=$(basename "$page")
name=${name%.*}
lexgrog "$page" >"$work/whatis.txt" 2>&1 || fail "no whatis entry: $(cat "$work/whatis.txt")"
grep -q ": \"$name - " "$work/whatis.txt" || fail "the whatis entry is not for $name: $(cat "$work/whatis.txt")"

# Characters, not bytes: the box rules and the French letters are several.
wide=""
while IFS= read -r line; do
    [ "${#line}" -le 80 ] || wide+="$line"$'\n'
done <"$work/page.txt"
[ -z "$wide" ] || fail "lines wider than 80 columns in $page:"$'\n'"$wide"
echo "man page: $(basename "$page"), $(wc -l <"$work/page.txt") lines, $(cat "$work/whatis.txt")"
