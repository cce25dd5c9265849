# Starts a virtual X display of our own. Sourced by the scripts and tests
# that draw windows; defines one function:
#
#   start_xvfb FIRST LAST GEOMETRY LOG
#
# Takes the first display number from FIRST to LAST that no X server holds,
# starts Xvfb there (screen GEOMETRY, e.g. 1280x1024x24, no TCP, its output
# to LOG), waits until it answers (at most 5 s), and exports DISPLAY; the
# server's PID is in XVFB_PID. 1 when no number was free. The server does
# not reset when its last client leaves: a client that connects during the
# reset can be refused ("cannot open the display"), which made tests that
# start one client right after another fail now and then.
start_xvfb() {
  local first=$1 last=$2 geometry=$3 log=$4 n i
  XVFB_PID=
  for n in $(seq "$first" "$last"); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -noreset -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    for ((i = 0; i < 50; i++)); do
      [ -S "/tmp/.X11-unix/X$n" ] &&
        DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    # Ours only when the lock names our server: two scripts that start a
    # server on the same number at once both see the winner's socket
    # answer while the loser is still on its way out.
    if kill -0 "$XVFB_PID" 2>/dev/null &&
      [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    # Another server took the number first.
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  done
  return 1
}
