#!/usr/bin/env python3
"""Checks that the test command's failure reports name each failure and keep
what it said: test_counts.py over GoogleTest results and a CTest log,
tap_failures.py over a node --test log."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, script), *args],
                          check=True, capture_output=True, text=True).stdout.splitlines()


class Counts(unittest.TestCase):
    def test_failed_cases_and_dead_programs_are_named_with_their_words(self):
        with tempfile.TemporaryDirectory() as d:
            results = os.path.join(d, "results")
            os.mkdir(results)
            case = {"name": "Refused", "status": "RUN", "result": "COMPLETED",
                    "failures": [{"failure": "/b/release/app/unity/../../../../app/tests/x_test.cpp:12\nExpected equality of these values:\n  errors\n    Which is: 4"}]}
            with open(os.path.join(results, "app_tests.2.json"), "w") as f:
                json.dump({"testsuites": [{"name": "Send", "testsuite": [
                    {"name": "Fine", "status": "RUN", "result": "COMPLETED"}, case]}]}, f)
            log = os.path.join(d, "log")
            with open(log, "w") as f:
                f.write("  1/2 Test  #1: app_tests/2 ....***Failed  3.0 sec\n"
                        "  2/2 Test  #2: core_tests/0 ...***Failed  1.0 sec\n"
                        "[ RUN      ] Base64.Vectors\nnoise before\n"
                        "==7==ERROR: AddressSanitizer: heap-buffer-overflow\n"
                        "    #0 decode core/unity/../../../../core/tests/base64_test.cpp:9\n"
                        "      Start  3: other\n")
            out = run("test_counts.py", results, log)
        self.assertIn("passed 1", out)
        self.assertIn("failed 2", out)
        self.assertIn("FAILED app_tests: Send.Refused", out)
        self.assertIn("FAILED core_tests/0: Base64.Vectors", out)
        # Named from the checkout, not by the build tree's way to the file.
        self.assertIn("DETAIL   app/tests/x_test.cpp:12", out)
        self.assertIn("DETAIL       Which is: 4", out)
        # A sanitizer's report from its first line, not the output before it.
        dead = out[out.index("DETAIL core_tests/0: Base64.Vectors") + 1:]
        self.assertEqual(dead[0], "DETAIL   ==7==ERROR: AddressSanitizer: heap-buffer-overflow")
        self.assertNotIn("DETAIL   noise before", out)
        self.assertEqual(dead[1], "DETAIL       #0 decode core/tests/base64_test.cpp:9")


class Tap(unittest.TestCase):
    def test_each_failed_case_with_its_error_and_no_passing_one(self):
        tap = """TAP version 13
# Subtest: fine
ok 1 - fine
  ---
  duration_ms: 1.2
  ...
# Subtest: counts
not ok 2 - counts
  ---
  duration_ms: 3.4
  failureType: 'testCodeFailure'
  error: |-
    Expected values to be strictly equal:

    3 !== 2
  expected: 2
  actual: 3
  ...
not ok 3 - /work/ui/tests/host.test.mjs
  ---
  error: 'test failed'
  ...
"""
        with tempfile.NamedTemporaryFile("w", suffix=".tap", delete=False) as f:
            f.write(tap)
        try:
            out = run("tap_failures.py", f.name, "ui: ")
        finally:
            os.unlink(f.name)
        self.assertEqual(out[0], "ui: counts")
        self.assertIn("    3 !== 2", out)
        self.assertIn("    actual: 3", out)
        self.assertFalse(any("duration_ms" in line or "fine" in line or "host.test.mjs" in line for line in out))


if __name__ == "__main__":
    unittest.main()
