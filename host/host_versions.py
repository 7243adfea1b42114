"""The agent host's published versions: where each is installed, and everything that differs
between them in how the host is started, configured, driven and read.

check-host asks this module for a Host and then never looks at a version number itself: a
difference between versions that check-host must know of becomes a member of Host, measured from
outside (the host's own --help, what it sends the model, what it logs), never read from its code.
"""

import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from zibtools.errors import SetupError

PACKAGE = "@anthropic-ai/claude-code"
ROOT = Path(__file__).resolve().parent.parent
PINNED_SOURCE = ROOT / "host"
# Lockfiles committed for versions other than the pinned one that the full test command runs, so
# that a fresh clone installs exactly what was measured.
LOCKED_SOURCES = ROOT / "host" / "versions"
PINNED_INSTALL = ROOT / "build" / "host"
VERSION_INSTALLS = ROOT / "build" / "hosts"
EXACT_VERSION = re.compile(r"\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?")


# --- Which version --------------------------------------------------------------------------


def pinned_version():
    package = json.loads((PINNED_SOURCE / "package.json").read_text())
    return package["dependencies"][PACKAGE]


def is_version_word(word):
    """An exact published version, or `latest`: what --host-version takes."""
    return word == "latest" or EXACT_VERSION.fullmatch(word) is not None


def resolve(word):
    """The exact version that `word` names; `latest` asks the registry."""
    if word != "latest":
        return word
    cache = VERSION_INSTALLS / ".resolve-cache"
    try:
        result = run_npm(
            "asking the registry for the latest version",
            ["view", f"{PACKAGE}@latest", "version"],
            VERSION_INSTALLS,
            cache,
        )
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    version = result.stdout.strip()
    if not EXACT_VERSION.fullmatch(version):
        raise SetupError(f"the registry named no latest version of {PACKAGE}: {version!r}")
    return version


# --- Installing -----------------------------------------------------------------------------


def run_npm(description, arguments, folder, cache):
    """npm with a cache of its own (its logs go there too) and none of the user's scripts."""
    folder.mkdir(parents=True, exist_ok=True)
    environment = dict(
        os.environ,
        npm_config_cache=str(cache),
        npm_config_update_notifier="false",
        npm_config_fund="false",
        npm_config_audit="false",
    )
    result = subprocess.run(
        ["npm", *arguments],
        cwd=folder,
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
    )
    if result.returncode != 0:
        if "ETARGET" in result.stderr or "E404" in result.stderr:
            raise SetupError(
                f"{description}: npm has no such version of {PACKAGE} (`npm view "
                f"{PACKAGE} versions --json` lists them)"
            )
        sys.stderr.write(result.stdout + result.stderr)
        raise SetupError(f"{description} failed (npm exit status {result.returncode})")
    return result


def folder_size(folder):
    return sum(path.lstat().st_size for path in folder.rglob("*") if path.is_file())


def install(version):
    """The installed host of that exact version, installed first if it is not yet: the pinned
    version from its committed lockfile into build/host, any other into build/hosts/VERSION.
    Install scripts never run (a native build's program comes as a package of its own); npm
    checks every package against its integrity hash."""
    if version == pinned_version():
        host = Host(version, PINNED_INSTALL, install_pinned())
    else:
        host = Host(version, VERSION_INSTALLS / version, install_other(version))
    host.options  # read now, so that a host that cannot even list them fails the set-up
    return host


