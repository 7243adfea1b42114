#!/usr/bin/env python3
"""A correct zib written in Python: the reference zib's answers (zib/main.cpp), path for path,
from a script run as it is. The event is read from stdin to its end and parsed whole; the answer
is written compactly, with no space after a colon, as the reference zib writes it."""

import json
import os
import sys
from pathlib import Path

AUTO_PICK_CONTEXT = (
    "<qel-live-auto-pick>A live qel instance may be picked up for this "
    "session.</qel-live-auto-pick>"
)


def answer(context):
    envelope = {
        "hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": context}
    }
    return json.dumps(envelope, separators=(",", ":"))


def qel_home():
    if os.environ.get("QEL_HOME"):
        return Path(os.environ["QEL_HOME"])
    if os.environ.get("HOME"):
        return Path(os.environ["HOME"]) / ".qel"
    return None


def is_running(pid):
    try:
        os.kill(pid, 0)
    except PermissionError:
        return True  # another user's
    except (OSError, OverflowError):
        return False
    return True


def is_live_instance_of(folder, session_id):
    """An instance is live when its folder holds "ready" and an info.json that names the session,
    says "live" and carries the pid of a running process; anything unreadable is not."""
    try:
        if not (folder / "ready").is_file():
            return False
        info = json.loads((folder / "info.json").read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return False
    if not isinstance(info, dict):
        return False
    pid = info.get("pid")
    return (
        info.get("session_id") == session_id
        and info.get("state") == "live"
        and isinstance(pid, int)
        and not isinstance(pid, bool)
        and is_running(pid)
    )


def live_instance_of(home, session_id):
    try:
        folders = sorted(path for path in (home / "zibery").iterdir() if path.is_dir())
    except OSError:
        return None
    return next((path.name for path in folders if is_live_instance_of(path, session_id)), None)


def reorientation_answer(event):
    session_id = os.environ.get("ZIB_SESSION_ID") or event.get("session_id")
    home = qel_home()
    if not isinstance(session_id, str) or home is None:
        return None
    instance = live_instance_of(home, session_id)
    if instance is None:
        return None
    return answer(
        "<qel-driftwork-reorientation>The cleared session belongs to live instance "
        f"{instance}; carry on with it.</qel-driftwork-reorientation>"
    )


def hook_answer(event):
    """The hook's answer to the event, or None when it has nothing to say."""
    if event.get("agent_type") == "mireth" or os.environ.get("ZIB_HANDOFF_CHILD") == "1":
        return None
    if event.get("source") == "clear":
        return reorientation_answer(event)
    if event.get("source") == "startup":
        return answer(AUTO_PICK_CONTEXT)
    return None


def main():
    if sys.argv[1:] != ["plugin-session-start"]:
        print("usage: zib plugin-session-start", file=sys.stderr)
        return 2
    try:
        event = json.loads(sys.stdin.buffer.read())
    except ValueError as error:
        print(f"zib: plugin-session-start: input is not JSON: {error}", file=sys.stderr)
        return 1
    if not isinstance(event, dict):
        print("zib: plugin-session-start: input is not a JSON object", file=sys.stderr)
        return 1
    line = hook_answer(event)
    if line is not None:
        sys.stdout.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
