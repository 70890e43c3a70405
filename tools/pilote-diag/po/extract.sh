#!/usr/bin/env bash
# Prints the template of pilote-diag's texts (the English msgids) from its
# sources. After a text changes in the source, bring the catalogues in line:
#   bash tools/pilote-diag/po/extract.sh | msgmerge --update tools/pilote-diag/po/fr.po -
# Every text handed to say() or report() is a printf format: marked c-format, msgfmt
# --check compares its directives with the translation's.
set -euo pipefail
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --flag=_:1:pass-c-format --flag=say:2:c-format \
    --add-location=file --add-comments=TRANSLATORS: --package-name=pilote-diag -o - ./*.cpp