def install_pinned():
    """npm ci from host/package-lock.json, redone only when the lockfile changes; the cache is
    kept so that a change of the lockfile fetches only what changed."""
    lock = (PINNED_SOURCE / "package-lock.json").read_bytes()
    stamp = PINNED_INSTALL / ".installed-from"
    wanted = hashlib.sha256(lock).hexdigest()
    if stamp.exists() and stamp.read_text() == wanted and installed_package(PINNED_INSTALL):
        return None
    started = time.monotonic()
    PINNED_INSTALL.mkdir(parents=True, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copyfile(PINNED_SOURCE / name, PINNED_INSTALL / name)
    install_whole(
        PINNED_INSTALL,
        pinned_version(),
        lambda: run_npm(
            "npm ci", ["ci", "--ignore-scripts"], PINNED_INSTALL, PINNED_INSTALL / "npm-cache"
        ),
    )
    stamp.write_text(wanted)
    return Installed(time.monotonic() - started, folder_size(PINNED_INSTALL))


def install_other(version):
    """A folder of its own per version, installed from its lockfile in host/versions/ when one is
    committed (npm ci), else as the registry lists that exact version (npm install). A version never changes once published, so a finished install is never redone and
    needs no registry; its npm cache goes once it is done."""
    folder = VERSION_INSTALLS / version
    stamp = folder / ".installed"
    if stamp.exists() and installed_package(folder):
        return None
    started = time.monotonic()
    shutil.rmtree(folder, ignore_errors=True)  # what a broken-off install left
    folder.mkdir(parents=True)
    cache = folder / "npm-cache"
    locked = LOCKED_SOURCES / version
    try:
        install_whole(folder, version, lambda: install_into(folder, version, locked, cache))
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)  # nothing half made is taken for an install
        raise
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    installed = Installed(time.monotonic() - started, folder_size(folder))
    stamp.write_text(
        json.dumps({"seconds": round(installed.seconds, 1), "bytes": installed.bytes}) + "\n"
    )
    return installed


def install_into(folder, version, locked, cache):
    if (locked / "package-lock.json").exists():
        for name in ("package.json", "package-lock.json"):
            shutil.copyfile(locked / name, folder / name)
        run_npm(f"installing Claude Code {version}", ["ci", "--ignore-scripts"], folder, cache)
    else:
        package = {
            "name": "zib-auto-pick-host-check",
            "private": True,
            "dependencies": {PACKAGE: version},
        }
        (folder / "package.json").write_text(json.dumps(package, indent=2) + "\n")
        run_npm(
            f"installing Claude Code {version}",
            ["install", "--ignore-scripts", "--save-exact", f"{PACKAGE}@{version}"],
            folder,
            cache,
        )


class Installed:
    """What one install cost."""

    def __init__(self, seconds, size):
        self.seconds, self.bytes = seconds, size

    def __str__(self):
        return f"{self.seconds:.1f} s, {self.bytes / 2**20:.0f} MiB"


def installed_package(folder):
    path = folder / "node_modules" / PACKAGE / "package.json"
    return json.loads(path.read_text()) if path.exists() else None


def install_whole(folder, version, install_step):
    """Runs `install_step` (an npm install into `folder`) until the host's program is there, at
    most twice. npm exits 0 when it could not fetch an optional package, and the native build's
    program comes in one, the package for this platform: a connection reset (ECONNRESET) while
    npm fetched it leaves an install without it, which a second install mends."""
    install_step()
    missing = missing_program(folder, version)
    if missing is None:
        return
    print(f"check-host: npm left out {missing}; installing once more", file=sys.stderr)
    install_step()
    missing = missing_program(folder, version)
    if missing is not None:
        raise SetupError(
            f"npm left out {missing}, twice, though it exited 0 (npm skips an "
            "optional package it could not fetch, as after ECONNRESET): run again "
            "when the registry answers"
        )


def missing_program(folder, version):
    """What the install lacks of the host's program (None when it is there), said for a person."""
    package = installed_package(folder)
    if package is None or package.get("version") != version:
        found = package.get("version") if package else "nothing"
        raise SetupError(f"npm installed {found} where Claude Code {version} should be")
    host = Host(version, folder)
    program = Path(host.program()[-1])
    if program.exists():
        return None
    if host.build == "native":
        return (
            f"the host's package for this platform, {PACKAGE.split('/')[0]}/"
            f"{program.parent.name} (no {program.relative_to(folder)})"
        )
    return f"the host's program ({program.relative_to(folder)})"


