#!/usr/bin/python3
"""Checks that every package a lock file pins runs on the given Node.js.

A fresh Debian 12 machine gets Node.js 18 from Debian; a package whose
`engines.node` wants a newer one installs with a mere warning and then fails
when it runs. This reads the `engines.node` range of every package in an npm
lock file (lockfileVersion 2 or 3) and judges it against the version.

Understood ranges: comparators (>=, >, <=, <, =, or a bare version, with one to
three numbers and an optional x or *), caret and tilde ranges, hyphen ranges,
comparators joined by spaces (all must hold) and alternatives joined by ||.
A range it cannot read is a fault too.

usage: check_node_engines.py <package-lock.json> <node version>
"""

import json
import re
import sys

VERSION = re.compile(r"^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$")


def parse_version(text):
    """The version as (major, minor, patch) and how many numbers were given; None if unreadable."""
    m = VERSION.match(text)
    if not m:
        return None
    parts = []
    for p in m.groups():
        if p is None or p in "xX*":
            break
        parts.append(int(p))
    given = len(parts)
    return tuple(parts + [0] * (3 - given)), given


def bump(version, given):
    """The first version above every version that matches a partial one ("18" -> 19.0.0)."""
    major, minor, _ = version
    if given <= 1:
        return (major + 1, 0, 0)
    return (major, minor + 1, 0)


def comparator_holds(comp, v):
    m = re.match(r"^(>=|<=|>|<|=|\^|~)?(.+)$", comp)
    if not m:
        raise ValueError(comp)
    op, rest = m.group(1) or "=", m.group(2)
    parsed = parse_version(rest)
    if parsed is None:
        raise ValueError(comp)
    want, given = parsed
    if given == 0:
        return True  # "*" or "x"
    if op == ">=":
        return v >= want
    if op == ">":
        return v >= bump(want, given) if given < 3 else v > want
    if op == "<":
        return v < want
    if op == "<=":
        return v < bump(want, given) if given < 3 else v <= want
    if op == "=":
        return want <= v < bump(want, given) if given < 3 else v == want
    if op == "^":
        if want[0] > 0 or given == 1:
            upper = (want[0] + 1, 0, 0)
        elif want[1] > 0 or given == 2:
            upper = (0, want[1] + 1, 0)
        else:
            upper = (0, 0, want[2] + 1)
        return want <= v < upper
    # "~": the same minor when one is given, else the same major.
    upper = (want[0] + 1, 0, 0) if given == 1 else (want[0], want[1] + 1, 0)
    return want <= v < upper


def range_holds(text, v):
    for alternative in text.split("||"):
        alternative = alternative.strip()
        hyphen = re.match(r"^(\S+)\s+-\s+(\S+)$", alternative)
        if hyphen:
            comps = [">=" + hyphen.group(1), "<=" + hyphen.group(2)]
        else:
            # ">= 18" is one comparator written with a space.
            comps = re.sub(r"(>=|<=|>|<|=|\^|~)\s+", r"\1", alternative).split()
        if all(comparator_holds(c, v) for c in comps or ["*"]):
            return True
    return False


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    lock_path, node_text = argv[1], argv[2]
    parsed = parse_version(node_text)
    if parsed is None or parsed[1] != 3:
        print(f"not a full Node.js version: {node_text}", file=sys.stderr)
        return 2
    node = parsed[0]
    with open(lock_path, encoding="utf-8") as f:
        lock = json.load(f)
    packages = lock.get("packages")
    if not isinstance(packages, dict):
        print(f"{lock_path}: no \"packages\" table (lockfileVersion 2 or 3 is needed)")
        return 1
    faults = 0
    for path, meta in sorted(packages.items()):
        if not path:
            continue  # the project itself
        engines = meta.get("engines") or {}
        wanted = engines.get("node") if isinstance(engines, dict) else None
        if wanted is None:
            continue
        name = path.rsplit("node_modules/", 1)[-1]
        try:
            ok = range_holds(wanted, node)
        except ValueError:
            print(f"{name} {meta.get('version', '?')}: cannot read its Node.js range \"{wanted}\"")
            faults += 1
            continue
        if not ok:
            print(f"{name} {meta.get('version', '?')} needs Node.js {wanted}; Debian 12 has {node_text}")
            faults += 1
    if faults == 0:
        print(f"node engines: every package of {lock_path} runs on Node.js {node_text}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
