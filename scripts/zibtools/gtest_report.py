"""The test reports the commands read: GoogleTest's JSON report (--gtest_output=json:FILE), and
the JUnit report CTest writes (--output-junit), which test-all counts with
`python3 -m zibtools.gtest_report --ctest-counts FILE` (scripts/ on PYTHONPATH)."""

import json
import sys
import xml.etree.ElementTree as tree
from dataclasses import dataclass


def failed_tests(report):
    """The names of the tests GoogleTest's JSON report shows failed."""
    failed = []
    for suite in json.loads(report.read_text(errors="replace")).get("testsuites", []):
        failed += [case["name"] for case in suite.get("testsuite", []) if case.get("failures")]
    return failed


@dataclass
class Counts:
    ran: int = 0
    passed: int = 0
    failed: int = 0
    skipped: int = 0


def ctest_counts(report):
    """The counts of CTest's JUnit report. CTest marks a test it could not run (a missing
    executable, a missing required file) "notrun", as it marks a skipped one: only its own skip
    messages make a skip, the rest are failures, as its console counts them. No report: CTest
    failed before it ran anything."""
    counts = Counts()
    try:
        cases = list(tree.parse(report).getroot().iter("testcase"))
    except (OSError, tree.ParseError):
        cases = []
    for case in cases:
        counts.ran += 1
        status = case.get("status")
        skip = case.find("skipped")
        reason = skip.get("message", "") if skip is not None else ""
        if status == "run":
            counts.passed += 1
        elif status == "disabled" or (status == "notrun" and reason.startswith("SKIP_")):
            counts.skipped += 1
        else:
            counts.failed += 1
    return counts


if __name__ == "__main__" and sys.argv[1:2] == ["--ctest-counts"] and len(sys.argv) == 3:
    found = ctest_counts(sys.argv[2])
    print(found.ran, found.passed, found.failed, found.skipped)
