#!/usr/bin/env bash
# The hardening of a built library, read from the file itself:
#   stack protector   __stack_chk_fail is imported
#   FORTIFY           a checking function (__*_chk) is imported, or, where the
#                     compiler proved every call safe, glibc's checking
#                     wrappers are found inlined in the debug information
#   full RELRO        a GNU_RELRO segment, and BIND_NOW or FLAGS_1 NOW
#   NX stack          a GNU_STACK segment without E
#   no TEXTREL        no text relocations
# Exits 77 (skipped) when FORTIFY cannot be told: no checking function and no
# debug information.
#   check_hardening.sh READELF LIBRARY
set -uo pipefail
readelf=$1 library=$2

dynsyms=$("$readelf" --dyn-syms -W "$library")
segments=$("$readelf" -lW "$library")
dynamic=$("$readelf" -dW "$library")
status=0
skipped=0

pass() { echo "ok    $1"; }
fail() { echo "FAIL  $1"; status=1; }

if grep -Eq ' UND __stack_chk_fail(@|$)' <<<"$dynsyms"; then
    pass "stack protector: __stack_chk_fail imported"
else
    fail "stack protector: __stack_chk_fail not imported"
fi

# The C library functions whose checking wrappers glibc's headers define
# under _FORTIFY_SOURCE, as always-inline artificial functions of the same
# name. Without it the same names are mere declarations.
fortifiable='read|pread|pread64|readlink|readlinkat|getcwd|getwd|realpath|open|open64|openat|openat64|memcpy|memmove|mempcpy|memset|strcpy|stpcpy|strncpy|stpncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|fgets|fgets_unlocked|fread|fread_unlocked|gets|recv|recvfrom|poll|ppoll|ttyname_r|getlogin_r|gethostname|getdomainname|confstr|getgroups|wmemcpy|wmemmove|wmemset|wcscpy|wcsncpy|wcscat|wcsncat|mbstowcs|wcstombs|wcrtomb|wctomb|syslog|vsyslog|fdelt'
checking=$(awk '$7 == "UND" && $8 ~ /^__.*_chk(@|$)/ && $8 !~ /^__stack_chk_fail/ { sub(/@.*/, "", $8); print $8 }' \
    <<<"$dynsyms" | sort -u | tr '\n' ' ')
if [ -n "$checking" ]; then
    pass "FORTIFY: checking functions imported: $checking"
elif "$readelf" -SW "$library" | grep -q ' \.debug_info '; then
    wrappers=$("$readelf" --debug-dump=info "$library" 2>/dev/null | awk -v names="^($fortifiable)\$" '
        function flush() {
            if (tag == "DW_TAG_subprogram" && artificial && inlined && name ~ names) print name
            tag = ""; artificial = 0; inlined = 0; name = ""
        }
        /^ *<[0-9]+><[0-9a-f]+>: Abbrev Number/ {
            flush()
            if (match($0, /\(DW_TAG_[a-z_]+\)/)) tag = substr($0, RSTART + 1, RLENGTH - 2)
            next
        }
        /DW_AT_artificial/ { artificial = 1 }
        /DW_AT_inline/ { inlined = 1 }
        /DW_AT_name/ { name = $0; sub(/.*: /, "", name) }
        END { flush() }' | sort -u | tr '\n' ' ')
    if [ -n "$wrappers" ]; then
        pass "FORTIFY: no call needed a run-time check; checking wrappers inlined: $wrappers"
    else
        fail "FORTIFY: no checking function imported and no checking wrapper compiled in"
    fi
else
    echo "skip  FORTIFY: no checking function imported and no debug information to look further"
    skipped=1
fi

if grep -q '^ *GNU_RELRO ' <<<"$segments" &&
    grep -Eq '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*\bNOW\b' <<<"$dynamic"; then
    pass "full RELRO: GNU_RELRO segment and immediate binding"
else
    fail "full RELRO: GNU_RELRO segment or BIND_NOW missing"
fi

stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$segments")
if [ -n "$stack" ] && [[ "$stack" != *E* ]]; then
    pass "NX stack: GNU_STACK $stack"
else
    fail "NX stack: GNU_STACK ${stack:-missing}"
fi

if grep -q 'TEXTREL' <<<"$dynamic"; then
    fail "text relocations present"
else
    pass "no TEXTREL"
fi

[ "$status" -ne 0 ] && exit 1
[ "$skipped" -ne 0 ] && exit 77
exit 0
