#!/usr/bin/env python3
"""Counts the cases one CTest run ran, from the results its test programs wrote.

Usage: test_counts.py <results-dir> <ctest-log>

A test program writes its cases' results to <results-dir>/<program>.<shard>.json
(GoogleTest's JSON output). A CTest test that wrote no results (a fuzz target,
or a program that died mid-run) counts as one case, passed or failed as CTest
saw it; for a program that died, the case it was running is named from its
output in the log.

Prints "passed N", "failed N", "skipped N", one "FAILED <name>" line per
failed case and, for each, a few "DETAIL <line>" lines of what it reported
(the first lines of its failures, or the end of a dead program's output).
"""
import json
import os
import re
import sys


def main():
    results_dir, log_path = sys.argv[1], sys.argv[2]
    passed = failed = skipped = 0
    failures = []
    details = []
    seen_programs = set()

    for name in sorted(os.listdir(results_dir)) if os.path.isdir(results_dir) else []:
        if not name.endswith(".json"):
            continue
        program = name.rsplit(".", 2)[0]
        try:
            with open(os.path.join(results_dir, name), encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        seen_programs.add(name[: -len(".json")])
        for suite in data.get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("status") == "NOTRUN":
                    continue
                full = f"{suite.get('name')}.{case.get('name')}"
                if case.get("result") == "SKIPPED":
                    skipped += 1
                elif case.get("failures"):
                    failed += 1
                    failures.append(f"{program}: {full}")
                    details.append((f"{program}: {full}", failure_lines(case["failures"])))
                else:
                    passed += 1

    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError:
        log = ""

    # CTest's verdict on each test, for those that left no results behind.
    verdicts = re.findall(
        r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\**\s*(Passed|Failed|Not Run|Timeout|Exception|\*\*\*\w+|\w+)",
        log, re.M)
    for test, verdict in verdicts:
        program, _, shard = test.partition("/")
        key = f"{program}.{shard or 0}"
        if key in seen_programs:
            continue
        if verdict == "Passed":
            passed += 1
            continue
        failed += 1
        running = last_unfinished_case(log, test)
        name = f"{test}: {running}" if running else f"{test} ({verdict.strip('*').lower()})"
        failures.append(name)
        details.append((name, telling_lines(output_of(log, test))))

    print(f"passed {passed}")
    print(f"failed {failed}")
    print(f"skipped {skipped}")
    for f in failures:
        print(f"FAILED {f}")
    for name, lines in details:
        print(f"DETAIL {name}")
        for line in lines:
            print(f"DETAIL   {line}")


# A CI log is often shown only by its ends: what each failure said is kept short.
MAX_DETAIL_LINES = 12


def from_checkout(line):
    """A suite's test files are compiled through a unit in the build tree that
    reaches them by ../ paths; their places are named from the checkout."""
    return re.sub(r"\S*/unity/(?:\.\./)+", "", line)


def failure_lines(failures):
    """The first lines of a case's failures (GoogleTest's JSON), at most two of them."""
    lines = []
    for f in failures[:2]:
        text = from_checkout(str(f.get("failure", "")))
        lines.extend(text.splitlines()[:MAX_DETAIL_LINES // 2])
    if len(failures) > 2:
        lines.append(f"... and {len(failures) - 2} more failures")
    return lines


def telling_lines(output):
    """A sanitizer's report from its first line, or else the end of the output."""
    chosen = output[-MAX_DETAIL_LINES:]
    for i, line in enumerate(output):
        if re.search(r"==\d+==ERROR: |WARNING: ThreadSanitizer|runtime error: |Failure$", line):
            chosen = output[i:i + MAX_DETAIL_LINES]
            break
    return [from_checkout(line) for line in chosen]


def output_of(log, test):
    """What a test printed, as --output-on-failure put it just after its line."""
    marker = re.search(r"^\s*\d+/\d+ Test\s+#\d+: " + re.escape(test) + r" ", log, re.M)
    if not marker:
        return []
    tail = log[marker.end():]
    nxt = re.search(r"^\s*\d+/\d+ Test\s+#\d+: |^\s*Start\s+\d+: ", tail, re.M)
    lines = (tail[: nxt.start()] if nxt else tail).splitlines()[1:]
    return [line for line in lines if line.strip()]


def last_unfinished_case(log, test):
    """The case a program was in when it died, from its output in the log."""
    running = None
    for line in output_of(log, test):
        m = re.match(r"\[ RUN      \] (\S+)", line)
        if m:
            running = m.group(1)
        elif re.match(r"\[ {7}OK \]|\[  FAILED  \]|\[  SKIPPED \]", line):
            running = None
    return running


if __name__ == "__main__":
    main()
