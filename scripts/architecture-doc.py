#!/usr/bin/env python3
"""Keeps the generated parts of docs/architecture.md true: the module graph the includes form and
the size table of the central classes and the list of every class of src/ wider than the style
guide's mark.

    scripts/architecture-doc.py           # rewrite the generated blocks in place
    scripts/architecture-doc.py --check   # exit 1 and show the difference when they are stale
    scripts/architecture-doc.py --survey  # print where the code's shape stands; changes nothing

Each generated block sits between `<!-- generated: NAME -->` and `<!-- end: NAME -->`; the text
around the blocks is written by hand and left alone. The layering tests run the check, so a change
that adds an edge between areas or grows a central class updates the guide in the same commit.
"""
import difflib
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "architecture.md"

# The classes the guide tracks, with the header that declares each. The style guide's mark for a
# class that has grown too wide is about 25 public member functions; every other class of src/
# above it is listed in its own table.
MARK = 25
CENTRAL = [
    ("Project", "src/project/Project.h"),
    ("DataDescriptor", "src/dataset/DataDescriptor.h"),
    ("DrawContourLogic", "src/tools/contour/DrawContourLogic.h"),
    ("ImportLogic", "src/tools/propagation/ImportLogic.h"),
    ("GeometricAnnotationsTool", "src/tools/geometric/GeometricAnnotationsTool.h"),
    ("PointerLogic", "src/tools/pointer/PointerLogic.h"),
]


