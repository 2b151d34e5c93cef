#!/usr/bin/python3
"""Checks the link graph of a configured build tree against the module order.

Reads the tree's sorvane-targets.txt (each target of ours with its module and
role, written at configuration) and the link graph CMake draws with
--graphviz, then checks:
  - a target of one module reaches (directly or through other targets) only
    targets of its own module or of a module below it: core < ble < sim and
    platform (beside each other, neither reaches the other) < app;
    the test-support libraries of testing/ count as the modules they reach;
  - no program people run reaches a test-only library or a test;
  - every target of ours has a known module and a role.
Prints each fault with the path that shows it and exits non-zero when there is one.

usage: check_modules.py <sorvane-targets.txt> <graph.dot>
"""

import collections
import re
import sys

# The module order of ARCHITECTURE.md. Modules of one rank sit beside each
# other. testing/ has no rank of its own; bench/ and fuzz/ sit on top.
RANK = {"core": 0, "ble": 1, "sim": 2, "bluez": 2, "platform": 2, "app": 3, "bench": 4, "fuzz": 4}
TRANSPARENT = {"testing"}
ROLES = {"library", "test-library", "test", "program", "tool", "bench", "fuzz"}
TEST_ONLY = {"test-library", "test"}


def read_targets(path):
    targets = {}
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if len(parts) != 4:
            continue
        name, module, kind, role = parts
        if kind == "UTILITY":
            continue
        targets[name] = (module, role)
    return targets


def read_edges(path, targets):
    labels = {}
    edges = collections.defaultdict(set)
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    for line in open(path, encoding="utf-8"):
        m = node.match(line)
        if m:
            labels[m.group(1)] = m.group(2)
            continue
        m = edge.match(line)
        if m:
            a, b = labels.get(m.group(1)), labels.get(m.group(2))
            if a in targets and b in targets:
                edges[a].add(b)
    return edges


def paths_from(start, edges):
    """Every target reachable from start, with the path that reaches it first."""
    seen = {start: [start]}
    queue = collections.deque([start])
    while queue:
        t = queue.popleft()
        for n in sorted(edges.get(t, ())):
            if n not in seen:
                seen[n] = seen[t] + [n]
                queue.append(n)
    del seen[start]
    return seen


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    targets = read_targets(argv[1])
    edges = read_edges(argv[2], targets)
    faults = []
    for name, (module, role) in sorted(targets.items()):
        if module not in RANK and module not in TRANSPARENT:
            faults.append(f"{name}: module {module!r} is not in the module order of scripts/check_modules.py")
        if role not in ROLES:
            faults.append(f"{name} ({module}): no role; declare it with sorvane_library, sorvane_test_library, "
                          "sorvane_test or sorvane_program, or give it one with sorvane_role")
    links = sum(len(v) for v in edges.values())
    for name, (module, role) in sorted(targets.items()):
        if module not in RANK:
            continue
        for other, path in paths_from(name, edges).items():
            other_module, other_role = targets[other]
            shown = " -> ".join(path)
            if other_module not in TRANSPARENT and other_module != module and \
                    not RANK.get(other_module, 99) < RANK[module]:
                faults.append(f"{name} ({module}) reaches {other} ({other_module}), not below it: {shown}")
            if role == "program" and other_role in TEST_ONLY:
                faults.append(f"program {name} links test-only {other}: {shown}")
    for f in faults:
        print("FAIL " + f)
    print(f"modules: {len(targets)} targets, {links} links between them, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
