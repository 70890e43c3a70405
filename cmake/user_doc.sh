#!/bin/sh
# A docs page as users get it in /usr/share/doc: without the marker comments
# that tell the tests how to treat each shell block (a pager would show
# them), and without what lies between "<!-- not installed -->" and
# "<!-- installed -->"; one blank line where a marker stood between two.
#   user_doc.sh PAGE OUTPUT
set -eu
sed -e '/^ *<!-- not installed -->$/,/^ *<!-- installed -->$/d' -e '/^ *<!--.*-->$/d' "$1" | cat -s >"$2"
