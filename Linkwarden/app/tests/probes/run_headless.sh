#!/usr/bin/env bash
# tools/run-linkwarden without a display, as `make run-linkwarden` runs on a machine without one:
# it walks the wizard's road by itself and ends (bounded here), having printed what the camera's
# slot held after each step and kept the summary page's screenshot. The first run starts from a
# cold device host of its own (a fresh runtime folder), the wizard's first start; a second run
# straight after it on the same folder walks the road again. Neither leaves a process behind
# (the device host a launch started included), and a run started on the folder while another
# uses it says so and stops at once, leaving the other to finish.
#   run_headless.sh SOURCE-DIR BUILD-DIR OUT
set -euo pipefail
src="$1"; build="$2"; out="$3"
rm -rf "$out"
mkdir -p "$out"
# Every process of the runs carries this mark, so processes of other tests are never counted.
mark="VARDO_RUN_PROBE=$$.$(cat /proc/sys/kernel/random/uuid)"

start() {  # start N: run N of the script in the background, bounded; its process in $run_pid
  timeout -k 10 400 env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM \
    "$mark" RUN_LINKWARDEN_SAMPLES="$out/samples" "$src/tools/run-linkwarden" "$build" \
    > "$out/stdout-$1" 2> "$out/stderr-$1" &
  run_pid=$!
}
finished() {  # finished N PID: run N ended by itself with status 0 and printed its road
  local status=0
  wait "$2" || status=$?
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 124 ] && echo "run $1 of run-linkwarden did not end by itself" >&2
    echo "run $1 of run-linkwarden ended with $status" >&2
    cat "$out/stdout-$1" "$out/stderr-$1" >&2
    exit 1
  fi
  cat "$out/stdout-$1"
  for line in "registered: slot 1 holds field-net (Computer-1)" "edited: slot 1 holds edited-net (Computer-1)" \
              "deleted: slot 1 empty" "registered again: slot 1 holds other-net (Computer-1)"; do
    grep -qxF "  $line" "$out/stdout-$1" || { echo "run $1: the summary lacks: $line" >&2; exit 1; }
  done
  local png="$out/samples/linkwarden-summary.png"
  grep -qxF "$png" "$out/stdout-$1" || { echo "run $1: the screenshot's path was not printed" >&2; exit 1; }
  python3 - "$png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (640, 480), (width, height)
PY
}
left_behind() {  # the processes of the runs still there, one a line
  local environ pid
  for environ in $(grep -l -s -z -x -F "$mark" /proc/[0-9]*/environ); do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    echo "$pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
  done
}
nothing_left() {
  local left
  left="$(left_behind)"
  [ -z "$left" ] || { echo "processes left behind after run $1:" >&2; echo "$left" >&2; exit 1; }
}

start 1
finished 1 "$run_pid"
nothing_left 1

# Run 2, straight after the first on the same folder; run 3 starts while it walks.
rm -f "$out/samples/.run.pid"
start 2
second=$run_pid
end=$((SECONDS + 120))
until [ -s "$out/samples/.run.pid" ]; do
  [ "$SECONDS" -lt "$end" ] || { echo "run 2 did not start within 120 s" >&2; cat "$out/stderr-2" >&2; exit 1; }
  sleep 0.1
done
status=0
start 3
wait "$run_pid" || status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || ! grep -q "another run (process [0-9]*) is using $out/samples" "$out/stderr-3"; then
  echo "run 3, started while run 2 used the folder, ended with $status:" >&2
  cat "$out/stdout-3" "$out/stderr-3" >&2
  exit 1
fi
finished 2 "$second"
nothing_left 2
