#!/usr/bin/env python3
"""Prints what each failed case of a node --test run (TAP) said, briefly.

Usage: tap_failures.py <tap-log> <prefix>

For every "not ok" case that is not a whole file, prints "<prefix><name>"
and the first lines of its diagnostic block (the error, expected and actual
values, the first frames of the stack).
"""
import re
import sys

MAX_LINES = 14
SKIP = re.compile(r"^\s*(duration_ms|type|failureType|code|location|exitCode|signal):")


def main():
    path, prefix = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)not ok \d+ - (.*)$", lines[i])
        i += 1
        if not m or m.group(2).endswith(".mjs"):
            continue
        print(f"{prefix}{m.group(2)}")
        shown = 0
        indent = len(m.group(1))
        while i < len(lines):
            line = lines[i]
            stripped = line.strip()
            if stripped == "..." and len(line) - len(line.lstrip()) <= indent + 2:
                break
            if re.match(r"^\s*(not )?ok \d+ - ", line):
                break
            i += 1
            if stripped in ("", "---") or SKIP.match(line):
                continue
            if shown < MAX_LINES:
                print("    " + stripped)
                shown += 1


if __name__ == "__main__":
    main()
