#!/usr/bin/env python3
"""The documentation holds together.

    check_docs.py SOURCE-DIR CHECKED-PAGE...

- every relative link and picture in README.md and docs/**/*.md names a file
  or folder that exists (text in code spans and code blocks is not a link);
- every command that a table of README.md names in its "command" column
  exists and is executable;
- every manual page in docs/man/ that documents options (".TP" then
  ".B \\-\\-name" or ".BI \\-\\-name") is one of the CHECKED-PAGEs, the pages
  that a test holds to their program's --help (check_man_options.sh).
Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

FENCE = re.compile(r"^ {0,3}(```|~~~).*?^ {0,3}\1[^\n]*$", re.M | re.S)
INDENTED = re.compile(r"^(?: {4}|\t).*$", re.M)
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)", re.S)
INLINE = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$", re.M)
HTML = re.compile(r"<(?:img|a|source)\b[^>]*?\b(?:src|href)\s*=\s*"
                  r"[\"']([^\"']+)[\"']", re.I)


def prose(text):
    """The text without code blocks and code spans (kept line for line)."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))

    text = FENCE.sub(blank, text)
    text = INDENTED.sub(blank, text)
    return CODE_SPAN.sub(blank, text)


def targets(text):
    """(line, target) of each link and picture of a Markdown text."""
    text = prose(text)
    for pattern in (INLINE, REFERENCE, HTML):
        for m in pattern.finditer(text):
            yield text.count("\n", 0, m.start()) + 1, m.group(1)


def markdown_files(root):
    yield os.path.join(root, "README.md")
    for folder, dirs, files in os.walk(os.path.join(root, "docs")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(root):
    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for line, target in targets(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or \
                    target.startswith("#"):
                continue  # a URL, or a place in this page
            local = target.split("#")[0].split("?")[0]
            resolved = os.path.normpath(
                os.path.join(os.path.dirname(path), local))
            if not os.path.exists(resolved):
                yield (f"{os.path.relpath(path, root)}:{line}: {target}: "
                       "no such file")


def table_commands(text):
    """(line, command) of each row of each table with a "command" column."""
    lines = text.split("\n")
    column = None
    for number, line in enumerate(lines, 1):
        if not line.startswith("|"):
            column = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if column is None:
            names = [c.lower() for c in cells]
            column = names.index("command") if "command" in names else -1
        elif column >= 0 and column < len(cells) and \
                not re.fullmatch(r":?-+:?", cells[column]):
            m = re.match(r"`([^`\s]+)", cells[column])
            yield number, m.group(1) if m else cells[column]


def missing_commands(root):
    path = os.path.join(root, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = 0
    for line, command in table_commands(text):
        found += 1
        full = os.path.join(root, command)
        if not (os.path.isfile(full) and os.access(full, os.X_OK)):
            yield f"README.md:{line}: {command}: not an executable file"
    if not found:
        yield "README.md: no table with a \"command\" column"


def unchecked_pages(root, checked):
    folder = os.path.join(root, "docs", "man")
    checked = {os.path.basename(p) for p in checked}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            lines = f.read().split("\n")
        options = [b for a, b in zip(lines, lines[1:])
                   if a == ".TP" and re.match(r"\.BI? \\-\\-", b)]
        if options and name not in checked:
            yield (f"docs/man/{name}: documents {len(options)} options but "
                   "no test holds it to its program's --help "
                   "(tests/CMakeLists.txt, check_man_options.sh)")


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_docs.py SOURCE-DIR CHECKED-PAGE...")
    root = sys.argv[1]
    faults = [*broken_links(root), *missing_commands(root),
              *unchecked_pages(root, sys.argv[2:])]
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("README.md and docs/: every link, picture, set-up command and "
          "documented option accounted for")


if __name__ == "__main__":
    main()
