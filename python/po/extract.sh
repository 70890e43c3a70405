#!/usr/bin/env bash
# Prints the template of the Python package's and pilote-record's texts (the
# English msgids) from their sources. After a text changes in the source,
# bring the catalogues in line:
#   bash python/po/extract.sh | msgmerge --update python/po/fr.po -
# The texts are str.format() templates: marked python-brace-format, msgfmt
# --check compares their fields with the translation's.
set -euo pipefail
cd "$(dirname "$0")/.."
xgettext --language=Python --from-code=UTF-8 --keyword=_ --add-location=file --add-comments=TRANSLATORS: \
    --package-name=pilote-record -o - pilote-record pilote/*.py
