# A correct zib written in shell, which every shell fake of this folder sources: each redefines
# one of its functions, its own harmless way of doing that part, then runs
# `plugin_session_start "$@"`. What it answers is the reference zib's (zib/main.cpp), path for
# path: the auto-pick context at a clean startup of any agent but the wrapper, a reorientation
# context on the clear of a live instance's session, and nothing at all otherwise.

# The event, read from stdin to its end.
read_event() { event=$(cat); }

# The string member $1 of the JSON object $2 (compact or spaced, as long as it is on one line).
member() {
  printf '%s\n' "$2" | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"\([^\"]*\)\".*/\1/p" | head -n 1
}

# $1 as the inside of a JSON string.
json_escaped() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

# The SessionStart answer carrying the context $1, on one line.
answer() {
  printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"%s"}}\n' \
    "$(json_escaped "$1")"
}

auto_pick_context() {
  printf '%s' '<qel-live-auto-pick>A live qel instance may be picked up for this session.</qel-live-auto-pick>'
}

# The context for the clear of the session of live instance $1, whose folder is $2.
reorientation_context() {
  printf '<qel-driftwork-reorientation>The cleared session belongs to live instance %s; carry on with it.</qel-driftwork-reorientation>' "$1"
}

# Whether process $1 runs; one of another user's is running too, though it may not be signalled.
is_running() { kill -0 "$1" 2>/dev/null || [ -d "/proc/$1" ]; }

# The id of the instance in the qel home $1 that is live and holds session $2: its folder holds
# "ready" and an info.json that names the session, says "live" and has the pid of a running
# process. Fails when there is none.
live_instance() {
  for folder in "$1"/zibery/*/; do
    [ -f "${folder}ready" ] && [ -f "${folder}info.json" ] || continue
    info=$(cat "${folder}info.json")
    [ "$(member session_id "$info")" = "$2" ] && [ "$(member state "$info")" = live ] || continue
    pid=$(printf '%s\n' "$info" | sed -n 's/.*"pid"[[:space:]]*:[[:space:]]*\([0-9][0-9]*\).*/\1/p')
    if [ -n "$pid" ] && is_running "$pid"; then
      basename "$folder"
      return 0
    fi
  done
  return 1
}

answer_the_clear() {
  session=${ZIB_SESSION_ID:-$(member session_id "$event")}
  home=${QEL_HOME:-${HOME:+$HOME/.qel}}
  [ -n "$session" ] && [ -n "$home" ] || return 0
  instance=$(live_instance "$home" "$session") || return 0
  answer "$(reorientation_context "$instance" "$home/zibery/$instance")"
}

plugin_session_start() {
  if [ $# -ne 1 ] || [ "$1" != plugin-session-start ]; then
    echo "usage: zib plugin-session-start" >&2
    exit 2
  fi
  read_event
  # The wrapper agent's sessions and handoff children get no answer at all.
  [ "$(member agent_type "$event")" = mireth ] && exit 0
  [ "${ZIB_HANDOFF_CHILD:-}" = 1 ] && exit 0
  case $(member source "$event") in
    startup) answer "$(auto_pick_context)" ;;
    clear) answer_the_clear ;;
  esac
  exit 0
}
