#!/usr/bin/env python3
"""Checks the includes and CMake links of src/ against the layer table.

The table is the one under "## Layers" in ARCHITECTURE.md: its first column
names a folder of src/ in backticks, its last column the folders it includes
from (in backticks; "everything" for all the rows above it) and, if it names
Qt, that it may include Qt headers. A folder may include from what it lists,
nothing else, and it lists only what it includes from: the table is the graph
in use, so an edge that appears or goes away shows in the table's diff.
Exit status 1 with one line per fault (file:line: edge) when anything breaks
the table; --graph prints the folder -> folder include edges first.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Qt's own headers (<QObject>, <QtCore/...>) and QCustomPlot's.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|qcustomplot\.h)$")
SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc", ".in"}


class TableError(Exception):
    pass


def read_table(architecture):
    """Returns [(folder, may_use folders, qt allowed, everything)] in table order."""
    text = architecture.read_text(encoding="utf-8")
    if "## Layers" not in text:
        raise TableError(f"{architecture}: no '## Layers' section")
    section = text.split("## Layers", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        folders = re.findall(r"`([\w-]+)/`", cells[0])
        uses = re.findall(r"`([\w-]+)/`", cells[-1])
        qt = re.search(r"\bQt\b", cells[-1]) is not None
        everything = cells[-1].strip().lower() == "everything"
        for folder in folders:
            rows.append((folder, uses, qt or everything, everything))
    if not rows:
        raise TableError(f"{architecture}: the layer table has no rows")
    return rows


def allowed_sets(rows):
    """Folder -> the folders it may include from (itself included), and the
    folders whose rows list them (as opposed to "everything")."""
    order = [r[0] for r in rows]
    allowed = {}
    listed = set()
    for index, (folder, uses, _, everything) in enumerate(rows):
        if everything:
            allowed[folder] = set(order[: index + 1])
            continue
        listed.add(folder)
        for use in uses:
            if use not in allowed:
                where = "below its own row" if use in order else "not in the table"
                raise TableError(f"layer table: {folder}/ may use {use}/, which is {where}")
        allowed[folder] = {folder, *uses}
    return allowed, listed


def includes_of(path):
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def scan(root):
    """Yields (file, line, from folder, header, quoted) for every include in src/."""
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        folder = path.relative_to(src).parts[0]
        if len(path.relative_to(src).parts) < 2:
            continue
        for number, kind, header in includes_of(path):
            yield path.relative_to(root), number, folder, header, kind == '"'


def cmake_links(root, existing):
    """Yields (CMakeLists, folder, linked folder) for each link of a src/ folder's
    targets to another layer's library (k_<folder>)."""
    for folder in sorted(existing):
        cmake = root / "src" / folder / "CMakeLists.txt"
        if not cmake.is_file():
            continue
        text = re.sub(r"#.*", "", cmake.read_text(encoding="utf-8"))
        for call in re.finditer(r"(?:kestrano_layer|target_link_libraries)\s*\(([^)]*)\)", text):
            for word in call.group(1).split()[1:]:
                linked = word[2:] if word.startswith("k_") else None
                if linked in existing and linked != folder:
                    yield cmake.relative_to(root), folder, linked


def check(root, architecture):
    rows = read_table(architecture)
    allowed, listed = allowed_sets(rows)
    qt_allowed = {r[0] for r in rows if r[2]}
    src = root / "src"
    existing = {p.name for p in src.iterdir() if p.is_dir()} if src.is_dir() else set()
    faults = []
    for folder in sorted(existing - set(allowed)):
        faults.append(f"src/{folder}/: folder not in the layer table of {architecture.name}")
    edges = set()
    for path, number, folder, header, quoted in scan(root):
        target = header.split("/", 1)[0]
        if quoted and "/" in header and target in existing | set(allowed):
            if target != folder:
                edges.add((folder, target))
            if folder in allowed and target not in allowed[folder]:
                faults.append(f"{path}:{number}: {folder}/ -> {target}/ is not allowed ({header})")
        elif not quoted and QT_HEADER.match(header) and folder not in qt_allowed:
            faults.append(f"{path}:{number}: {folder}/ -> Qt is not allowed (<{header}>)")
    for folder in sorted(listed & existing):
        for use in sorted(allowed[folder] - {folder}):
            if (folder, use) not in edges:
                faults.append(f"{architecture.name}: the {folder}/ row lists {use}/, but nothing in src/{folder}/ includes src/{use}/")
    for cmake, folder, linked in cmake_links(root, existing):
        if (folder, linked) not in edges:
            faults.append(f"{cmake}: a target of src/{folder}/ links k_{linked}, but nothing in src/{folder}/ includes src/{linked}/")
    return sorted(edges), faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--graph", action="store_true", help="print the folder -> folder include edges")
    args = parser.parse_args()
    architecture = args.root / "ARCHITECTURE.md"
    try:
        edges, faults = check(args.root, architecture)
    except (TableError, OSError) as error:
        print(f"check-layers: {error}", file=sys.stderr)
        return 1
    if args.graph:
        for source, target in edges:
            print(f"{source} -> {target}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
