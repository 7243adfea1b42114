#!/bin/sh
# Dies from a signal before answering.
kill -KILL $$
