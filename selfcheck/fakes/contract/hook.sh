# What the contract fakes share, sourced by each: the event read whole from stdin, the kind of
# session it starts, and the answers of a zib that behaves. Each fake then answers its own way.
event=$(cat)
case $event in
  *'"agent_type":"mireth"'*) session=wrapper ;;
  *'"source":"clear"'*) session=clear ;;
  *'"agent_type":'*) session=agent ;;
  *) session=startup ;;
esac
[ "${ZIB_HANDOFF_CHILD:-}" = 1 ] && session=handoff
[ "$session" = clear ] && [ -d "$QEL_HOME/zibery" ] && session=clear-of-a-live-instance
auto_pick='<qel-live-auto-pick>A live qel instance may be picked up.</qel-live-auto-pick>'

# Whether the session gets auto-pick: a clean startup, of any agent but the wrapper.
gets_auto_pick() { [ "$session" = startup ] || [ "$session" = agent ]; }

# The SessionStart answer carrying the context $1, written as zib's own encoder writes it.
answer() {
  printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"%s"}}\n' "$1"
}
