#!/bin/sh
# on-display.sh PROGRAM [ARGS...]: inside an X server (testing/support/on-xvfb), starts a small window manager
# and waits (bounded) until it has taken the screen, then runs the program. The manager ends
# with the program.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Bounded by the clock (10 s), however long each look takes on a busy machine.
end=$(($(date +%s) + 10))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if [ "$(date +%s)" -ge "$end" ]; then
    echo "on-display.sh: the window manager did not take the screen within 10 s; going on without it" >&2
    break
  fi
  sleep 0.1
done
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
