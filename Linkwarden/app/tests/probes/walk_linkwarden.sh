#!/usr/bin/env bash
# The real program on an X server: started through tools/run-linkwarden (as Haulier starts it),
# walked with xdotool through the detail mode at the nib's fixed positions to a written
# registration, a screenshot of every page kept in OUT, the camera's slot checked, and the
# 'obit' held by the 'HlAp' peer at the end. Runs inside xvfb-run, a window manager and a
# private session bus (see Linkwarden/CMakeLists.txt).
#   walk_linkwarden.sh SOURCE-DIR BUILD-DIR AE-PEER OUT
set -euo pipefail
src="$1"; build="$2"; peer="$3"; out="$4"
rm -rf "$out"
mkdir -p "$out"
export RUN_LINKWARDEN_SAMPLES="$out/samples"
export AE_PEER_RECORD="$out/peer.log"
"$peer" HlAp ok > /dev/null 2>&1 &
peer_pid=$!
cleanup() { kill "$peer_pid" 2>/dev/null || true; [ -n "${lw_pid:-}" ] && kill "$lw_pid" 2>/dev/null || true; }
trap cleanup EXIT
until_true() {  # until_true SECONDS COMMAND...: waits (bounded) for a condition
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
until_true 30 grep -q ready "$AE_PEER_RECORD" || { echo "the HlAp peer did not start" >&2; exit 1; }

line="$(RUN_LINKWARDEN_WAIT=0 RUN_LINKWARDEN_GUID=0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF "$src/tools/run-linkwarden" "$build")"
lw_pid="$(echo "$line" | awk '{print $2}')"
card="$(echo "$line" | awk '{print $4}')"
find_window() { window="$(xdotool search --onlyvisible --name '^Wireless Setup$' 2>/dev/null | head -n 1 || true)"; [ -n "$window" ]; }
until_true 60 find_window || { echo "the wizard's window did not appear" >&2; exit 1; }
n=0
shot() {
  n=$((n + 1))
  local png="$out/$(printf '%02d' "$n")-$1.png"
  ffmpeg -loglevel error -y -f x11grab -window_id "$window" -i "$DISPLAY" -frames:v 1 "$png.work.png"
  mv "$png.work.png" "$png"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
next() { click 560 446; sleep 1; }
sleep 1
shot start
next
shot D1
click 48 145          # detail mode
next
shot D3_M
click 390 97          # network name
xdotool type --delay 20 "field-net"
click 390 221         # authentication and encryption: the fifth item (WPA, AES)
xdotool key --delay 100 Down Down Down Down Return
sleep 0.5
click 390 255         # network key
xdotool type --delay 20 "field-key-2024"
sleep 0.5
shot D3_M-filled
next
shot D4_2_1
next
slot_written() { [ -s "$card/.pairing-slot-1" ]; }
until_true 30 slot_written || { echo "no registration was written" >&2; shot failed; exit 1; }
sleep 1
shot D4_3
next
shot D5
click 560 446         # Finish
ended() { ! kill -0 "$lw_pid" 2>/dev/null; }
until_true 30 ended || { echo "the wizard did not end" >&2; exit 1; }
lw_pid=""
until_true 10 grep -q "event aevt obit" "$AE_PEER_RECORD" || { echo "no obit reached HlAp" >&2; cat "$AE_PEER_RECORD" >&2; exit 1; }
python3 - "$card/.pairing-slot-1" <<'PY'
import sys
r = open(sys.argv[1], "rb").read()
assert len(r) == 256, len(r)
ssid = r[16:16 + 33].split(b"\0")[0]
name = r[200:200 + 20].split(b"\0")[0]
assert ssid == b"field-net", ssid
assert name == b"Computer-1", name
print("slot 1:", ssid.decode(), name.decode())
PY
grep "event aevt obit" "$AE_PEER_RECORD"
ls "$out"/*.png
