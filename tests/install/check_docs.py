"""The docs as a reader meets them:
  links    every relative link and image of the pages resolves, and every
           #anchor names a heading of its page (as the forge renders it)
  fronts   the front pages fit a screen or two (LINES_MAX lines, prose
           WIDTH_MAX columns), and the French one keeps in step with the
           English one: the same sections, pictures and code, comments aside
  twins    the troubleshooting chapter and its French twin: the same
           sections and commands
  man      each manual page's date is no older than its last commit, nor
           than that of a chapter it draws sections from (a PAGE.in), every
           pilote page it refers to exists, and pilote(7) and the others name
           each other in SEE ALSO
  platforms  a list of Debian releases names every release a fresh root is
           tried on, and the pages that tell the architectures name every
           one the build makes
  channels the programming chapter's channel table gives each call the
           board pins of the sketch's pin table (firmware/pilote_board/
           pin_map.h), and the front pages' channels at a glance those of
           the chapter
  environment  every environment variable a command's sources read is in
           its manual page's ENVIRONMENT section

  check_docs.py CHECK SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys

FRONT_PAGES = ("README.md", "README.fr.md")
TWINS = [FRONT_PAGES, ("docs/troubleshooting.md", "docs/depannage.md")]
HUB = "pilote.7"
LINES_MAX = 150
WIDTH_MAX = 100
FENCE = re.compile(r"^\s*```(\w*)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# A page named in roff: .BR pilote\-diag (1), or \fBpilote\-sim\fR(1).
REFERENCE = re.compile(r"(?:^\.BR\s+|\\fB)(pilote[\w\\-]*)(?:\\fR)?\s*\((\d)\)", re.M)
# A section a PAGE.in draws from a chapter (man/from_docs.py).
DRAWN = re.compile(r'^\.\\" from ([^#\s]+)#', re.M)
# Each command's manual page, and the sources of what it reads from the
# environment (files, or folders of them).
COMMAND_SOURCES = {
    "pilote-diag.1": ["tools/pilote-diag", "tools/language"],
    "pilote-sim.1": ["sim/pilote_sim.cpp", "sim/user_commands.cpp", "tools/language"],
    "pilote-record.1": ["python/pilote-record", "python/pilote"],
}
READS_ENVIRONMENT = re.compile(r"\bgetenv\b|\benviron\b")
VARIABLE = re.compile(r"[\"']([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*)[\"']")
COMMENT = {"sh": "#", "python": "#", "pascal": "//", "c": "/*"}


def pages(source):
    """Every page a reader is sent to: the front pages, HACKING, the
    chapters and the READMEs of the subfolders."""
    found = [p for p in ("README.md", "README.fr.md", "HACKING.md") if os.path.exists(os.path.join(source, p))]
    for path in sorted(glob.glob(os.path.join(source, "**", "*.md"), recursive=True)):
        rel = os.path.relpath(path, source)
        if rel not in found and not rel.startswith(("build", ".")) and "/build" not in rel:
            found.append(rel)
    return found


def prose(text):
    """(line number, line) outside fenced blocks, inline code removed."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors(text):
    """The anchors the forge makes of the headings: lower case, punctuation
    dropped, spaces as hyphens, a repeated one numbered."""
    made, seen = set(), {}
    for _, line in prose(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading[2].lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        made.add(slug if count == 0 else "%s-%d" % (slug, count))
    return made


def check_links(source):
    problems = []
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    for page in pages(source):
        path = os.path.join(source, page)
        for number, line in prose(text_of(path)):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                where, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), where)) if where else path
                if not os.path.exists(linked):
                    problems.append("%s:%d: %s: no such file" % (page, number, target))
                elif anchor and linked.endswith(".md") and anchor not in anchors(text_of(linked)):
                    problems.append("%s:%d: %s: no such heading" % (page, number, target))
    return problems


def blocks(text):
    """(language, lines without comments or blank lines) of each fenced block."""
    found, language, body = [], None, []
    for line in text.splitlines():
        fence = FENCE.match(line)
        if fence and language is None:
            language, body = fence[1], []
        elif fence:
            found.append((language, body))
            language = None
        elif language is not None:
            mark = COMMENT.get(language)
            code = re.sub(r"\s*" + re.escape(mark) + r".*$", "", line.strip()) if mark else line.strip()
            if code:
                body.append(code)
    return found


def shape(text, languages):
    """What must be the same in both languages: how many sections of each
    level, the pictures, and the code of the blocks in those languages."""
    levels = [len(HEADING.match(line)[1]) for _, line in prose(text) if HEADING.match(line)]
    pictures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text)
    return levels, pictures, [b for b in blocks(text) if b[0] in languages]


def check_twins(source, twins, languages):
    problems = []
    for english, french in twins:
        with open(os.path.join(source, english), encoding="utf-8") as f:
            one = shape(f.read(), languages)
        with open(os.path.join(source, french), encoding="utf-8") as f:
            other = shape(f.read(), languages)
        for what, a, b in zip(("sections", "pictures", "code blocks"), one, other):
            if a != b:
                problems.append("%s and %s differ in their %s:\n  %s\n  %s" % (english, french, what, a, b))
    return problems


