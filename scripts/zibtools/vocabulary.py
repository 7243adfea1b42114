"""The hook's words as check-host uses them: what zib prints, the session a clear belongs to, the
variables of the clear path and the handoff, and the live instance's record. The same words the
C++ checks take from tests/frame/vocabulary.h."""

TAG = "<qel-live-auto-pick>"
REORIENTATION = "<qel-driftwork-reorientation>"
SESSION_ID = "00000000-0000-4000-8000-000000000000"
# The live instance the clear path's session belongs to.
LIVE_INSTANCE_ID = "phase33-test-clear"

# The clear path: the session the host clears names its instance through these.
SESSION_ID_VARIABLE = "ZIB_SESSION_ID"
TRAMPOLINE_GUARD_VARIABLE = "QEL_TRAMPOLINE_GUARD"
# A handoff child's session takes no tag.
HANDOFF_CHILD_VARIABLE = "ZIB_HANDOFF_CHILD"
HOME_VARIABLE = "QEL_HOME"


def live_instance_record(instance_id, pid, session_id):
    """The instance record (info.json) of a live, ready instance that `pid` both is and started."""
    return {
        "zib_id": instance_id,
        "started": "2026-05-16 00:00:00 PDT",
        "mode": "listen",
        "pid": pid,
        "session_id": session_id,
        "state": "live",
        "parent_pid": pid,
    }
