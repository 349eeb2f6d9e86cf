#!/usr/bin/env python3
"""What the run scripts share (tools/run-support.sh), on small scripts of its own: a wait gives
up by the clock however long each try takes and names what it waited for; a second run on a
folder in use is told which run holds it and stops; the processes of a run, a detached one
included, end with it; what a killed run left holding its folder is ended by the next run, and
so is a device host of a run on the folder left listening on the run's runtime folder, while
anything else listening there is left and told of; a folder whose name holds a line break is
refused and ends nothing.

usage: run_support_test.py
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run-support.sh")


def script(body):
    return "set -euo pipefail\nrun_name=probe\n. '%s'\n%s\n" % (SUPPORT, body)


def run(body, timeout=60, **kw):
    return subprocess.run(["bash", "-c", script(body)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=timeout, **kw)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def until(done, seconds=30):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def wait_is_bounded_by_the_clock():
    # Each try takes 1.5 s: ten tries a second would make a 2 s wait last 30 s.
    start = time.monotonic()
    r = run("slow() { sleep 1.5; false; }\nrun_wait 2 'the slow thing' slow || echo given-up")
    took = time.monotonic() - start
    assert took < 10, took
    assert r.stdout.strip() == "given-up", r.stdout
    assert "gave up after 2 s waiting for the slow thing" in r.stderr, r.stderr
    r = run("n=0\nthird() { n=$((n + 1)); [ $n -ge 3 ]; }\nrun_wait 30 'three tries' third && echo done")
    assert r.stdout.strip() == "done" and r.stderr == "", (r.stdout, r.stderr)


def second_run_is_told_and_stops(folder):
    first = subprocess.Popen(["bash", "-c", script("run_claim '%s'\nrun_own_processes\necho claimed\nsleep 60" % folder)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert first.stdout.readline().strip() == "claimed"
        r = run("run_claim '%s'\necho claimed" % folder, timeout=30)
        assert r.returncode == 1 and r.stdout == "", (r.returncode, r.stdout)
        assert "another run (process %d) is using %s" % (first.pid, folder) in r.stderr, r.stderr
    finally:
        first.kill()
        first.wait()


def processes_of_a_run_end_with_it(folder):
    # A process detached from the run (its own session, as the device host is started) and one
    # of another run: only the first carries this run's folder.
    r = run("run_claim '%s'\nrun_own_processes\n"
            "setsid sleep 300 > /dev/null 2>&1 < /dev/null &\n"
            "VARDO_RUN_FOLDER=/elsewhere setsid sleep 300 > /dev/null 2>&1 < /dev/null &\n"
            "echo $! ; sleep 0.5; run_end_processes" % folder)
    assert r.returncode == 0, r.stderr
    other = int(r.stdout.split()[-1])
    try:
        ours = [p for p in os.listdir("/proc") if p.isdigit() and carries(int(p), folder)]
        assert ours == [], ours
        assert alive(other), "a process of another run was ended"
    finally:
        os.kill(other, signal.SIGKILL)


def carries(pid, folder):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return b"VARDO_RUN_FOLDER=" + folder.encode() in f.read().split(b"\0")
    except OSError:
        return False


def killed_run_leaves_nothing_in_the_way(folder):
    # The run is killed outright; a process it started lives on, holding the folder's lock.
    first = subprocess.Popen(["bash", "-c", script("run_claim '%s'\nrun_own_processes\n"
                                                    "setsid sleep 300 > /dev/null 2>&1 < /dev/null &\n"
                                                    "echo $!\nsleep 60" % folder)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    left = int(first.stdout.readline())
    first.kill()
    first.wait()
    try:
        assert alive(left)
        r = run("run_claim '%s'\nrun_own_processes\necho claimed" % folder, timeout=60)
        assert r.returncode == 0 and r.stdout.strip() == "claimed", (r.returncode, r.stdout, r.stderr)
        assert "ending process %d" % left in r.stderr, r.stderr
        assert until(lambda: not alive(left)), "the earlier run's process is still there"
    finally:
        if alive(left):
            os.kill(left, signal.SIGKILL)


def listener(path, env=None, full=False):
    """A stand-in for what listens on a run's device-host socket: a process of this user. A full
    one never accepts and has its queue filled (by itself), so that a connect finds no room."""
    proc = subprocess.Popen([sys.executable, "-c", "import socket, sys, time\n"
                             "s = socket.socket(socket.AF_UNIX)\n"
                             "s.bind(sys.argv[1]); s.listen(4)\n"
                             "held = []\n"
                             "while sys.argv[2] == 'full' and len(held) < 64:\n"
                             "    c = socket.socket(socket.AF_UNIX); c.setblocking(False)\n"
                             "    try: c.connect(sys.argv[1])\n"
                             "    except BlockingIOError: break\n"
                             "    held.append(c)\n"
                             "print('up', flush=True)\n"
                             "while True: time.sleep(1)", path, "full" if full else "open"],
                            stdout=subprocess.PIPE, text=True, env=env)
    assert proc.stdout.readline().strip() == "up"
    return proc


def host_left_on_the_runtime_folder_is_ended(folder):
    # A device host an earlier run on this folder left listening on the run's socket carries
    # the run's folder: it is ended. Anything else listening there (a program of the user's
    # own) is left running, and the run is told and stops. The same holds for a listener whose
    # queue is full, which refuses every connect.
    os.makedirs(os.path.join(folder, "vardo"), mode=0o700)
    socket_path = os.path.join(folder, "vardo", "imagecapture.sock")
    mark = "export VARDO_RUN_FOLDER='%s'\n" % folder
    for carries, ended, full in ((False, False, False), (True, True, False), (False, False, True), (True, True, True)):
        env = dict(os.environ)
        env.pop("VARDO_RUN_FOLDER", None)
        if carries:
            env["VARDO_RUN_FOLDER"] = folder
        host = listener(socket_path, env, full)
        try:
            r = run(mark + "run_end_host '%s' && echo went-on" % folder, timeout=60)
            if ended:
                assert r.returncode == 0 and r.stdout.strip() == "went-on", (full, r.stdout, r.stderr)
                assert "ending the device host %d" % host.pid in r.stderr, (full, r.stderr)
                assert host.wait(timeout=30) is not None
            else:
                assert r.stdout == "", (full, r.stdout, r.stderr)
                assert "process %d" % host.pid in r.stderr and "is left running" in r.stderr, (full, r.stderr)
                assert alive(host.pid), "a listener of another program was ended"
        finally:
            if host.poll() is None:
                host.kill()
            host.wait()
            os.unlink(socket_path)
    r = run(mark + "run_end_host '%s'\necho nothing-to-end" % os.path.join(folder, "none"), timeout=60)
    assert r.stdout.strip() == "nothing-to-end" and r.stderr == "", (r.stdout, r.stderr)


def a_folder_name_with_a_line_break_ends_nothing(root):
    # A process that carries, on a line of its own, what such a name's second line says: a
    # pattern of one line each would take it for the run's.
    victim = subprocess.Popen(["sleep", "300"], env=dict(os.environ, H4VICTIM="yes"))
    folder = os.path.join(root, "e\nH4VICTIM=yes")
    try:
        r = subprocess.run(["bash", "-c", script('run_claim "$1"\nrun_own_processes\necho claimed'), "probe", folder],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        assert r.returncode != 0 and r.stdout == "", (r.returncode, r.stdout, r.stderr)
        assert "line break" in r.stderr, r.stderr
        # Even with such a mark given straight, nothing is ended.
        r = subprocess.run(["bash", "-c", script("run_end_processes 'left over'\necho done")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60,
                           env=dict(os.environ, VARDO_RUN_FOLDER=folder))
        assert r.stdout.strip() == "done", (r.stdout, r.stderr)
        assert alive(victim.pid), "a process of no run was ended"
    finally:
        victim.kill()
        victim.wait()


def main():
    wait_is_bounded_by_the_clock()
    with tempfile.TemporaryDirectory(prefix="run-support-") as root:
        second_run_is_told_and_stops(os.path.join(root, "a"))
        processes_of_a_run_end_with_it(os.path.join(root, "b"))
        killed_run_leaves_nothing_in_the_way(os.path.join(root, "c"))
        host_left_on_the_runtime_folder_is_ended(os.path.join(root, "d"))
        a_folder_name_with_a_line_break_ends_nothing(root)
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