def check_fronts(source):
    problems = []
    for page in FRONT_PAGES:
        with open(os.path.join(source, page), encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines()
        if len(lines) > LINES_MAX:
            problems.append("%s: %d lines, more than %d" % (page, len(lines), LINES_MAX))
        inside = False
        for number, line in enumerate(lines, 1):
            if FENCE.match(line):
                inside = not inside
            elif not inside and not line.lstrip().startswith("|") and len(line) > WIDTH_MAX:
                problems.append("%s:%d: %d columns, more than %d" % (page, number, len(line), WIDTH_MAX))
    return problems + check_twins(source, TWINS[:1], COMMENT)


def check_man(source):
    problems = []
    sources = {os.path.basename(p): p for p in glob.glob(os.path.join(source, "man", "*.[1-9]"))}
    sources.update({os.path.basename(p)[:-3]: p for p in glob.glob(os.path.join(source, "man", "*.[1-9].in"))})
    pages_here = set(sources)
    shallow = subprocess.run(["git", "-C", source, "rev-parse", "--is-shallow-repository"],
                             capture_output=True, text=True)
    dated = shallow.returncode == 0 and shallow.stdout.strip() == "false"
    for page in sorted(pages_here):
        path = sources[page]
        with open(path, encoding="utf-8") as f:
            text = f.read()
        date = re.search(r"^\.TH \S+ \S+ (\d{4}-\d\d-\d\d)", text, re.M)
        if not date:
            problems.append("%s: no date on its .TH line" % page)
            continue
        if dated:
            # The last change of the page or of a chapter it draws from, by
            # its author's date, which a rebase keeps.
            files = [os.path.relpath(path, source)] + DRAWN.findall(text)
            log = subprocess.run(["git", "-C", source, "log", "-1", "--format=%as", "--"] + files,
                                 capture_output=True, text=True).stdout.strip()
            changed = subprocess.run(["git", "-C", source, "status", "--porcelain", "--"] + files,
                                     capture_output=True, text=True).stdout.strip()
            if log and not changed and date[1] < log:
                problems.append("%s: dated %s, last changed %s" % (page, date[1], log))
        # pilote(7) is the hub: it names every other page, and each names it.
        see_also = text.partition("\n.SH SEE ALSO\n")[2].partition("\n.SH ")[0]
        named = {n.replace("\\-", "-") + "." + s for n, s in REFERENCE.findall(see_also)}
        for other in sorted((pages_here - {page} if page == HUB else {HUB}) - named):
            problems.append("%s: its SEE ALSO leaves out %s(%s)" % (page, other[:-2], other[-1]))
        for name, section in REFERENCE.findall(text):
            referred = name.replace("\\-", "-") + "." + section
            if referred not in pages_here:
                problems.append("%s refers to %s(%s), which man/ does not have" % (page, referred[:-2], section))
    if not dated:
        print("note: no whole git history here: the pages' dates are not compared with their commits")
    return problems


# The pages that tell which architectures there are.
ARCHITECTURE_PAGES = ("man/pilote.7.in", "packaging/changelog", "docs/packaging.md", "HACKING.md")
# "Debian 12, 13 or 14": a list of two releases or more, in either language.
RELEASES = re.compile(r"Debian (\d+(?:, \d+)*,? (?:or|and|ou|et) \d+|\d+(?:, \d+)+)")


def check_platforms(source):
    problems = []
    with open(os.path.join(source, "scripts", "fresh-root.sh"), encoding="utf-8") as f:
        releases = set(re.findall(r"\w+ \(Debian (\d+)", f.read()))
    with open(os.path.join(source, "tests", "install", "architectures.sh"), encoding="utf-8") as f:
        architectures = re.findall(r"^\s+(\w+)\) class=", f.read(), re.M)
    if not releases or not architectures:
        return ["no releases in scripts/fresh-root.sh, or no architectures in tests/install/architectures.sh"]
    tracked = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, text=True).stdout.split()
    texts = [p for p in tracked if p.endswith((".md", ".sh", ".py", ".in", ".1", ".7")) or p.startswith("packaging/")]
    for page in texts:
        with open(os.path.join(source, page), encoding="utf-8", errors="replace") as f:
            # A sentence carried over lines of a comment or of roff reads as one line.
            text = re.sub(r"\n\s*(?:#|//|\.\\\"|\*)?\s*", " ", f.read())
        for listed in RELEASES.findall(text):
            if set(re.findall(r"\d+", listed)) != releases:
                problems.append("%s: \"Debian %s\", where fresh roots try %s" % (page, listed, ", ".join(sorted(releases))))
    for page in ARCHITECTURE_PAGES:
        with open(os.path.join(source, page), encoding="utf-8") as f:
            text = f.read()
        for architecture in architectures:
            if not re.search(r"\b%s\b" % architecture, text):
                problems.append("%s does not name %s" % (page, architecture))
    return problems


