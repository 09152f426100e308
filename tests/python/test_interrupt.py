"""Ctrl-C during a call that waits, and a device that goes away: the call ends
long before its timeout, the device is left quiet (nothing more comes on the
line) and the port is closed."""
import os
import signal
import threading
import time

import pytest

import g0lab
from conftest import line_bytes, simulator_pids

LONG = 30  # seconds: a timeout no call here should come near


def stream_all(dev):
    for _ in dev.stream(timeout=LONG):
        pass


@pytest.mark.parametrize("signals, call, delay", [
    pytest.param(dict(ch1="dc:1.0"),
                 lambda d: d.capture(trigger="rising", level=2.0, timeout=LONG), 0.3,
                 id="waiting for a trigger"),
    pytest.param(dict(ch1="sine:1000:1.65:1"), lambda d: d.capture(timeout=LONG), 0.25,
                 id="in the middle of a frame"),
    pytest.param(dict(ch1="sine:1000:1.65:1"), stream_all, 0.9, id="streaming"),
    pytest.param(dict(ch1="dc:1.0"), lambda d: d.voltmeter(readings=1000, timeout=LONG), 0.3,
                 id="reading the voltmeter"),
    pytest.param(dict(meter_in="square:1000:50"), lambda d: d.meter(readings=1000, timeout=LONG),
                 0.3, id="reading the meter"),
])
def test_ctrl_c_leaves_the_device_quiet_and_the_port_closed(interrupt_after, signals, call, delay):
    with g0lab.simulated(**signals) as dev:
        interrupt_after(delay)
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            call(dev)
        assert time.monotonic() - started < LONG / 5
        assert dev.closed
        with pytest.raises(g0lab.DeviceError, match="closed \\(interrupted\\)"):
            dev.capture()
        # The simulated instrument still runs: quiet, not gone.
        assert line_bytes(dev.port, 0.7) == b""


def test_a_device_that_goes_away_during_a_stream():
    with g0lab.simulated(ch1="sine:1000:1.65:1", timeout=1) as dev:
        (pid,) = simulator_pids()
        threading.Timer(0.8, os.kill, (pid, signal.SIGTERM)).start()
        started = time.monotonic()
        with pytest.raises(g0lab.DeviceError) as gone:
            for _ in dev.stream(timeout=LONG):
                pass
        # Waited for it to come back for the device's timeout, not longer.
        assert time.monotonic() - started < 5
        assert isinstance(gone.value, OSError)
        assert str(gone.value).startswith(
            f"the device at {dev.port} went away and did not come back within 1 s")
