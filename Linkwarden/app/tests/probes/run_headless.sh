#!/usr/bin/env bash
# tools/run-linkwarden without a display, as `make run-linkwarden` runs on a machine without one:
# it walks the wizard's road by itself and ends (bounded here), having printed what the camera's
# slot held after each step and kept the summary page's screenshot. The run starts from a cold
# device host of its own (a fresh runtime folder), the wizard's first start.
#   run_headless.sh SOURCE-DIR BUILD-DIR OUT
set -euo pipefail
src="$1"; build="$2"; out="$3"
rm -rf "$out"
mkdir -p "$out"
status=0
timeout -k 10 480 env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM \
  RUN_LINKWARDEN_SAMPLES="$out/samples" "$src/tools/run-linkwarden" "$build" \
  > "$out/stdout" 2> "$out/stderr" || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "run-linkwarden did not end by itself" >&2
  echo "run-linkwarden ended with $status" >&2
  cat "$out/stdout" "$out/stderr" >&2
  exit 1
fi
cat "$out/stdout"
for line in "registered: slot 1 holds field-net (Computer-1)" "edited: slot 1 holds edited-net (Computer-1)" \
            "deleted: slot 1 empty" "registered again: slot 1 holds other-net (Computer-1)"; do
  grep -qxF "  $line" "$out/stdout" || { echo "the summary lacks: $line" >&2; exit 1; }
done
png="$out/samples/linkwarden-summary.png"
grep -qxF "$png" "$out/stdout" || { echo "the screenshot's path was not printed" >&2; exit 1; }
python3 - "$png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (640, 480), (width, height)
PY
