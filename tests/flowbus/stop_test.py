#!/usr/bin/env python3
"""flowbus stopped by signals, in real time against bussim on a pseudo-terminal:
it ends by the signal that stopped it after letting the port go, a second
signal ends a stop that waits for a broker, and a watch started before its
adapter exists reads the meters once it appears.
usage: stop_test.py BIN_DIR"""

import os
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


def flowbus(*args, err="err"):
    errors = open(os.path.join(DIR, err), "w")
    child = subprocess.Popen([os.path.join(BIN, "flowbus"), *args, "--port", PORT],
                             stdout=subprocess.PIPE, stderr=errors, text=True)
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
    print("all passed")


try:
    main()
finally:
    for c in children:
        if c.poll() is None:
            c.kill()
            c.wait()
    subprocess.run(["rm", "-rf", DIR])
