#!/usr/bin/env python3
"""flowbus watch in real time against bussim on a pseudo-terminal: it ends by
the signal that stopped it after letting the port go, a second signal ends a
stop that waits for a broker or for a reader that stopped reading, a watch started before its adapter exists reads
the meters once it appears, and a CSV file cut short by the file size limit
holds whole rows only and the exit status says rows were left unwritten.
usage: watch_real_test.py BIN_DIR"""

import fcntl
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
DIR = tempfile.mkdtemp(prefix="flowbus-stop-")
PORT = os.path.join(DIR, "com1")
children = []
F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ from Python 3.10 on


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def wait_for(done, what, limit=120):
    """Waits, generously, until done() holds; fails naming what did not happen."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def start_bussim():
    with open(os.path.join(DIR, "devices"), "w") as devices:
        devices.write("1   bytes=00E80339300015CD5B07003207\n")
    sim = subprocess.Popen([os.path.join(BIN, "bussim"), "--link", PORT, "--devices",
                            os.path.join(DIR, "devices"), "--log", os.path.join(DIR, "log")],
                           stderr=subprocess.DEVNULL)
    children.append(sim)
    wait_for(lambda: os.path.exists(PORT), "bussim's link")
    return sim


def flowbus(*args, err="err", limit=None, env=None):
    errors = open(os.path.join(DIR, err), "w")

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    # Under a file size limit the notes go through a pipe, which the limit does not cut.
    child = subprocess.Popen([os.path.join(BIN, "flowbus"), *args, "--port", PORT],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE if limit else errors, text=True,
                             preexec_fn=limited if limit else None, env=env)
    children.append(child)
    return child


def said(name="err"):
    with open(os.path.join(DIR, name)) as f:
        return f.read()


def heard():
    with open(os.path.join(DIR, "log")) as f:
        return f.read().count("heard")


def ended_by(child, number, what):
    try:
        status = child.wait(timeout=120)
    except subprocess.TimeoutExpired:
        fail(what + ": still running")
    if status != -number:
        fail("%s: status %d, not death by signal %d; it said: %s" % (what, status, number, said()))


def blocked_writing(pid):
    """Whether the process's main thread sleeps in a write to a full pipe."""
    with open("/proc/%d/wchan" % pid) as f:
        return f.read().endswith("pipe_write")  # anon_pipe_write on newer kernels


def port_opens_again():
    found = subprocess.run([os.path.join(BIN, "flowbus"), "search", "--range", "1-1", "--quiet",
                            "--port", PORT], capture_output=True, text=True, timeout=60)
    if found.stdout != "1\n":
        fail("the port did not open again after the stop: " + found.stderr)


