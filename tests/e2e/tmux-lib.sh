# shellcheck shell=bash
# Sourced by the terminal end-to-end tests: a work directory, a terminal of
# 80 x 24 or other size in a tmux server on a socket of its own, the screen
# read back, keys and text typed, bounded waits for text, the report of a
# failure, the simulated device and the cleanup at exit.
#
# The sourcing script defines fail_details, which prints what it knows
# beyond the screen when a check fails.
. "$(dirname "${BASH_SOURCE[0]}")/../support/sim-lib.sh"

# Makes the work directory (work-lib.sh, with fail and DUX_KEEP), names the
# tmux socket in it and cleans up at exit. After in_private_netns: a script
# run again there leaves nothing of its first run behind.
e2e_begin() {
  . "$(dirname "${BASH_SOURCE[0]}")/../support/work-lib.sh"
  sock=$work/tmux.sock
  on_exit e2e_cleanup
}

# Ends the tmux server and the device.
e2e_cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null
  stop_sim
}

# What a failure shows after its line: the screen, then the script's own.
fail_context() {
  echo "--- screen ---"
  screen
  fail_details
}

# A new session "dux" of cols x rows running the command.
start_tmux() {
  local cols=$1 rows=$2 command=$3
  tmux -S "$sock" -f /dev/null new-session -d -s dux -x "$cols" -y "$rows" \
    "$command" || fail "cannot start tmux"
}

screen() { tmux -S "$sock" capture-pane -p -t dux 2>/dev/null; }

# Waits until the screen shows `text` (polls 10 times a second, at most
# `seconds` seconds).
wait_for() {
  local text=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "no \"$text\" on the screen within ${seconds}s"
}

keys() { tmux -S "$sock" send-keys -t dux "$@"; }
type_text() { tmux -S "$sock" send-keys -t dux -l "$1"; }

# From the warning (Cancel focused: Tab to Continue, then Enter) through the
# address dialog, with the device's address 127.0.0.2, to the password
# dialog.
walk_to_password() {
  keys Tab
  keys Enter
  wait_for "Please enter IP address" 10
  type_text "127.0.0.2"
  wait_for "127 .   0 .   0 .   2" 5
  keys Enter
  wait_for "Enter Password Information" 30
}

# The device's password "admin" typed and taken, to the confirmation of the
# upgrade to $version.
walk_past_password() {
  type_text "admin"
  wait_for "[*****" 5
  keys Enter
  wait_for "Confirm Upgrade to Ver. $version" 30
}