def strip_code(text):
    """The header without comments, string literals and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\])*'", "''", text)
    return "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))


def class_body(text, name):
    """The text between the braces of `class name` (its definition, not a forward declaration)."""
    for match in re.finditer(r"\b(?:class|struct)\s+(?:\w+\s+)*?" + name + r"\b[^;{]*\{", text):
        start = match.end()
        depth = 1
        i = start
        while depth and i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        return text[start:i - 1], match.group(0).lstrip().startswith("struct")
    raise SystemExit(f"architecture-doc: class {name} not found")


ACCESS = re.compile(r"^\s*(public|protected|private)\s*(?:slots|Q_SLOTS)?\s*:(?!:)|"
                    r"^\s*(signals|Q_SIGNALS)\s*:(?!:)")


def is_function(statement, name):
    """True when a member declaration at class scope declares a function."""
    s = " ".join(statement.split())
    if not s or re.match(r"(using|friend|typedef|enum|Q_OBJECT|Q_PROPERTY|Q_DISABLE_COPY|"
                         r"Q_ENUM|Q_DECLARE|static_assert)\b", s):
        return False
    if re.search(r"=\s*delete\s*$", s):
        return False
    # The first parenthesis outside template arguments must follow the declared name, an operator
    # or the destructor; a member of type std::function<void(int)> has its parenthesis inside <>.
    angle = 0
    for i, c in enumerate(s):
        if c == "<" and not re.search(r"operator\s*<*$", s[:i + 1]):
            angle += 1
        elif c == ">" and angle and not s[:i].endswith("-"):
            angle -= 1
        elif c == "=" and angle == 0 and not re.search(r"operator\s*[=!<>+\-*/]*$", s[:i + 1]):
            return False  # a data member with an initialiser
        elif c == "(" and angle == 0:
            return bool(re.search(r"(~?\w+|operator\s*\S+)\s*$", s[:i]))
    return False


def count_members(header, name):
    body, is_struct = class_body(strip_code((ROOT / header).read_text()), name)
    access = "public" if is_struct else "private"
    counts = {"public": 0, "signals": 0}
    depth = 0
    statement = ""
    for line in body.split("\n"):
        if depth == 0:
            m = ACCESS.match(line)
            if m:
                access = m.group(1) or "signals"
                line = line[m.end():]
        for c in line:
            if depth == 0 and c in ";{":
                if access in counts and is_function(statement, name):
                    counts[access] += 1
                elif access == "public" and re.match(r"\s*(?:\w+::)*Signal<", statement):
                    counts["signals"] += 1  # the platform's signal objects
                statement = ""
                if c == "{":
                    depth = 1
                continue
            if depth:
                depth += {"{": 1, "}": -1}.get(c, 0)
                if depth == 0:
                    # An inline body or a brace initialiser ends the declaration.
                    statement = ""
                continue
            statement += c
        statement += " "
    return counts["public"], counts["signals"]


def size_table():
    lines = ["| class | header | public member functions | signals |",
             "|-------|--------|------------------------:|--------:|"]
    for name, header in CENTRAL:
        public, signals = count_members(header, name)
        lines.append(f"| `{name}` | `{header}` | {public} | {signals} |")
    return "\n".join(lines)


DEFINITION = re.compile(r"(?<!enum )\b(?:class|struct)\s+(?:[A-Z][A-Z0-9_]*\s+)?(\w+)\s*"
                        r"(?:final\s*)?(?::[^;{()]*)?\{")


def wide_table():
    """Every class defined in a header under src/ with more public member functions than the mark,
    widest first; the central classes have their own table."""
    central = {name for name, _ in CENTRAL}
    rows = []
    for path in sorted((ROOT / "src").rglob("*.h")):
        header = path.relative_to(ROOT).as_posix()
        names = {m.group(1) for m in DEFINITION.finditer(strip_code(path.read_text()))}
        for name in sorted(names - central):
            public, signals = count_members(header, name)
            if public > MARK:
                rows.append((-public, name, header, signals))
    lines = ["| class | header | public member functions | signals |",
             "|-------|--------|------------------------:|--------:|"]
    for public, name, header, signals in sorted(rows):
        lines.append(f"| `{name}` | `{header}` | {-public} | {signals} |")
    return "\n".join(lines)


def module_graph():
    out = subprocess.run([sys.executable, str(ROOT / "scripts" / "module-graph.py")], cwd=ROOT,
                         capture_output=True, text=True)
    if out.returncode not in (0, 1):
        raise SystemExit(out.stderr)
    return "\n".join("    " + line for line in out.stdout.rstrip("\n").split("\n"))


def regenerate(text):
    for block, make in (("module graph", module_graph), ("central classes", size_table),
                        ("wide classes", wide_table)):
        pattern = re.compile(r"(<!-- generated: " + block + r" -->\n).*?(<!-- end: " + block +
                             r" -->)", re.S)
        if not pattern.search(text):
            raise SystemExit(f"architecture-doc: no generated block '{block}' in {DOC}")
        body = make()
        text = pattern.sub(lambda m: m.group(1) + "\n" + body + "\n\n" + m.group(2), text)
    return text


def widget_sources():
    return sorted(p for p in (ROOT / "src").rglob("*.cpp") if "/ui/" in p.as_posix())


def long_widget_functions(limit=60):
    """Functions of the widget tiers whose body is longer than `limit` lines: (lines, share of
    the lines that build or lay out controls, place, name). A function's braces stand alone at
    the start of a line in the project's format; classes defined in a source are skipped."""
    builds = re.compile(r"addWidget|addLayout|addRow|addStretch|setLayout|setObjectName|"
                        r"setContentsMargins|setSpacing|setSizePolicy|setToolTip|setText|"
                        r"new Q\w+|Layout\b|FormBuilder|\brow\(")
    found = []
    for path in widget_sources():
        lines = path.read_text().split("\n")
        for start, line in enumerate(lines):
            if line != "{":
                continue
            end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("}")),
                       len(lines) - 1)
            head = start - 1
            while head > 0 and lines[head - 1].strip() and not re.search(r"[;{}]\s*$|^#|^//",
                                                                         lines[head - 1]):
                head -= 1
            signature = " ".join(l.strip() for l in lines[head:start])
            if lines[end].startswith("};") or re.match(r"(class|struct|enum)\b", signature):
                continue
            body = lines[start + 1:end]
            if len(body) > limit:
                name = re.search(r"(~?[\w:]+)\s*\(", signature)
                share = sum(1 for l in body if builds.search(l)) * 100 // len(body)
                found.append((len(body), share, f"{path.relative_to(ROOT)}:{start + 1}",
                              name.group(1) if name else signature))
    return sorted(found, reverse=True)


