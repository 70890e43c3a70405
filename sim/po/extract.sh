#!/usr/bin/env bash
# Prints the template of pilote-sim's texts (the English msgids) from its
# sources. After a text changes in the source, bring the catalogues in line:
#   bash sim/po/extract.sh | msgmerge --update sim/po/fr.po -
# Every text marked with _ is a printf format: marked c-format, msgfmt --check
# compares its directives with the translation's. N_ marks the commands'
# summaries, translated where help prints them.
set -euo pipefail
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --flag=_:1:pass-c-format \
    --add-location=file --add-comments=TRANSLATORS: --package-name=pilote-sim \
    -o - pilote_sim.cpp user_commands.cpp
