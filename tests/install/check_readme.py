"""Every shell block of the front pages and the chapters (docs/) is either run
here or says why not.

Each ```sh block must follow a marker line:
  <!-- readme: test -->              run here, from the source folder
  <!-- readme: <reason> -->          not run here, for the reason given
A block marked test runs with bash -euo pipefail, without DISPLAY, with the
page's build/ (or $PWD/build) standing for the build tree under test (the
same folder in CI). It gets a TMPDIR of its own, removed afterwards, and must
leave nothing in it: a user who runs the block keeps no scratch behind (a
block that makes a folder with mktemp removes it). The README must keep the
fresh machine's block of two commands, which CI and the fresh roots run.

  check_readme.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

FRESH_MACHINE = ["bash scripts/demo.sh     # the demo", "bash scripts/test.sh     # the tests"]
# A block in a list item is indented as the item's text is.
MARKER = re.compile(r"^\s*<!-- readme: (.+?) -->$")
FENCE = re.compile(r"^(\s*)```(\w*)\s*$")
SHELLS = {"sh", "bash", "shell", "console"}
# "build" as the README's build folder: a word of its own, or $PWD/build
# where a command changes folder first (make -C), not part of a path such as
# scripts/build.sh or a name such as build-uno.
BUILD_WORD = re.compile(r"(?:\$PWD/|(?<![\w./$-]))build(?=/|\s|$|\")")


def blocks(readme):
    """(line number, language, marker or None, lines) for every fenced block."""
    lines = readme.splitlines()
    found, i = [], 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start, body, indent = i, [], len(fence[1])
        i += 1
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i][indent:])
            i += 1
        previous = next((lines[j] for j in range(start - 1, -1, -1) if lines[j].strip()), "")
        marker = MARKER.match(previous)
        found.append((start + 1, fence[2], marker[1] if marker else None, body))
        i += 1
    return found


def pages(source):
    """The pages whose blocks are checked, relative to source: the front
    pages, HACKING.md and every chapter in docs/."""
    names = ["README.md", "README.fr.md", "HACKING.md"]
    docs = os.path.join(source, "docs")
    if os.path.isdir(docs):
        names += sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    return [n for n in names if os.path.exists(os.path.join(source, n))]


def main(source, build):
    shell, problems = [], []
    for page in pages(source):
        with open(os.path.join(source, page), encoding="utf-8") as f:
            found = [(f"{page}:{b[0]}",) + b[1:] for b in blocks(f.read()) if b[1] in SHELLS]
        if page == "README.md" and FRESH_MACHINE not in [b[3] for b in found]:
            problems.append(f"the README no longer has the fresh machine's block {FRESH_MACHINE}")
        shell += found
    for where, _, marker, _ in shell:
        if marker is None:
            problems.append(f"{where}: shell block without a readme marker")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["PILOTE_BUILD_DIR"] = build
    ran = 0
    for where, _, marker, body in shell:
        if marker != "test":
            continue
        script = BUILD_WORD.sub(lambda m: build, "\n".join(body))
        print(f"--- {where}\n{script}", flush=True)
        with tempfile.TemporaryDirectory(prefix="readme-") as scratch:
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=source,
                                 env=dict(env, TMPDIR=scratch), timeout=900,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            left = sorted(os.listdir(scratch))
        print(run.stdout[-4000:], flush=True)
        if run.returncode != 0:
            problems.append(f"{where}: exit status {run.returncode}")
        if left:
            problems.append(f"{where}: left behind in $TMPDIR: {' '.join(left)}")
        ran += 1
    for p in problems:
        print("FAIL:", p)
    print(f"docs: {ran} blocks run, {len(shell) - ran} marked as not run here")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
