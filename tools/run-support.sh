# shellcheck shell=bash
# What the run scripts (tools/run-*) share, sourced by each after it has set run_name:
# one run at a time on a folder, every process of a run ended with it, and waits bounded by the
# clock that name what they waited for.

# run_claim FOLDER: this run alone uses FOLDER until it ends; a run that finds it in use says
# which run holds it and stops. The lock is held by the run's processes (they inherit it), so
# it goes when the last of them has ended; what a killed run left holding it is ended here.
run_claim() {
  local folder="$1" holder
  run_folder_name_ok "$folder" || exit 1
  if [ "${RUN_CLAIMED:-}" = "$folder" ]; then
    return 0
  fi
  mkdir -p "$folder"
  exec {run_lock}>>"$folder/.run.lock"
  if ! flock -n "$run_lock"; then
    holder="$(cat "$folder/.run.pid" 2>/dev/null || true)"
    if [ -n "$holder" ] && kill -0 "$holder" 2>/dev/null; then
      echo "$run_name: another run (process $holder) is using $folder; this one stops." \
        "Run it again once that one has ended." >&2
      exit 1
    fi
    VARDO_RUN_FOLDER="$folder" run_end_processes "left by an earlier run on $folder"
    if ! flock -w 15 "$run_lock"; then
      echo "$run_name: $folder is held by processes of an earlier run that did not end; this one stops." >&2
      exit 1
    fi
  fi
  # The script's process stays the run's while it lasts (it execs what it runs next).
  echo "$$" > "$folder/.run.pid"
  export RUN_CLAIMED="$folder"
}

# run_own_processes: every process this run starts from here on carries the run's folder in its
# environment (the device host a program starts on its own, detached, included), so the run can
# end them all; what an earlier run on the folder left (it was killed) is ended first. Called
# once, in the instance of the script that does the work.
run_own_processes() {
  export VARDO_RUN_FOLDER="$RUN_CLAIMED"
  run_end_processes "left by an earlier run on $RUN_CLAIMED"
}

# run_end_processes [WHY]: ends every process that carries this run's folder, but this shell:
# TERM, then KILL for one still there after 10 s. With WHY, each one found is named.
run_end_processes() {
  [ -n "${VARDO_RUN_FOLDER:-}" ] || return 0
  local pid left end
  left="$(run_carriers)"
  for pid in $left; do
    [ -z "${1:-}" ] || echo "$run_name: ending process $pid ($(run_command_of "$pid")), $1" >&2
    kill -TERM "$pid" 2>/dev/null || true
  done
  end=$((SECONDS + 10))
  while [ -n "$left" ] && [ "$SECONDS" -lt "$end" ]; do
    sleep 0.1
    left="$(run_carriers)"
  done
  for pid in $left; do
    echo "$run_name: process $pid ($(run_command_of "$pid")) did not end on TERM within 10 s: killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
}
# The processes that carry the run's folder and have not ended, this shell (and the subshell
# asking) left out, one a line.
run_carriers() {
  local environ pid
  run_folder_name_ok "${VARDO_RUN_FOLDER:-}" || return 0
  # grep narrows the search (a name without a line break is one exact pattern); run_carries
  # decides.
  for environ in $(grep -l -s -z -x -F -e "VARDO_RUN_FOLDER=$VARDO_RUN_FOLDER" /proc/[0-9]*/environ || true); do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || run_gone "$pid" || ! run_carries "$pid" || echo "$pid"
  done
}
# run_carries PID: the process is this user's and carries this run's folder, to the letter, in
# its environment.
run_carries() {
  local entry
  [ -n "${VARDO_RUN_FOLDER:-}" ] && [ -O "/proc/$1" ] || return 1
  while IFS= read -r -d '' entry; do
    [ "$entry" != "VARDO_RUN_FOLDER=$VARDO_RUN_FOLDER" ] || return 0
  done 2>/dev/null < "/proc/$1/environ"
  return 1
}
# run_folder_name_ok NAME: a run's folder name is matched to the letter, and a line break in it
# could never be: such a name is refused, with the reason.
run_folder_name_ok() {
  case "$1" in
    *$'\n'*)
      echo "$run_name: the run folder's name holds a line break; a run refuses such a folder." >&2
      return 1 ;;
  esac
}
run_command_of() { tr '\0' ' ' < "/proc/$1/cmdline" 2>/dev/null || true; }

# run_end_host RUNTIME-FOLDER: ends the device host that serves the runtime folder's socket, when
# one does (started there by an earlier run that did not end it): a client of this run would
# talk to it, and it to that run's camera. Fails, ending nothing, when what listens there is no
# process of a run on this run's folder. A listener whose queue is full (it takes no
# connection) is found by its socket instead, and is ended or named the same way.
run_end_host() {
  local socket="$1/vardo/imagecapture.sock" pid
  [ -S "$socket" ] || return 0
  pid="$(python3 - "$socket" <<'PY' 2>/dev/null || true
import errno, os, socket, struct, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
try:
    s.connect(path)
    print(struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0])
    sys.exit(0)
except OSError as e:
    if e.errno not in (errno.EAGAIN, errno.ETIMEDOUT):
        sys.exit(0)  # nothing listens there
# Something listens and takes no connection: the process holding the listening socket bound
# at this path (flags __SO_ACCEPTCON), or "?" when none of this user's holds it.
names = {path, os.path.realpath(path)}
inodes = set()
with open("/proc/net/unix") as f:
    next(f)
    for line in f:
        fields = line.split()
        if len(fields) >= 8 and int(fields[3], 16) & 0x10000 and " ".join(fields[7:]) in names:
            inodes.add("socket:[%s]" % fields[6])
for pid in sorted((p for p in os.listdir("/proc") if p.isdigit()), key=int):
    try:
        fds = os.listdir("/proc/%s/fd" % pid)
    except OSError:
        continue
    for fd in fds:
        try:
            if os.readlink("/proc/%s/fd/%s" % (pid, fd)) in inodes:
                print(pid)
                sys.exit(0)
        except OSError:
            pass
print("?")
PY
)"
  [ -n "$pid" ] && [ "$pid" != 0 ] || return 0
  if [ "$pid" = "?" ]; then
    echo "$run_name: something listens on $socket and takes no connection, and no process of this user" \
      "holds it: this run stops, as its programs would wait for it. End it or let it end, then run again." >&2
    return 1
  fi
  # Only a process of a run on this folder is ended: anything else listening there is told of
  # and left, and this run stops, as its programs would reach that one.
  if ! run_carries "$pid"; then
    echo "$run_name: process $pid ($(run_command_of "$pid")) listens on $socket and is no device host" \
      "of a run on ${VARDO_RUN_FOLDER:-this folder}: it is left running, and this run stops." \
      "End it or let it end, then run again." >&2
    return 1
  fi
  echo "$run_name: ending the device host $pid left on $1 by an earlier run" >&2
  run_stop "$pid"
}

# run_wait SECONDS STEP COMMAND...: runs COMMAND every tenth of a second until it succeeds; once
# SECONDS have passed by the clock (however long each try takes) it says which STEP it gave up
# on and fails.
run_wait() {
  local limit="$1" step="$2"
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "$run_name: gave up after $limit s waiting for $step" >&2
      return 1
    fi
    sleep 0.1
  done
}

# run_gone PID: the process has ended (a child of this shell not yet reaped counts as ended).
run_gone() {
  ! kill -0 "$1" 2>/dev/null || grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# run_stop PID: ends a process (TERM, KILL after 10 s), reaped when this shell started it.
run_stop() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  if ! run_wait 10 "process $1 to end on TERM" run_gone "$1"; then
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
}
