#!/usr/bin/env python3
"""The documentation holds together.

    check_docs.py SOURCE-DIR CHECKED-PAGE...

- every relative link and picture in README.md and docs/**/*.md names a file
  or folder that exists (text in code spans and code blocks is not a link);
- every command that a table of README.md names in its "command" column
  exists and is executable;
- every manual page in docs/man/ that documents options (".TP" then
  ".B \\-\\-name" or ".BI \\-\\-name") is one of the CHECKED-PAGEs, the pages
  that a test holds to their program's --help (check_man_options.sh);
- every code block of README.md, docs/ and the collection's pages carries a
  docs-check mark on the line right before it, one of
      <!-- docs-check: run [SCENE] [status N...] -->
      <!-- docs-check: output [FILE] -->
      <!-- docs-check: not run: REASON -->
  (run_doc_examples.py runs the blocks marked "run" and compares those
  marked "output");
- facts that the pages state about the code agree with their one source:
  the supported ansible-core versions (the collection's meta/runtime.yml),
  what the thread checker leaves out (scripts/sanitize), the file names a
  release writes (scripts/release);
- every playbook and inventory (*.yml) that a code block names exists,
  and the vault variables that the example inventories read are made in a
  code block.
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


MARK = re.compile(r"^\s*<!--\s*docs-check:\s*(.*?)\s*-->\s*$")
SCENES = ("fleet", "scan")


def doc_pages(root):
    """README.md, the pages of docs/ and the Ansible collection's pages."""
    yield from markdown_files(root)
    for folder, dirs, files in os.walk(os.path.join(root, "ansible")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def code_blocks(text):
    """(line, body, mark) of each code block of a Markdown text: fenced or
    indented (after a blank line or a mark); body without the indentation,
    mark the text of the docs-check comment right before it (one blank line
    between allowed) or None."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        before = lines[i - 1] if i else ""
        fence = re.match(r"^ {0,3}(```+|~~~+)", line)
        # Four spaces more than the text around it (a list item's code
        # block has more); only after a blank line or a mark.
        indented = re.match(r"^(?: {4,}|\t)\S", line) and (
            not before.strip() or MARK.match(before))
        if not fence and not indented:
            i += 1
            continue
        start = i
        if fence:
            i += 1
            while i < len(lines) and not lines[i].lstrip().startswith(
                    fence.group(1)):
                i += 1
            body = lines[start + 1:i]
            i += 1
        else:
            indent = re.match(r"^(\s*)", line).group(1)
            while i < len(lines) and (
                    lines[i].startswith(indent) or
                    (not lines[i].strip() and i + 1 < len(lines) and
                     lines[i + 1].startswith(indent))):
                i += 1
            body = [b[len(indent):] for b in lines[start:i]]
        mark = None
        for back in (start - 1, start - 2):
            if back < 0:
                break
            m = MARK.match(lines[back])
            if m:
                mark = m.group(1)
                break
            if lines[back].strip():
                break
        yield start + 1, "\n".join(body), mark


def parse_mark(mark):
    """("run", scene, statuses) | ("output", file) | ("not run", reason),
    or a text that says what is wrong with the mark."""
    if mark is None:
        return ("no docs-check mark on the line before it: "
                "\"<!-- docs-check: run -->\" or "
                "\"<!-- docs-check: not run: REASON -->\"")
    m = re.fullmatch(r"not run:\s*(\S.*)", mark)
    if m:
        return ("not run", m.group(1))
    words = mark.split()
    if words and words[0] == "run":
        scene, statuses, rest = "fleet", [], words[1:]
        if rest and rest[0] in SCENES:
            scene, rest = rest[0], rest[1:]
        if rest and rest[0] == "status" and len(rest) > 1 and \
                all(w.isdigit() for w in rest[1:]):
            statuses, rest = [int(w) for w in rest[1:]], []
        if not rest:
            return ("run", scene, statuses)
    if words and words[0] == "output" and len(words) <= 2:
        return ("output", words[1] if len(words) == 2 else None)
    return (f"docs-check mark \"{mark}\" is none of \"run [SCENE] "
            "[status N...]\", \"output [FILE]\", \"not run: REASON\" "
            f"(scenes: {', '.join(SCENES)})")


def unmarked_blocks(root):
    for path in doc_pages(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        ran = False
        for line, body, mark in code_blocks(text):
            parsed = parse_mark(mark)
            where = f"{os.path.relpath(path, root)}:{line}"
            if isinstance(parsed, str):
                yield f"{where}: {parsed}"
            elif parsed[0] == "output" and not ran:
                yield f"{where}: an output block with no run block before it"
            ran = ran or parsed[0] == "run"


def missing_files(root):
    """Playbooks and inventories that a code block names: each exists,
    from the repository's root, the page's folder or a folder that a cd of
    this block or of one before it on the page went to (a reader pastes
    them into one shell)."""
    for path in doc_pages(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        folders = [root, os.path.dirname(path)]
        for line, body, _ in code_blocks(text):
            for m in re.finditer(r"(?m)^\s*cd\s+([^\s;&|]+)|"
                                 r"(?<![\w./~$@-])([\w.-][\w./-]*\.ya?ml)\b",
                                 body):
                if m.group(1):
                    folders.append(os.path.join(root, m.group(1)))
                elif not any(os.path.exists(os.path.join(f, m.group(2)))
                             for f in folders):
                    yield (f"{os.path.relpath(path, root)}:{line}: "
                           f"{m.group(2)}: no such file")


def unmade_variables(root):
    """A variable that the example inventories take from a vault
    (vault_NAME) is made in a code block of the pages that run them."""
    examples = os.path.join(root, *COLLECTION, "docs", "examples")
    wanted = {}
    for name in sorted(os.listdir(examples)):
        with open(os.path.join(examples, name), encoding="utf-8") as f:
            for m in re.finditer(r"\{\{\s*(vault_\w+)", f.read()):
                wanted.setdefault(m.group(1), name)
    blocks = "\n".join(body for path in doc_pages(root)
                       for _, body, _ in code_blocks(read(root, path)))
    for variable, name in sorted(wanted.items()):
        if not re.search(rf"\b{variable}\s*:", blocks):
            yield (f"{os.path.relpath(examples, root)}/{name}: "
                   f"{variable}: no code block of the pages makes it")


def read(root, *parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


COLLECTION = ("ansible", "ansible_collections", "dux", "upgrade")


def ansible_range(root):
    """"A.B to C.D" from requires_ansible: '>=A.B.0,<C.(D+1)'."""
    text = read(root, *COLLECTION, "meta", "runtime.yml")
    m = re.search(r"requires_ansible:\s*['\"]?>=(\d+)\.(\d+)(?:\.0)?,"
                  r"\s*<(\d+)\.(\d+)['\"]?", text)
    if not m:
        return None
    low, high = f"{m[1]}.{m[2]}", f"{m[3]}.{int(m[4]) - 1}"
    return low, high


def tsan_skip(root):
    m = re.search(r"tsan_skip=\$\{TSAN_SKIP:-'([^']+)'\}",
                  read(root, "scripts", "sanitize"))
    return m.group(1) if m else None


# The Windows programs under the names the build gives them, besides the
# wizard's dux-upgrade.exe.
BUILT_EXES = {"dux-upgrade-batch.exe", "dux-upgrade-batch-fastclock.exe"}


def release_names(root):
    """The names scripts/release gives the Windows programs and the folder,
    written as the pages write them."""
    text = read(root, "scripts", "release")
    name = re.search(r"^name=\$DUX_PROGRAM_NAME-\$\(.*DUX_IMAGE_VERSION",
                     text, re.M)
    exes = re.findall(r'"\$stage/\$name(-[a-z0-9_]+\.exe)"', text)
    batch = re.findall(r'"\$stage/\$batch_name(-[a-z0-9_]+\.exe)"', text)
    folder = re.search(r"out=\$\{out:-\$root/release/\$name\}", text)
    if not (name and exes and folder):
        return None
    stem = "dux-upgrade-<product>-<firmware>"
    # The batch program's under the batch program's name of the product.
    batch_stem = "dux-upgrade-<product>-batch-<firmware>"
    return ([stem + e for e in exes] + [batch_stem + e for e in batch],
            f"release/{stem}/")


def stale_facts(root):
    pages = [(os.path.relpath(p, root), read(root, p))
             for p in doc_pages(root)]

    def lines_of(text, m):
        return text.count("\n", 0, m.start()) + 1

    versions = ansible_range(root)
    if versions is None:
        yield "ansible/.../meta/runtime.yml: no requires_ansible '>=A.B,<C.D'"
    else:
        want = f"ansible-core {versions[0]} to {versions[1]}"
        for rel, text in pages:
            for m in re.finditer(r"ansible-core[ \n]+\d+\.\d+(?:(?:[ \n]+"
                                 r"(?:to|or)[ \n]+(?:\d+\.\d+|later|newer))+"
                                 r"|\+)?", text):
                said = " ".join(m.group(0).split())
                if said != want:
                    yield (f"{rel}:{lines_of(text, m)}: \"{said}\": "
                           f"meta/runtime.yml says \"{want}\"")

    skip = tsan_skip(root)
    if skip is None:
        yield "scripts/sanitize: no tsan_skip=${TSAN_SKIP:-'...'}"
    else:
        text = read(root, "docs", "testing.md")
        if f"`{skip}`" not in text:
            yield (f"docs/testing.md: does not name what the thread checker "
                   f"leaves out as scripts/sanitize does: `{skip}`")
        for rel, text in pages:
            for m in re.finditer(r"`([^`\n]*DesktopWizard\|[^`\n]*)`", text):
                if m.group(1) != skip:
                    yield (f"{rel}:{lines_of(text, m)}: `{m.group(1)}`: "
                           f"scripts/sanitize leaves out `{skip}`")

    names = release_names(root)
    if names is None:
        yield "scripts/release: the names of what it writes not found"
    else:
        exes, folder = names
        for rel, text in pages:
            for m in re.finditer(r"dux-upgrade-[^\s`/()]*\.exe", text):
                said = m.group(0)
                # The programs as the Windows build makes them.
                if said in BUILT_EXES:
                    continue
                if said.endswith(".exe") and not re.fullmatch(
                        "|".join(re.escape(e).replace(
                            re.escape("<product>"), r"(<product>|[a-z0-9-]+)")
                            .replace(re.escape("<firmware>"),
                                     r"(<firmware>|[A-Za-z0-9._+-]+|…)")
                            for e in exes), said):
                    yield (f"{rel}:{lines_of(text, m)}: {said}: a release "
                           f"writes {' and '.join(exes)}")
            for m in re.finditer(r"release/dux-upgrade-[^\s`]*/", text):
                if m.group(0) != folder:
                    yield (f"{rel}:{lines_of(text, m)}: {m.group(0)}: a "
                           f"release writes into {folder}")


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_docs.py SOURCE-DIR CHECKED-PAGE...")
    root = sys.argv[1]
    faults = [*broken_links(root), *missing_commands(root),
              *unchecked_pages(root, sys.argv[2:]),
              *unmarked_blocks(root), *stale_facts(root),
              *missing_files(root), *unmade_variables(root)]
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("README.md and docs/: every link, picture, set-up command, "
          "documented option, code block and stated fact accounted for")


if __name__ == "__main__":
    main()