def main():
    sim = start_bussim()

    print("== read and watch end by the signal that stopped them")
    for number, command in ((signal.SIGINT, ["read", "9"]), (signal.SIGTERM, ["watch", "1", "--every", "1h"])):
        before = heard()
        child = flowbus(*command)
        wait_for(lambda: heard() > before, "the first request")
        child.send_signal(number)
        ended_by(child, number, " ".join(command))
        if "stopped" not in said():
            fail("no word of the stop: " + said())
        port_opens_again()

    print("== a second signal ends a stop that waits for a broker")
    silent = socket.socket()  # takes the connection and never answers it
    silent.bind(("127.0.0.1", 0))
    silent.listen(4)
    child = flowbus("watch", "1", "--every", "1h", "--mqtt", "mqtt://127.0.0.1:%d" % silent.getsockname()[1])
    wait_for(lambda: child.stdout.readline() != "", "the first reading")  # the header
    wait_for(lambda: child.stdout.readline() != "", "the first reading")
    child.send_signal(signal.SIGTERM)
    wait_for(lambda: "publishing 1 queued readings" in said(), "the stop to say what it waits for")
    child.send_signal(signal.SIGTERM)
    ended_by(child, signal.SIGTERM, "a stop with a second signal")
    if "second signal" not in said() or "were not published" in said():
        fail("the second signal did not end the drain: " + said())
    silent.close()
    port_opens_again()

    print("== a second signal ends a stop stuck writing to a reader that stopped reading")
    reader, writer = os.pipe()
    fcntl.fcntl(writer, F_SETPIPE_SZ, 4096)
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 512)
    except BlockingIOError:
        pass  # full: the watch's first row blocks
    os.set_blocking(writer, True)
    child = subprocess.Popen([os.path.join(BIN, "flowbus"), "watch", "1", "--every", "1s", "--format", "csv",
                              "--port", PORT], stdout=writer, stderr=open(os.path.join(DIR, "err"), "w"))
    children.append(child)
    os.close(writer)
    wait_for(lambda: blocked_writing(child.pid), "the watch to block on its output")
    child.send_signal(signal.SIGTERM)
    time.sleep(1)
    child.send_signal(signal.SIGTERM)
    ended_by(child, signal.SIGTERM, "a stop stuck on its output, with a second signal")
    if "second signal" not in said():
        fail("no word of the second signal: " + said())
    os.close(reader)
    port_opens_again()

    print("== a watch started before its adapter reads the meters once it appears")
    sim.terminate()
    sim.wait()
    wait_for(lambda: not os.path.exists(PORT), "bussim's link to go")
    child = flowbus("watch", "1", "--every", "2s", "--format", "csv", err="watch-err")
    wait_for(lambda: said("watch-err").count("did not open") == 1, "the note that the port did not open")
    time.sleep(5)  # two more slots without the adapter
    if said("watch-err").count("did not open") != 1:
        fail("the missing port was reported more than once: " + said("watch-err"))
    if child.poll() is not None:
        fail("the watch ended without its adapter: %d" % child.returncode)
    start_bussim()
    wait_for(lambda: ",1,ok," in child.stdout.readline(), "a reading once the adapter is there")
    if "the port opened again" not in said("watch-err"):
        fail("no word that the port opened again: " + said("watch-err"))
    child.send_signal(signal.SIGINT)
    ended_by(child, signal.SIGINT, "the watch")

    print("== a reader that goes away ends neither the watch nor its CSV")
    csv = os.path.join(DIR, "piped.csv")
    child = flowbus("watch", "1", "--every", "1s", "--format", "csv", "--csv", csv)
    child.stdout.readline()  # the header: then the reader goes, as `| head -1` does
    child.stdout.close()
    wait_for(lambda: open(csv).read().count(",1,ok,") >= 2, "a second row after the reader went")
    if child.poll() is not None:
        fail("the watch ended when its reader went: %d" % child.returncode)
    child.send_signal(signal.SIGTERM)
    ended_by(child, signal.SIGTERM, "the watch without its reader")

    print("== as a service: ready, status, watchdog, and the journal's priorities")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(os.path.join(DIR, "notify"))
    errors = os.path.join(DIR, "journal-err")
    open(errors, "w").close()
    stat = os.stat(errors)
    env = dict(os.environ, NOTIFY_SOCKET=os.path.join(DIR, "notify"), WATCHDOG_USEC="2000000",
               JOURNAL_STREAM="%d:%d" % (stat.st_dev, stat.st_ino))
    child = flowbus("watch", "1", "9", "--every", "1h", err="journal-err", env=env)
    messages = []
    notify.settimeout(120)
    while not any(m.startswith("STATUS=") for m in messages):
        messages.append(notify.recv(4096).decode())
    after_poll = len(messages)
    while messages[after_poll:].count("WATCHDOG=1") < 3:  # kept alive while waiting for the next slot
        messages.append(notify.recv(4096).decode())
    child.send_signal(signal.SIGTERM)
    ended_by(child, signal.SIGTERM, "the service")
    if messages[0] != "READY=1":
        fail("not ready first: %r" % messages)
    status = [m for m in messages if m.startswith("STATUS=")][0]
    if not status.endswith(" UTC: 1 of 2 read, 0 queued"):
        fail("status after the poll: " + status)
    if "<6>flowbus: stopped" not in said("journal-err"):
        fail("no priority in the journal: " + said("journal-err"))
    notify.close()

    print("== a CSV file cut short: whole rows only, and exit status 4")
    csv = os.path.join(DIR, "cut.csv")
    header = "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count,reason\n"
    child = flowbus("watch", "1", "--every", "1s", "--count", "2", "--csv", csv, err="csv-err",
                    limit=len(header) + 100)  # the first row fits, the second is cut
    _, notes = child.communicate(timeout=120)
    lines = open(csv).read().split("\n")
    if child.returncode != 4:
        fail("exit %d with a row left unwritten, not 4: %s" % (child.returncode, notes))
    if len(lines) != 3 or lines[2] != "" or ",1,ok," not in lines[1]:
        fail("the cut file is not the header and one whole row: %r" % lines)
    if "1 rows could not be written" not in notes:
        fail("no word of the unwritten row: " + notes)
    print("all passed")


try:
    main()
finally:
    for c in children:
        if c.poll() is None:
            c.kill()
            c.wait()
    subprocess.run(["rm", "-rf", DIR])
