#!/usr/bin/env python3
"""The quick test runner against a program whose cases pass, fail, crash and skip.

Usage: quick_tests_test.py RUNNER_PROBE QUICK_TESTS_PY
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

PROBE = sys.argv[1] if len(sys.argv) > 1 else ""
RUNNER = sys.argv[2] if len(sys.argv) > 2 else ""


def listing(cases, folder):
    """ctest's --show-only=json-v1 listing of the probe's cases, as gtest_discover_tests makes them."""
    return {"tests": [{
        "name": case,
        "command": [PROBE, f"--gtest_filter={case}", "--gtest_also_run_disabled_tests"],
        "properties": [
            {"name": "SKIP_REGULAR_EXPRESSION", "value": ["\\[  SKIPPED \\]"]},
            {"name": "LABELS", "value": ["unit"]},
            {"name": "TIMEOUT", "value": 60.0},
            {"name": "WORKING_DIRECTORY", "value": folder},
        ]} for case in cases]}


def run(cases):
    with tempfile.TemporaryDirectory() as folder:
        listed = pathlib.Path(folder) / "listing.json"
        listed.write_text(json.dumps(listing(cases, folder)))
        done = subprocess.run([sys.executable, RUNNER, "--listing", str(listed), "--logs",
                               str(pathlib.Path(folder) / "logs"), "--jobs", "2"],
                              capture_output=True, text=True, timeout=120, check=False)
        logs = sorted(p.name for p in (pathlib.Path(folder) / "logs" / "cases").glob("*.log"))
        return done.returncode, done.stdout, logs


class QuickTests(unittest.TestCase):
    def test_passing_and_skipped_cases_pass(self):
        status, out, _ = run(["Probe.Passes", "Probe.Skips", "Probe.PassesAfterACrash"])
        self.assertEqual(status, 0, out)
        self.assertIn("1 skipped", out)
        self.assertTrue(out.rstrip().splitlines()[-2].startswith(
            "100% tests passed, 0 tests failed out of 3"), out)

    def test_each_failure_is_named_with_its_log_and_fails_the_run(self):
        cases = ["Probe.Passes", "Probe.Fails", "Probe.Crashes", "Probe.PassesAfterACrash",
                 "Probe.Skips", "Params/ProbeParam.FailsOnZero/0",
                 "Params/ProbeParam.FailsOnZero/1", "ExitProbe.PassesBeforeTheProcessFails"]
        status, out, logs = run(cases)
        self.assertEqual(status, 1, out)
        self.assertIn("---- FAILED Probe.Fails ", out)
        self.assertIn("a deliberate failure", out)
        self.assertIn("---- FAILED Probe.Crashes ", out)
        self.assertIn("the case did not finish: signal 6", out)
        self.assertIn("---- FAILED Params/ProbeParam.FailsOnZero/0 ", out)
        self.assertIn("a deliberate failure of zero", out)
        self.assertNotIn("FAILED Params/ProbeParam.FailsOnZero/1", out)
        self.assertIn("ExitProbe (the process: exit status 3)", out)
        # The case after the crash ran in a process of its own and passed.
        self.assertNotIn("FAILED Probe.PassesAfterACrash", out)
        self.assertIn("runner_probe_Probe.retry1.log", logs)
        failed = [line for line in out.splitlines() if "tests failed out of" in line]
        self.assertEqual(len(failed), 1, out)
        self.assertTrue(failed[0].endswith("% tests passed, 4 tests failed out of 9"), out)

    def test_a_case_the_program_does_not_have_fails(self):
        status, out, _ = run(["Probe.Passes", "Probe.NoSuchCase"])
        self.assertEqual(status, 1, out)
        self.assertIn("---- FAILED Probe.NoSuchCase ", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
