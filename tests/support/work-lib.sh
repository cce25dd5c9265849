# shellcheck shell=bash
# Sourced by the shell tests and benchmarks, once they run where they stay
# (after in_private_netns of sim-lib.sh): the work folder, the cleanups at
# the end and the failure.
#
#   work        a fresh folder for the script's files, removed at the end
#               unless DUX_KEEP is set (to anything but 0), when its name
#               is printed instead: for a look at logs and events after a
#               failure.
#   on_exit CMD a command (evaluated then) that the one EXIT trap runs when
#               the script ends, however it ends; the last registered runs
#               first, all before the work folder goes.
#   fail MSG    prints "FAIL: MSG", then what the script's own fail_context
#               shows (if it defines one: the last lines of a log), and ends
#               the script with status 1.

work=$(mktemp -d) || {
  echo "FAIL: cannot make a work folder"
  exit 1
}
work_cleanups=()

on_exit() {
  work_cleanups+=("$*")
}

work_exit() {
  local i
  for ((i = ${#work_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${work_cleanups[i]}"
  done
  if [ -n "${DUX_KEEP:-}" ] && [ "$DUX_KEEP" != 0 ]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap work_exit EXIT

fail() {
  echo "FAIL: $*"
  if declare -F fail_context >/dev/null; then
    fail_context
  fi
  exit 1
}
