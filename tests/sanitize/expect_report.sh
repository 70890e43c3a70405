#!/usr/bin/env bash
# expect_report.sh PATTERN COMMAND...: passes when COMMAND fails and its
# standard error matches PATTERN (an extended regular expression).
pattern=$1
shift
errors=$("$@" 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ]; then
    echo "no failure from: $*" >&2
    exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$errors"; then
    printf 'exit status %d, but no report matching "%s":\n%s\n' "$status" "$pattern" "$errors" >&2
    exit 1
fi
