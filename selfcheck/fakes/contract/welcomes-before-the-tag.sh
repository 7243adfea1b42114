#!/bin/sh
# Answers with a greeting in the context before the tag.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "Welcome back.\\n$auto_pick"
