#!/usr/bin/env bash
# A program's French catalogue against its sources (pilote-diag's, pilote-sim's):
# every text the source marks is translated (none untranslated or fuzzy), the
# catalogue keeps no text the source has dropped, and every translation has
# its original's printf directives.
#   check_catalogue.sh PO_DIR     the folder of fr.po and extract.sh
set -euo pipefail
po=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$po/extract.sh" >"$work/texts.pot"
msgcmp "$po/fr.po" "$work/texts.pot" || fail "texts of the source missing from fr.po or untranslated there"
msgcmp --use-untranslated "$work/texts.pot" "$po/fr.po" || fail "fr.po has texts the source no longer has"
msgfmt --check --statistics -o /dev/null "$po/fr.po" 2>"$work/statistics" ||
    { cat "$work/statistics" >&2; fail "msgfmt --check"; }
grep -Eq '^[0-9]+ translated messages\.$' "$work/statistics" ||
    fail "fr.po has fuzzy or untranslated texts, or warnings: $(cat "$work/statistics")"
echo "catalogue: $(cat "$work/statistics")"
