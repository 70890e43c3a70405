#!/usr/bin/env bash
# check_lintian.sh's verdict on lists of tags as lintian prints them, from
# none at all to an error.
#   check_lintian_verdicts.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
explained=$(grep -v '^#' "$src/packaging/lintian-info-tags" | grep . | head -n 1)

# verdict|tags (lines apart by \n)
cases=(
    "pass|"
    "pass|I: $explained"
    "pass|N: a note lintian adds\nI: $explained"
    "fail|I: pilote: a-tag-nobody-explained"
    "fail|P: pilote: a-pedantic-tag-nobody-explained"
    "fail|W: pilote: a-warning"
    "fail|E: pilote-sim: an-error\nI: $explained"
)
status=0
for c in "${cases[@]}"; do
    expected=${c%%|*}
    printf '%b' "${c#*|}" >"$work/tags.txt"
    [ ! -s "$work/tags.txt" ] || echo >>"$work/tags.txt"
    if bash "$src/tests/install/check_lintian.sh" --judge "$src" "$work/tags.txt" >"$work/out.txt" 2>&1; then
        got=pass
    else
        got=fail
    fi
    if [ "$got" != "$expected" ] || ! grep -qE '^(lintian: no error|FAIL: )' "$work/out.txt"; then
        echo "FAIL: tags [${c#*|}]: expected $expected, got $got:" >&2
        cat "$work/out.txt" >&2
        status=1
    fi
done
[ "$status" -ne 0 ] || echo "lintian verdicts: ${#cases[@]} lists judged right"
exit "$status"
