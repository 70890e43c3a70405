"""A manual page whose sections are drawn from the docs: a line

    .\\" from docs/board.md#flashing-the-firmware
    .\\" from docs/programming.md#channels columns: call, index, board pin, result

in PAGE.in is replaced by that section's text in roff, from its heading to
the next heading, so that a fact the docs state is written once. The
section's relative links name the page as installed; "columns:" keeps
those columns of its table. The Markdown is the little the chapters use:
paragraphs, "-" and "1." lists, fenced blocks, pipe tables, `code`,
**bold**, *italics* and links; marker comments are left out, as
cmake/user_doc.sh leaves them out of the installed pages. The same bytes
come out on every machine: only Python's own library is used.

  from_docs.py PAGE.in SOURCE_DIR INSTALLED_PAGES OUTPUT

INSTALLED_PAGES: the pages installed in /usr/share/doc/pilote, as paths in
the sources separated by ";" (a CMake list).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\.\\" from (\S+?)#(\S+)(?: columns: (.*))?$')
IMAGE = re.compile(r"^!\[[^\]]*\]\([^)]*\)$")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*```")
BULLET = re.compile(r"^- (.*)")
NUMBERED = re.compile(r"^(\d+)\. (.*)")
NOT_INSTALLED, INSTALLED = "<!-- not installed -->", "<!-- installed -->"
# The columns a table has on an 80-column terminal, beside man's indent.
TABLE_WIDTH = 72
LONG_CELL = 20
INLINE = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|\*([^*\s][^*]*)\*|!?\[([^\]]*)\]\(([^)\s]+)\)")


def slug(title):
    """The anchor the forge makes of a heading (check_docs.py's rule)."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def section(path, anchor):
    """The lines of the section under the heading whose anchor is given, up
    to the next heading, without marker comments or what is not installed."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    inside_block, taking, skipping, body = False, False, False, []
    for line in lines:
        if FENCE.match(line):
            inside_block = not inside_block
        heading = None if inside_block else HEADING.match(line)
        if heading:
            if taking:
                break
            taking = slug(heading[2]) == anchor
            continue
        if not taking:
            continue
        marker = line.strip()
        if marker == NOT_INSTALLED:
            skipping = True
        elif marker == INSTALLED:
            skipping = False
        elif not skipping and not (marker.startswith("<!--") and marker.endswith("-->")):
            body.append(line)
    if not taking:
        sys.exit("from_docs.py: %s has no heading #%s" % (path, anchor))
    return body


def escape(text):
    """Plain text as roff reads it: a backslash printed, a hyphen a minus
    (commands and options are copied from man pages), other characters by
    their Unicode number (the page is then ASCII, whatever man's locale)."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def inline(text, page, installed):
    """Text with its code, bold, italics and links in roff."""
    out, at = [], 0
    for m in INLINE.finditer(text):
        out.append(escape(text[at:m.start()]))
        code, bold, italic, label, target = m.groups()
        if code is not None:
            out.append("\\fB" + escape(code) + "\\fR")
        elif bold is not None:
            out.append("\\fB" + inline(bold, page, installed) + "\\fR")
        elif italic is not None:
            out.append("\\fI" + inline(italic, page, installed) + "\\fR")
        else:
            out.append(inline(label, page, installed) + link(target, page, installed))
        at = m.end()
    return "".join(out) + escape(text[at:])


def link(target, page, installed):
    """Where a link leads, as the installed page's path (the page's own for
    an anchor of its own); nothing for a file that is not installed."""
    path = target.partition("#")[0]
    if "://" in path:
        return ""
    wanted = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
    if wanted not in installed:
        return ""
    return " (\\fI" + escape(os.path.join("/usr/share/doc/pilote", wanted)) + "\\fR)"


def safe(line):
    """A text line that roff cannot take for a request."""
    return "\\&" + line if line.startswith((".", "'")) else line


def cells(row):
    """A table row's cells; "\\|" is a "|" inside a cell, as on the forge."""
    inner = row.strip()[1:-1] if row.strip().endswith("|") else row.strip()[1:]
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", inner)]


def table(rows, columns, render):
    """A pipe table in tbl, the columns asked for: the last one filled, and
    any long one too when the table would not fit the terminal."""
    head = cells(rows[0])
    keep = [head.index(c) for c in columns] if columns else list(range(len(head)))
    lines = [[cells(row)[i] for i in keep] for row in [rows[0]] + rows[2:]]
    widths = [max(len(line[k]) for line in lines) for k in range(len(keep))]
    narrow = sum(widths) + 3 * len(widths) <= TABLE_WIDTH
    filled = [k == len(keep) - 1 or (not narrow and widths[k] > LONG_CELL) for k in range(len(keep))]
    out = [".TS", "tab(@);", " ".join("lx" if f else "l" for f in filled) + "."]
    for number, line in enumerate(lines):
        fields = [render(cell) for cell in line]
        out.append("@".join("T{\n" + field + "\nT}" if filled[k] else field for k, field in enumerate(fields)))
        if number == 0:
            out.append("_")
    return out + [".TE"]


def roff(body, columns, render):
    """The section's blocks in roff, each opened by the macro it needs."""
    out, paragraph, i = [], [], 0

    def flush():
        if paragraph:
            out.extend([".PP", safe(render(" ".join(paragraph)))])
            paragraph.clear()

    while i < len(body):
        line = body[i]
        stripped = line.strip()
        item = BULLET.match(line) or NUMBERED.match(line)
        if not stripped:
            flush()
        elif IMAGE.match(stripped):
            flush()  # a picture has no place on a terminal
        elif FENCE.match(line):
            flush()
            indent = len(line) - len(line.lstrip())
            i += 1
            out.extend([".PP", ".EX"])
            while not FENCE.match(body[i]):
                out.append(safe(escape(body[i][indent:].rstrip())))
                i += 1
            out.append(".EE")
        elif stripped.startswith("|"):
            flush()
            rows = []
            while i < len(body) and body[i].strip().startswith("|"):
                rows.append(body[i])
                i += 1
            out.extend([".PP"] + table(rows, columns, render))
            continue
        elif item:
            flush()
            text = [item.groups()[-1]]
            while i + 1 < len(body) and body[i + 1].startswith("  ") and body[i + 1].strip():
                i += 1
                text.append(body[i].strip())
            mark = "\\(bu 2" if line.startswith("-") else item[1] + ". 4"
            out.extend([".IP " + mark, safe(render(" ".join(text)))])
        else:
            paragraph.append(stripped)
        i += 1
    flush()
    return out


def main(template, source, installed_pages, output):
    installed = set(installed_pages.split(";"))
    with open(template, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        m = INCLUDE.match(line)
        if not m:
            out.append(line)
            continue
        page, anchor, columns = m[1], m[2], m[3]
        wanted = [c.strip() for c in columns.split(",")] if columns else None
        render = lambda text: inline(text, page, installed)
        blocks = roff(section(os.path.join(source, page), anchor), wanted, render)
        # The page's own macro opens the section: its first paragraph needs none.
        out.extend(blocks[1:] if blocks and blocks[0] == ".PP" else blocks)
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
