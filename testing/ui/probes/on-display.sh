#!/bin/sh
# on-display.sh PROGRAM [ARGS...]: inside an X server (testing/support/on-xvfb), starts a small window manager
# and waits (bounded) until it has taken the screen, then runs the program. The manager ends
# with the program.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
i=0
while [ $i -lt 100 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  sleep 0.1
  i=$((i + 1))
done
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
