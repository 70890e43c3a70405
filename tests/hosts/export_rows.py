"""The rows of exports/exports.def, the library's one list of exports, for the
hosts and the tests here."""

import collections
import os
import re

EXPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "exports", "exports.def")
_ROW = re.compile(r"^EXPORT\(([a-z]+), *([a-z]+), *([a-z_0-9]+), *\(([^)]*)\), *\d+, *(.*)\)\s*$")
_HELPERS = {"round_nearest", "say_in_stdsad"}  # called in a body besides its operation

# symbol, convention ("stdcall" or "cdecl"), result and parameter types
# ("int32_t", "double", "text_result"), and the operation its body ends in.
Row = collections.namedtuple("Row", "symbol convention result parameters operation")


def rows():
    found = []
    with open(EXPORTS) as table:
        for line in table:
            row = _ROW.match(line)
            if row:
                symbol, convention, result, parameters, body = row.groups()
                operation = next(name for name in re.findall(r"([a-z_]+)\(", body) if name not in _HELPERS)
                found.append(Row(symbol, convention, result,
                                 [p.split()[0] for p in parameters.split(",") if p.strip()], operation))
    return found
