#!/bin/sh
# Answers with no line feed after the JSON.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick" | tr -d '\n'
