#!/usr/bin/env bash
# The functions a library exports are exactly the export table's, under their
# plain C names: a stray or missing export fails, and so does a C++ name.
#   check_exports.sh READELF LIBRARY PROBE   (PROBE --list prints the table)
set -euo pipefail
readelf=$1 library=$2 probe=$3

table=$("$probe" --list | sort)
duplicates=$(uniq -d <<<"$table")
if [ -n "$duplicates" ]; then
    echo "listed twice in the export table: $duplicates"
    exit 1
fi
# 27 plain forms, 27 std forms and 17 c forms.
if [ "$(wc -l <<<"$table")" -ne 71 ]; then
    echo "the export table has $(wc -l <<<"$table") rows, not 71"
    exit 1
fi

# Every symbol the library defines in its dynamic table, whatever its type.
# Columns of readelf --dyn-syms: Num Value Size Type Bind Vis Ndx Name.
defined=$("$readelf" --dyn-syms -W "$library" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)

status=0
mangled=$(grep '^_Z' <<<"$defined" || true)
if [ -n "$mangled" ]; then
    echo "C++ names exported:"; echo "$mangled"; status=1
fi
stray=$(comm -13 <(echo "$table") <(echo "$defined"))
if [ -n "$stray" ]; then
    echo "exported but not in the table:"; echo "$stray"; status=1
fi
missing=$(comm -23 <(echo "$table") <(echo "$defined"))
if [ -n "$missing" ]; then
    echo "in the table but not exported:"; echo "$missing"; status=1
fi
not_functions=$("$readelf" --dyn-syms -W "$library" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" && $4 != "FUNC" { print $8 " (" $4 ")" }')
if [ -n "$not_functions" ]; then
    echo "exported symbols that are not functions:"; echo "$not_functions"; status=1
fi
[ "$status" -ne 0 ] || echo "$library: exactly the table's 71 functions"
exit "$status"
