"""GoogleTest's JSON report (--gtest_output=json:FILE), read for what the commands want of it."""

import json


def failed_tests(report):
    """The names of the tests the report shows failed."""
    failed = []
    for suite in json.loads(report.read_text(errors="replace")).get("testsuites", []):
        failed += [case["name"] for case in suite.get("testsuite", []) if case.get("failures")]
    return failed
