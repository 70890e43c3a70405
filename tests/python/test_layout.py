"""The package's ctypes structures against pilote.h as the compiler lays it
out (struct_layout's lines): the same size, and every field at the same
offset with the same size, so that a field added to or moved in the header
is not read from the wrong bytes.
    test_layout.py PYTHON_DIR STRUCT_LAYOUT"""

import ctypes
import subprocess
import sys

sys.path.insert(0, sys.argv[1])
from pilote import _library as lib  # noqa: E402

STRUCTURES = {"pilote_limits": lib.Limits, "pilote_request": lib.Request, "pilote_recording_info": lib.RecordingInfo,
              "pilote_recording_status": lib.RecordingStatus, "pilote_edge": lib.Edge}

problems = []
seen = {name: [] for name in STRUCTURES}
for line in subprocess.run([sys.argv[2]], capture_output=True, text=True, check=True).stdout.splitlines():
    name, *numbers = line.split()
    structure, _, field = name.partition(".")
    mirror = STRUCTURES[structure]
    if not field:
        if ctypes.sizeof(mirror) != int(numbers[0]):
            problems.append("%s: %s bytes, ctypes has %d" % (structure, numbers[0], ctypes.sizeof(mirror)))
        continue
    seen[structure].append(field)
    described = getattr(mirror, field, None)
    if described is None:
        problems.append("%s has no field %s" % (mirror.__name__, field))
    elif (described.offset, described.size) != (int(numbers[0]), int(numbers[1])):
        problems.append("%s: at %s, %s bytes; ctypes has %d, %d" % (name, numbers[0], numbers[1], described.offset,
                                                                   described.size))
for structure, mirror in STRUCTURES.items():
    if [f for f, _ in mirror._fields_] != seen[structure]:
        problems.append("%s's fields %s, the header's %s" % (mirror.__name__, [f for f, _ in mirror._fields_],
                                                             seen[structure]))
for problem in problems:
    print("FAIL:", problem)
sys.exit(1 if problems else 0)
