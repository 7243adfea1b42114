"""A check's verdict, printed as the commands print it."""

from enum import StrEnum


class Verdict(StrEnum):
    PASSED = "PASSED"
    FAILED = "FAILED"
    SKIPPED = "SKIPPED"


def counts(verdicts):
    """`N passed, N failed, N skipped`, as every command's summary line starts."""
    return ", ".join(
        f"{list(verdicts).count(verdict)} {verdict.value.lower()}" for verdict in Verdict
    )
