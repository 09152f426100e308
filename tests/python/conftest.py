"""Fixtures for the tests of the Python module g0lab against the simulated instrument.

Run them with the interpreter the module is built for, which also makes it
importable: build/native/python3-g0lab -m pytest tests/python
"""
import os
import pathlib
import select
import signal
import termios
import threading
import time
import tty

import pytest

import g0lab

REPO = pathlib.Path(__file__).resolve().parents[2]
# The module lies in build/PRESET/python; the command-line tool of the same
# build beside that folder.
BUILD = pathlib.Path(g0lab.__file__).resolve().parents[1]


@pytest.fixture
def cli():
    """The command-line tool g0lab of the build the module comes from."""
    path = BUILD / "g0lab"
    assert path.exists(), f"{path} is not built"
    return str(path)


def line_bytes(port, seconds):
    """What arrives on `port` (a device's pseudo-terminal) within `seconds`,
    read without sending anything: b"" when the device is quiet."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
        got = b""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if select.select([fd], [], [], left)[0]:
                try:
                    got += os.read(fd, 65536)
                except BlockingIOError:
                    pass
        return got
    finally:
        os.close(fd)


@pytest.fixture
def interrupt_after():
    """interrupt_after(seconds): a SIGINT to this process (Ctrl-C) that many
    seconds from now, from another thread, as a terminal sends it."""
    timers = []

    def arm(seconds):
        timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
        timers.append(timer)
        timer.start()

    yield arm
    for t in timers:
        t.cancel()


def simulator_pids():
    """The g0lab-sim processes this test process started."""
    pids = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
            name = stat.read_text().split("(", 1)[1].rsplit(")", 1)[0]
        except OSError:
            continue
        if int(fields[1]) == os.getpid() and name == "g0lab-sim":
            pids.append(int(stat.parent.name))
    return pids
