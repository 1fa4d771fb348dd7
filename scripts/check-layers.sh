#!/usr/bin/env bash
# Checks that every source includes only what its room may use: the table "Allowed includes"
# in docs/architecture.md lists, for each group of files, the headers those files may include.
# Fails naming file:line and the include for every other one.
# Usage: scripts/check-layers.sh [repository root]   (default: this checkout)
#        scripts/check-layers.sh --graph [root]     (prints each file's resolved includes)
set -euo pipefail
mode=check
if [ "${1:-}" = --graph ]; then mode=graph; shift; fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
exec python3 - "$mode" "$root" <<'PY'
import os, re, sys

mode, root = sys.argv[1], sys.argv[2]
page = os.path.join(root, "docs", "architecture.md")

# Shorthands of the table: src/ and plinth/ name the library's two include roots.
SHORT = {"src/": "modules/plinth/src/", "plinth/": "modules/plinth/include/plinth/"}
INCLUDE_ROOTS = ["modules/plinth/src", "modules/plinth/include"]
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SCANNED = ("modules/plinth/src/", "modules/plinth/include/", "tools/", "tests/", "bench/",
           "fuzz/", "examples/")
GENERATED = {"plinth/version.h": "modules/plinth/include/plinth/version.h"}


def expand(pattern):
    for short, full in SHORT.items():
        if pattern.startswith(short):
            return full + pattern[len(short):]
    return pattern


def read_table():
    rows, inside = [], False
    with open(page, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if line.startswith("## "):
                inside = line.strip() == "## Allowed includes"
                continue
            if not inside or not line.startswith("|") or set(line.strip()) <= set("|-: "):
                continue
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 2 or cells[0] == "files":
                continue
            files = re.findall(r"`([^`]+)`", cells[0])
            allowed = re.findall(r"`([^`]+)`", cells[1])
            if not files:
                sys.exit(f"{page}:{number}: a row of the table names no files")
            rows.append(([expand(f) for f in files], [expand(a) for a in allowed], number))
    if not rows:
        sys.exit(f"{page}: no \"## Allowed includes\" table")
    return rows


def tracked_files():
    for top in SCANNED:
        base = os.path.join(root, top)
        for directory, subdirs, names in os.walk(base):
            subdirs[:] = sorted(d for d in subdirs if d not in ("corpus", "build"))
            for name in sorted(names):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(directory, name), root)


def resolve(source, written, quoted):
    """The include's repository path, or None for a header from outside the repository."""
    if written in GENERATED:
        return GENERATED[written]
    if not quoted:
        for base in INCLUDE_ROOTS:
            candidate = os.path.normpath(os.path.join(base, written))
            if os.path.isfile(os.path.join(root, candidate)):
                return candidate
        return None
    for base in [os.path.dirname(source)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, written))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # Reached through a build's include folder: the one file of the repository by that name.
    suffix = "/" + os.path.normpath(written)
    found = [f for f in ALL_FILES if f.endswith(suffix)]
    return found[0] if len(found) == 1 else None


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def includes(source):
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, written = match.groups()
            path = resolve(source, written, kind == '"')
            # Headers from outside the repository (the standard library, the system,
            # third parties) are judged only when the row names them.
            if kind == "<" and path is None:
                continue
            yield number, written, path


def glob_regex(pattern):
    # "**" crosses folders, "*" and "?" stay inside one.
    out, i = "", 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out, i = out + ".*", i + 2
        elif pattern[i] == "*":
            out, i = out + "[^/]*", i + 1
        elif pattern[i] == "?":
            out, i = out + "[^/]", i + 1
        else:
            out, i = out + re.escape(pattern[i]), i + 1
    return re.compile(out + r"\Z")


COMPILED = {}


def matches(path, patterns):
    for pattern in patterns:
        if pattern not in COMPILED:
            COMPILED[pattern] = glob_regex(pattern)
        if COMPILED[pattern].match(path):
            return True
    return False


rows = read_table()
ALL_FILES = list(tracked_files())
problems = []
for source in ALL_FILES:
    row = next((r for r in rows if matches(source, r[0])), None)
    found = list(includes(source))
    if mode == "graph":
        print(source + ": " + " ".join(p or w for _, w, p in found))
        continue
    if row is None:
        problems.append(f"{source}: no row of the table covers this file")
        continue
    files, allowed, _ = row
    for number, written, path in found:
        target = path or written
        if matches(target, files) or matches(target, allowed):
            continue
        problems.append(f"{source}:{number}: includes \"{written}\", which its row "
                        f"(docs/architecture.md, \"{' '.join(files)}\") does not allow")
if problems:
    print("\n".join(problems))
    print(f"check-layers: {len(problems)} include(s) against docs/architecture.md")
    sys.exit(1)
if mode == "check":
    print("check-layers: every include is allowed")
PY
