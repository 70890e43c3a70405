"""man/from_docs.py on a small chapter: what the users' pages leave out stays
out of the manual page too, a "|" escaped in a table cell is a "|", a link
names the installed page (and nothing for a page that is not installed), a
line that would start with a roff request is guarded, the columns asked for
are kept, groff reads the result without a warning, and a heading that is
not there stops the build.

  check_from_docs.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CHAPTER = """# A chapter

## Kept

First paragraph, see [the board](board.md#timing) and [the guide](../HACKING.md).

.profile is read first; a back\\slash and a -- stay.
<!-- readme: test -->
```sh
.hidden --flag
```
<!-- not installed -->
Build text that users never see.
<!-- installed -->

| call | pin | note |
|---|---|---|
| `sa` | 3 | `\\|/dev/ttyUSB0` |

- **bold** item,
  carried on
## Next

Not drawn.
"""

TEMPLATE = """.TH T 7 2027-01-01 t "t manual"
.SH NAME
t \\- a test page
.SH KEPT
.\\" from docs/chapter.md#kept columns: call, note
"""


def main(source):
    problems = []
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "docs"))
        with open(os.path.join(work, "docs", "chapter.md"), "w", encoding="utf-8") as f:
            f.write(CHAPTER)
        template, page = os.path.join(work, "t.7.in"), os.path.join(work, "t.7")
        with open(template, "w", encoding="utf-8") as f:
            f.write(TEMPLATE)
        tool = os.path.join(source, "man", "from_docs.py")
        run = subprocess.run([sys.executable, tool, template, work, "docs/chapter.md;docs/board.md", page],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return ["from_docs.py failed: " + run.stderr]
        with open(page, encoding="ascii") as f:
            roff = f.read()
        expected = {
            "the installed page of a link": "the board (\\fI/usr/share/doc/pilote/docs/board.md\\fR)",
            "no path for a page not installed": "and the guide.",
            "a guarded request": "\\&.hidden \\-\\-flag",
            "a guarded paragraph line": "\\&.profile is read first; a back\\eslash and a \\-\\- stay.",
            "a | in a cell": "\\fB|/dev/ttyUSB0\\fR",
            "the columns asked for": "\\fBsa\\fR@T{",
            "a list item carried on": "\\fBbold\\fR item, carried on",
        }
        for what, text in expected.items():
            if text not in roff:
                problems.append("%s: %r not in the page" % (what, text))
        for left_out in ("Build text", "readme:", "Not drawn", "@3@"):
            if left_out in roff:
                problems.append("%r should be left out of the page" % left_out)
        warnings = subprocess.run(["groff", "-man", "-t", "-ww", "-z", page], capture_output=True, text=True)
        if warnings.returncode != 0 or warnings.stderr:
            problems.append("groff: " + warnings.stderr)

        with open(template, "a", encoding="utf-8") as f:
            f.write('.\\" from docs/chapter.md#gone\n')
        run = subprocess.run([sys.executable, tool, template, work, "docs/chapter.md", page],
                             capture_output=True, text=True)
        if run.returncode == 0 or "#gone" not in run.stderr:
            problems.append("a heading that is not there did not stop it: %r" % run.stderr)
    return problems


if __name__ == "__main__":
    problems = main(sys.argv[1])
    for p in problems:
        print("FAIL:", p)
    print("from_docs: %s" % ("%d problems" % len(problems) if problems else "all good"))
    sys.exit(1 if problems else 0)