# --- One installed version, and how to drive it ----------------------------------------------


class Host:
    """An installed version of the host: how to start it, configure a home for it, and read what
    it sends and logs."""

    def __init__(self, version, folder, installed=None):
        self.version, self.folder, self.installed = version, folder, installed
        package = installed_package(folder) or {}
        entry = (package.get("bin") or {}).get("claude", "")
        # The JavaScript build is a script for node; the native build's bin is a stub that an
        # install script would replace, and its program is in a package for the platform.
        self.build = "JavaScript" if entry.endswith((".js", ".mjs")) else "native"
        self._entry = folder / "node_modules" / PACKAGE / entry
        self._options = None

    def program(self):
        if self.build == "JavaScript":
            node = shutil.which("node") or "node"
            return [node, str(self._entry)]
        machine = {"x86_64": "x64", "amd64": "x64", "aarch64": "arm64", "arm64": "arm64"}.get(
            platform.machine().lower(), platform.machine()
        )
        return [str(self.folder / "node_modules" / f"{PACKAGE}-linux-{machine}" / "claude")]

    def describe(self):
        return f"Claude Code {self.version} ({self.build} build)"

    @property
    def options(self):
        """The options the host's own --help lists, read once per install and kept beside it."""
        if self._options is None:
            record = self.folder / ".host-options.json"
            if not record.exists():
                record.write_text(json.dumps(self._read_options()) + "\n")
            self._options = json.loads(record.read_text())
        return self._options

    def _read_options(self):
        # In a home of its own, so that whatever the host writes on any start goes with it.
        home = Path(tempfile.mkdtemp(prefix="help-home-", dir=self.folder))
        try:
            environment = {
                "HOME": str(home),
                "TMPDIR": str(home),
                "PATH": os.environ["PATH"],
                "LANG": "C.UTF-8",
                "DISABLE_AUTOUPDATER": "1",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
            }
            text = subprocess.run(
                [*self.program(), "--help"],
                env=environment,
                cwd=home,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                text=True,
                errors="replace",
                timeout=60,
            ).stdout
        finally:
            shutil.rmtree(home, ignore_errors=True)
        options = sorted(set(re.findall(r"(?m)^\s+(?:-\w, )?(--[\w-]+)", text)))
        if not options:
            raise SetupError(f"{self.describe()} printed no options for --help")
        return options

    def has_named_agents(self):
        return "--agent" in self.options

    def print_command(self, log, arguments=()):
        """`claude -p hello` and whether its standard output and error are to go to `log`: a host
        with no --debug-file writes its debug lines there or into its home (see log_text)."""
        if "--debug-file" in self.options:
            return [
                *self.program(),
                "-p",
                "hello",
                "--output-format",
                "json",
                "--debug-file",
                str(log),
                *arguments,
            ], False
        return [
            *self.program(),
            "-p",
            "hello",
            "--output-format",
            "json",
            "--debug",
            *arguments,
        ], True

    def terminal_command(self, log):
        """An interactive session; a host with no --debug-file keeps its debug lines off the
        screen that the check reads and types into."""
        if "--debug-file" in self.options:
            return [*self.program(), "--debug-file", str(log)]
        return self.program()

    def log_text(self, home, log):
        """What the host logged in a session: `log`, and for a host with no --debug-file the
        debug files it keeps in the home (2.0.10 to 2.1.19 write them there, not to stdout)."""
        paths = [log]
        if "--debug-file" not in self.options:
            paths += sorted((home / ".claude" / "debug").glob("*.txt"))
        return "".join(path.read_text(errors="replace") for path in paths if path.exists())

    @staticmethod
    def configure(home, work, hooks, api_key):
        """The hooks in the home's settings, and what a person answers on the host's first
        start: onboarding done, `work` trusted, the key in the environment accepted."""
        (home / ".claude").mkdir(exist_ok=True)
        settings = {"hooks": {"SessionStart": [{"hooks": hooks}]}}
        (home / ".claude" / "settings.json").write_text(json.dumps(settings))
        answers = {
            "hasCompletedOnboarding": True,
            "theme": "dark",
            "customApiKeyResponses": {"approved": [api_key[-20:]], "rejected": []},
            # Hosts up to 2.0.5 stop at a project without a list of allowed tools.
            "projects": {
                str(work): {
                    "hasTrustDialogAccepted": True,
                    "hasCompletedProjectOnboarding": True,
                    "allowedTools": [],
                }
            },
        }
        (home / ".claude.json").write_text(json.dumps(answers))