# The channel tables, each under its heading: the call, its indexes and its
# board pins are their first three columns.
CHANNEL_TABLES = {"docs/programming.md": "## Channels", "README.md": "## The channels at a glance",
                  "README.fr.md": "## Les voies en bref"}
REFERENCE_TABLE = "docs/programming.md"
PIN_MAP = "firmware/pilote_board/pin_map.h"
# The calls of each column of the pin table's rows.
PIN_COLUMNS = (("eb",), ("sa", "sad"), ("sb",))


def channel_rows(source, page, heading):
    """{(call, indexes): board pins} of a page's channel table."""
    with open(os.path.join(source, page), encoding="utf-8") as f:
        text = f.read().partition("\n" + heading + "\n")[2]
    rows = {}
    for line in text.splitlines():
        if line.startswith("## "):
            break
        fields = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(fields) < 3 or set(fields[0]) <= {"-"} or not fields[0].startswith("`"):
            continue
        pins = ", ".join(re.findall(r"A?\d+(?:-A\d+)?", fields[2]))
        for call in re.findall(r"`(\w+)`", fields[0]):
            rows[(call, fields[1])] = pins
    return rows


def check_channels(source):
    reference = channel_rows(source, REFERENCE_TABLE, CHANNEL_TABLES[REFERENCE_TABLE])
    if not reference:
        return ["%s has no channel table under %r" % (REFERENCE_TABLE, CHANNEL_TABLES[REFERENCE_TABLE])]
    problems = []
    with open(os.path.join(source, PIN_MAP), encoding="utf-8") as f:
        code = f.read()
    pins = re.findall(r"^\s*\{\s*(\d+),\s*(\d+),\s*(\d+)\s*\},", code, re.M)
    analog = re.search(r"ANALOG_INPUTS = (\d+);", code)
    if not pins or not analog:
        return ["%s: no channel rows or no ANALOG_INPUTS" % PIN_MAP]
    last = int(analog[1]) - 1
    from_code = {("ea", "0-%d" % last): "A0-A%d" % last, ("ead", "0-%d" % last): "A0-A%d" % last}
    for column, calls in enumerate(PIN_COLUMNS):
        for call in calls:
            from_code[(call, "0-%d" % (len(pins) - 1))] = ", ".join(row[column] for row in pins)
    for key, wanted in sorted(from_code.items()):
        if reference.get(key) != wanted:
            problems.append("%s: %s %s on pins %r, where %s says %r" % (
                REFERENCE_TABLE, key[0], key[1], reference.get(key), PIN_MAP, wanted))
    for page, heading in CHANNEL_TABLES.items():
        rows = channel_rows(source, page, heading)
        if not rows:
            problems.append("%s has no channel table under %r" % (page, heading))
        for (call, indexes), pins in sorted(rows.items()):
            if reference.get((call, indexes)) != pins:
                problems.append("%s: %s %s on pins %r, where %s says %r" % (
                    page, call, indexes, pins, REFERENCE_TABLE, reference.get((call, indexes))))
    return problems


def variables_read(path):
    """The names a source reads from the environment: the upper-case string
    literals of a line that calls getenv or environ, or of a loop over names
    that starts up to two lines before it."""
    files = [path] if os.path.isfile(path) else [
        os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs if f.endswith((".cpp", ".h", ".py"))]
    names = set()
    for name in files:
        with open(name, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if READS_ENVIRONMENT.search(line) and not line.lstrip().startswith(("//", "#", "extern")):
                loops = [l for l in lines[max(0, i - 2):i] if l.lstrip().startswith("for")]
                names.update(VARIABLE.findall(" ".join(loops + [line])))
    return names


def check_environment(source):
    problems = []
    for page, paths in sorted(COMMAND_SOURCES.items()):
        with open(os.path.join(source, "man", page), encoding="utf-8") as f:
            text = f.read()
        section = text.partition("\n.SH ENVIRONMENT\n")[2].partition("\n.SH ")[0].replace("\\-", "-")
        named = set(re.findall(r"[A-Z][A-Z0-9_]+", section))
        for path in paths:
            for variable in sorted(variables_read(os.path.join(source, path)) - named):
                problems.append("%s reads %s, which %s's ENVIRONMENT leaves out" % (path, variable, page))
    return problems


CHECKS = {
    "links": check_links,
    "fronts": check_fronts,
    # A chapter's output samples are in its own language: its commands only.
    "twins": lambda source: check_twins(source, TWINS[1:], ("sh",)),
    "man": check_man,
    "platforms": check_platforms,
    "channels": check_channels,
    "environment": check_environment,
}


if __name__ == "__main__":
    check, source = sys.argv[1], sys.argv[2]
    problems = CHECKS[check](source)
    for p in problems:
        print("FAIL:", p)
    print("docs %s: %s" % (check, "%d problems" % len(problems) if problems else "all good"))
    sys.exit(1 if problems else 0)
