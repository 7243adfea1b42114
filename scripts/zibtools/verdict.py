"""A check's verdict, printed as the commands print it."""

from enum import StrEnum


class Verdict(StrEnum):
    PASSED = "PASSED"
    FAILED = "FAILED"
    SKIPPED = "SKIPPED"


class MutantVerdict(StrEnum):
    """What the layers made of a planted mutant, as check-mutants's table shows it."""

    CAUGHT = "caught"  # a fault, failed by the layer named for it
    SURVIVED = "SURVIVED"  # a fault that layer passed: against the catalogue
    PASSED = "passed"  # a harmless variation or a correct zib, passed where it must be
    REFUSED = "refused by"  # one failed where it must pass: against the catalogue
    NOT_RUN = "not run"  # the layer that decides was left out

    @property
    def counts_against(self):
        return self in (MutantVerdict.SURVIVED, MutantVerdict.REFUSED)


def counts(verdicts):
    """`N passed, N failed, N skipped`, as every command's summary line starts."""
    return ", ".join(
        f"{list(verdicts).count(verdict)} {verdict.value.lower()}" for verdict in Verdict
    )
