#!/usr/bin/env python3
"""Asks the program behind an X window whether it answers, as a window manager does.

usage: ping_window.py WINDOW_ID SECONDS

Sends the window the _NET_WM_PING message of its WM_PROTOCOLS and waits for
the program to send it back to the root window. Only the program's own event
loop answers: a frozen program does not, though the X server still tells its
window's title and size. Exit status 0 when the answer came within SECONDS, 1
when it did not.
"""
import ctypes
import select
import sys
import time

ClientMessage = 33
StructureNotifyMask = 1 << 17
SubstructureNotifyMask = 1 << 19


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):  # XEvent: room for the largest event
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main(window, seconds):
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("ping_window: cannot open the display")
    root = x.XDefaultRootWindow(display)
    protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping = x.XInternAtom(display, b"_NET_WM_PING", 0)
    # Where the answer is sent (programs differ in the mask they send it with).
    x.XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask)
    stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF or 1
    event = Event()
    event.client.type = ClientMessage
    event.client.window = window
    event.client.message_type = protocols
    event.client.format = 32
    event.client.data[0] = ping
    event.client.data[1] = stamp
    event.client.data[2] = window
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    deadline = time.monotonic() + seconds
    answered = False
    while not answered:
        while not answered and x.XPending(display) > 0:
            got = Event()
            x.XNextEvent(display, ctypes.byref(got))
            answered = (got.type == ClientMessage and got.client.message_type == protocols
                        and got.client.data[0] == ping and got.client.data[1] == stamp
                        and got.client.data[2] == window)
        left = deadline - time.monotonic()
        if answered or left <= 0:
            break
        select.select([x.XConnectionNumber(display)], [], [], left)
    x.XCloseDisplay(display)
    return 0 if answered else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(int(sys.argv[1], 0), float(sys.argv[2])))
