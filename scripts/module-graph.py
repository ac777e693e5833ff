#!/usr/bin/env python3
"""Prints the dependency graph of the application's areas under src/, read from the
`#include "<area>/..."` lines, and any cycle in it.

    scripts/module-graph.py [COMMIT]    # default: the working tree

An area is a folder of src/ holding sources (src/tools/framework is one, src/tools is not); its
widget tier src/<area>/ui/ is shown as <area>/ui.
"""
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

SOURCE = re.compile(r"\.(h|hpp|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def files(commit):
    if commit:
        names = subprocess.run(["git", "ls-tree", "-r", "--name-only", commit, "src"],
                               capture_output=True, text=True, check=True).stdout.split()
        read = lambda n: subprocess.run(["git", "show", f"{commit}:{n}"], capture_output=True,
                                        text=True).stdout
    else:
        names = [str(p) for p in Path("src").rglob("*") if p.is_file()]
        read = lambda n: Path(n).read_text(errors="replace")
    return [(n, read) for n in sorted(names) if SOURCE.search(n)]


def main():
    commit = sys.argv[1] if len(sys.argv) > 1 else None
    sources = files(commit)
    tiers = sorted({str(Path(n).parent.relative_to("src")) for n, _ in sources}, key=len,
                   reverse=True)

    def tier_of(path):
        for t in tiers:
            if path == t or path.startswith(t + "/"):
                return t
        return None

    edges = defaultdict(set)
    for name, read in sources:
        own = tier_of(str(Path(name).parent.relative_to("src")))
        edges[own]
        for target in INCLUDE.findall(read(name)):
            other = tier_of(str(Path(target).parent))
            if other and other != own:
                edges[own].add(other)

    for tier in sorted(edges, key=lambda t: (t.endswith("/ui"), t)):
        print(f"{tier} -> {' '.join(sorted(edges[tier])) or '(none)'}")

    # Tarjan's strongly connected components: every one with more than one tier is a cycle.
    index, low, stack, on, cycles, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in list(edges):
        if v not in index:
            visit(v)
    print("cycles: " + ("; ".join(" <-> ".join(c) for c in cycles) if cycles else "none"))
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
