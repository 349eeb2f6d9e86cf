#!/usr/bin/env bash
# The real program on an X server: started through tools/run-linkwarden (as Haulier starts it),
# walked with xdotool through the detail mode at the nib's fixed positions to a written
# registration, a screenshot of every page kept in OUT, the camera's slot checked, and the
# 'obit' held by the 'HlAp' peer at the end. On the way two alerts are met as a person meets
# them: a network key the camera cannot take (the alert stays in front of the wizard when the
# wizard is clicked) and an address that is none after a good one in the IP dialog (the alert
# in front of the dialog); each is answered with Return, and the window behind takes typing
# again. Runs on an Xvfb screen of its own, with a window manager and a
# private session bus (see Linkwarden/CMakeLists.txt).
#   walk_linkwarden.sh SOURCE-DIR BUILD-DIR AE-PEER OUT
set -Eeuo pipefail
src="$1"; build="$2"; peer="$3"; out="$4"
rm -rf "$out"
mkdir -p "$out"
export RUN_LINKWARDEN_SAMPLES="$out/samples"
# A step that fails without a word of its own (an X error of xdotool) is named, with what the
# wizard said on its way.
trap 'echo "walk_linkwarden: line $LINENO failed: $BASH_COMMAND" >&2; cat "$RUN_LINKWARDEN_SAMPLES/launcher.err" >&2 2>/dev/null || true' ERR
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
screen_shot() {  # the whole screen, so an alert shows where it stands
  n=$((n + 1))
  local png="$out/$(printf '%02d' "$n")-$1.png"
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$png.work.png"
  mv "$png.work.png" "$png"
}
hex() { printf '0x%x' "$1"; }
# The program's visible windows other than those named (the wizard, the IP dialog): its alert.
find_alert() {
  local id
  alert=""
  for id in $(xdotool search --onlyvisible --pid "$lw_pid" 2>/dev/null || xdotool search --onlyvisible --name . 2>/dev/null); do
    case " $* " in *" $id "*) ;; *) [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ] || continue; alert="$id" ;; esac
  done
  [ -n "$alert" ]
}
alert_gone() { ! xdotool getwindowname "$alert" > /dev/null 2>&1 || ! xwininfo -id "$alert" 2>/dev/null | grep -q IsViewable; }
# Fails unless window $1 stands above window $2 in the window manager's stacking (bottom first).
above() {
  local stack
  stack="$(xprop -root _NET_CLIENT_LIST_STACKING)"
  case "$stack" in *"$(hex "$2")"*"$(hex "$1")"*) return 0 ;; esac
  echo "$3: the alert $(hex "$1") is not in front of $(hex "$2"): $stack" >&2
  return 1
}
# Meets the alert the last action opened: in front of the windows named, still in front after
# a click on the window behind it at (x, y), the keyboard's (Return answers it).
meet_alert() {  # meet_alert WHAT BEHIND X Y WINDOWS...
  local what="$1" behind="$2" x="$3" y="$4"; shift 4
  until_true 30 find_alert "$@" || { echo "$what: no alert appeared" >&2; screen_shot "$what-none"; exit 1; }
  sleep 0.5
  screen_shot "$what"
  local w
  for w in "$@"; do above "$alert" "$w" "$what" || { screen_shot "$what-behind"; exit 1; }; done
  xdotool mousemove --window "$behind" "$x" "$y" click 1
  sleep 0.5
  for w in "$@"; do above "$alert" "$w" "$what after a click behind it" || { screen_shot "$what-clicked"; exit 1; }; done
  xdotool key Return
  until_true 10 alert_gone || { echo "$what: Return did not answer the alert" >&2; screen_shot "$what-kept"; exit 1; }
}
sleep 1
shot start
next
shot D1
click 48 145          # detail mode
next
shot D3_M
click 390 97          # network name
xdotool type --delay 20 "field-net"
# A WEP key of three characters: the camera takes none such, an alert says so.
click 390 221         # authentication and encryption: the second item (WEP)
xdotool key --delay 100 Down Return
sleep 0.5
click 390 255         # network key
xdotool type --delay 20 "abc"
click 560 446         # Next
meet_alert wep-key "$window" 300 40 "$window"
click 390 255         # the key typed again is taken: cleared, and the first item back
xdotool key ctrl+a BackSpace
click 390 221
xdotool key --delay 100 Up Return
sleep 0.5
# The IP dialog: a good address first, then one that is none; the alert stands in front of
# the dialog, and once it is answered the dialog takes typing and its OK again.
find_ip() { ip="$(xdotool search --onlyvisible --name '^IP Address$' 2>/dev/null | head -n 1 || true)"; [ -n "$ip" ]; }
ip_gone() { ! find_ip; }
ip_click() { xdotool mousemove --window "$ip" "$1" "$2" click 1; sleep 0.3; }
click 330 324         # IP address...
until_true 30 find_ip || { echo "the IP dialog did not appear" >&2; screen_shot ip-none; exit 1; }
sleep 0.5
ip_click 60 52        # enter manually
ip_click 270 89
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "192.168.0.10"
ip_click 270 123
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "255.255.255.0"
screen_shot ip-good
ip_click 325 185      # OK
until_true 10 ip_gone || { echo "the IP dialog kept a good address" >&2; screen_shot ip-kept; exit 1; }
click 330 324
until_true 30 find_ip || { echo "the IP dialog did not appear again" >&2; exit 1; }
sleep 0.5
ip_click 270 89
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "300.1.1.1"
ip_click 325 185
meet_alert ip-address "$ip" 100 150 "$ip" "$window"
ip_click 270 89       # the dialog takes typing again
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "192.168.0.11"
screen_shot ip-retyped
ip_click 325 185
until_true 10 ip_gone || { echo "the IP dialog did not take its OK after the alert" >&2; screen_shot ip-stuck; exit 1; }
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
