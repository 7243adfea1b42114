#!/bin/sh
# Stands in for a check program, named as the program it replaces: it lists one check, and fails
# it with a report whose zib_explanation holds the lines of $ZIB_PROBE_DIR/explanation.
program=$(basename "$0")
case " $* " in
*" --gtest_list_tests "*)
  printf '%s.\n  explained\n' "$program"
  exit 0
  ;;
esac
for word in "$@"; do
  case $word in --gtest_output=json:*) report=${word#--gtest_output=json:} ;; esac
done
explanation=$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' "$ZIB_PROBE_DIR/explanation" | awk '{printf "%s%s", sep, $0; sep="\\n"}')
cat >"$report" <<JSON
{"testsuites": [{"name": "$program", "testsuite": [{"name": "explained", "status": "RUN",
 "result": "COMPLETED", "time": "0s", "classname": "$program",
 "zib_explanation": "$explanation", "zib_reproduce": "zib plugin-session-start",
 "failures": [{"failure": "explained.cpp:1\nthe answer is wrong", "type": ""}]}]}]}
JSON
exit 1
