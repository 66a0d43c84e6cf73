#!/bin/sh
# Stands in for the system opener in the tests. Put first on the opener's PATH
# under the opener's name; it writes what each call received to opened.log
# beside its link, and obeys the files the test leaves there:
#   fail   - exit 4 after writing the file's text to stderr
#   sleep  - sleep that many seconds before recording
#   probe  - a descriptor number whose state is recorded (open or closed)
dir=$(dirname "$0")
if [ -f "$dir/fail" ]; then
  cat "$dir/fail" >&2
  exit 4
fi
if [ -f "$dir/sleep" ]; then
  sleep "$(cat "$dir/sleep")"
fi
stdin=$(readlink /proc/$$/fd/0)
probe=""
if [ -f "$dir/probe" ]; then
  n=$(cat "$dir/probe")
  if [ -e "/proc/$$/fd/$n" ]; then probe="open"; else probe="closed"; fi
fi
{
  printf 'call %s\n' "$#"
  for argument in "$@"; do printf 'arg %s\n' "$argument"; done
  printf 'stdin %s\n' "$stdin"
  printf 'path %s\n' "$PATH"
  if [ -n "$probe" ]; then printf 'probe %s\n' "$probe"; fi
} >> "$dir/opened.log"
