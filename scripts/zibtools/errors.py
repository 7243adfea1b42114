"""The errors every command reports in one line, and the exit statuses they end with."""

from enum import IntEnum


class UsageError(Exception):
    """The command line is wrong: said in one line, with the usage line under it."""


class SetupError(Exception):
    """Something the run needs could not be made: a build, an install, a root, a fixture."""


class Exit(IntEnum):
    """Each command documents which of these it ends with. A failed check is 101 where the
    command stands in for a check program under CTest (check-zib, check-host), and 1 where it
    measures or checks the project itself (check-mutants, check-recipe, check-release, bench)."""

    PASSED = 0
    FAILED = 1
    USAGE = 2
    SETUP = 3
    CHECK_FAILED = 101


def os_error_line(program, error):
    """The one line that ends a script on an error of the system: what failed, and on what."""
    what = error.strerror or str(error)
    named = [str(name) for name in (error.filename, error.filename2) if name is not None]
    return f"{program}: {what}" + (f" ({', '.join(named)})" if named else "")