# --- Reading what the host sent and logged ---------------------------------------------------

# Where the host puts a SessionStart hook's context before the model, as (opening, closings): from
# 2.0.30 after a mark of its own, up to the end of its reminder or, later, the next section of the
# host's (a blank line and a heading); up to 2.0.15 the context alone in a tag. (2.0.19 to 2.0.29
# put no SessionStart context before the model at all.)
CONTEXT_FORMS = [
    ("SessionStart hook additional context: ", ("\n\n# ", "\n</system-reminder>")),
    ("<session-start-hook>", ("</session-start-hook>",)),
]
# How the host shows a hook's stdout that it did not read as an answer: from 2.0.30 after a mark
# of its own; up to 2.0.15 in the context's tag, the answer's JSON with it.
PLAIN_TEXT_MARK = "hook success: "
UNREAD_ANSWER = '"hookSpecificOutput"'


def hook_contexts(texts):
    """The SessionStart hooks' contexts as the host put them before the model, each with
    whether the host took it from an answer (True) or put the hook's stdout there as it was."""
    found = []
    for text in texts:
        for opening, closings in CONTEXT_FORMS:
            at = text.find(opening)
            while at >= 0:
                context = text[at + len(opening) :]
                for closing in closings:
                    context = context.split(closing)[0]
                found.append((context, UNREAD_ANSWER not in context))
                at = text.find(opening, at + len(opening))
    return found


def plain_text(texts, tag):
    """A hook's stdout holding `tag` that the host showed the model as plain text."""
    for text in texts:
        at = text.find(PLAIN_TEXT_MARK)
        if at >= 0 and tag in text[at:]:
            return text[max(0, text.rfind("\n", 0, at) + 1) :]
    for context, from_an_answer in hook_contexts(texts):
        if not from_an_answer and tag in context:
            return context
    return None


# The host's log lines about a hook that failed or whose answer it could not use: a message of
# its own in quotes that begins with "Hook" (at level ERROR from 2.1.198, DEBUG before), or, as
# 1.0.62 logs it, a hook command that ended with a status other than 0.
QUOTED_REFUSAL = re.compile(r'\[(?:ERROR|DEBUG|WARN)\] "(Hook[^"\\]*(?:\\.[^"\\]*)*)"?')
FAILED_COMMAND = re.compile(r"\[DEBUG\] (Hook command completed with status [1-9]\d*): ")


def refusals(log):
    """The reason of each refusal or failure the host logged, shortest first line that says it."""
    found = []
    for line in log.splitlines():
        quoted = QUOTED_REFUSAL.search(line)
        if quoted and re.search(r"error|fail", quoted.group(1).split("\\n")[0], re.I):
            found.append(first_reason(quoted.group(1)))
            continue
        failed = FAILED_COMMAND.search(line)
        if failed:
            found.append(failed.group(1))
    return found


def first_reason(message):
    """The first line of the host's message, with the next one when the first only introduces
    it; never the hook's whole output, which the host quotes after the reason."""
    lines = message.split(" Full stdout:")[0].split("\\n")
    reason = lines[0]
    if reason.endswith(":") and len(lines) > 1:
        reason += " " + lines[1].strip()
    return reason