def grep(pattern, roots, skip=None):
    """(place, line, the comment just above it) of every line of the sources under `roots` that
    matches `pattern`; tests and test support are left out."""
    found = []
    for root in roots:
        for path in sorted((ROOT / root).rglob("*")):
            rel = path.relative_to(ROOT).as_posix()
            if path.suffix not in (".cpp", ".h") or "/tests/" in rel or rel.startswith(
                    "platform/testing/") or (skip and re.search(skip, rel)):
                continue
            lines = path.read_text().split("\n")
            for i, line in enumerate(lines):
                if re.search(pattern, line) and not line.lstrip().startswith(("//", "#include")):
                    j = i - 1
                    while j >= 0 and lines[j].lstrip().startswith("//"):
                        j -= 1
                    note = " ".join(l.strip().lstrip("/").strip() for l in lines[j + 1:i])
                    found.append((f"{rel}:{i + 1}", line.strip(), note))
    return found


def survey():
    """Where the code's shape stands: class widths, long widget functions, signal-blocked
    updates, the ways input reaches tools, and the places that turn the event loop while a call
    waits."""
    print("== public member functions (central classes, then every other class above the mark)")
    for table in (size_table(), wide_table()):
        for row in table.split("\n")[2:]:
            cells = [c.strip(" `") for c in row.strip("|").split("|")]
            print(f"  {cells[0]:28} {cells[2]:>4}  {cells[1]}")
    rows = long_widget_functions()
    print(f"== widget functions over 60 lines: {len(rows)} (lines, share building controls)")
    for lines, share, place, name in rows:
        print(f"  {lines:4} {share:3}%  {place}  {name}")
    blocked = grep(r"QSignalBlocker\b|blockSignals\(", ["src"])
    blocked = [b for b in blocked if "/ui/" in b[0]]
    print(f"== signal-blocked updates in src/**/ui: {len(blocked)}")
    for place, line, note in blocked:
        print(f"  {place}  {line}")
    logics = [g for g in grep(r"\binput\(const ToolInput &", ["src/tools"])
              if g[0].split(":")[0].endswith(".h") and "override" in g[1]]
    filters = grep(r"installEventFilter\(|bool eventFilter\(|void (mouse\w+|wheel|key\w+)Event\(",
                   ["src/tools"])
    print("== input into tools: one function, ToolLogic::input(const ToolInput &), delivered by "
          "the panel's ToolInputHook")
    print(f"  logics taking it: {len(logics)}")
    print(f"  event filters or event handlers in tool code: {len(filters)}")
    for place, line, note in filters:
        print(f"    {place}  {line}")
    pumps = grep(r"processEvents\(|\bQEventLoop\s+\w+|\bloop\.exec\(|"
                 r"showWhileGuiThreadWorks\(|runOnWorkerAndWait\(|QtHelpers::runInBackground\(",
                 ["src", "platform"], skip=r"^platform/gl/tools/")
    # The helpers' own declarations and definitions are not sites.
    pumps = [p for p in pumps if not re.match(r"(void|template)\b", p[1])]
    kinds = {}
    for _, line, _ in pumps:
        kind = re.search(r"processEvents|QEventLoop|loop\.exec|showWhileGuiThreadWorks|"
                         r"runOnWorkerAndWait|runInBackground", line).group(0)
        kinds[kind] = kinds.get(kind, 0) + 1
    print(f"== event-pumping sites: {len(pumps)} ("
          + ", ".join(f"{kind} {count}" for kind, count in sorted(kinds.items())) + ")")
    for place, line, note in pumps:
        print(f"  {place}  {line}")
        if note:
            print(f"      {note[:150]}")
    return 0


def main():
    if "--survey" in sys.argv[1:]:
        return survey()
    old = DOC.read_text()
    new = regenerate(old)
    if "--check" in sys.argv[1:]:
        if new != old:
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True), "docs/architecture.md",
                "docs/architecture.md (generated)"))
            print("docs/architecture.md is stale: run scripts/architecture-doc.py")
            return 1
        return 0
    if new != old:
        DOC.write_text(new)
    return 0


if __name__ == "__main__":
    sys.exit(main())
