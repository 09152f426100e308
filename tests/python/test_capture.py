"""Captures from the simulated instrument against the signals it was given:
the time axis (trigger at t = 0, the period), the levels and frequencies, the
trigger sample's place, and the files a capture is saved to."""
import math
import threading

import numpy as np
import pytest

import g0lab
from conftest import line_bytes

RING = 3072  # samples of a frame, all channels together


def trigger_row(pretrigger, channels, watched):
    """The row of the trigger sample in an edge frame: the pretrigger length moved back
    to the watched channel's place q in a sequence of k channels, P - ((P - q) mod k)."""
    k, q = len(channels), channels.index(watched)
    index = pretrigger - ((pretrigger - q) % k)
    return (index - q) // k


EDGE_CASES = [
    # signals, capture arguments, the watched signal (offset, amplitude, Hz), other channels' DC
    pytest.param(dict(ch1="sine:1000:1.65:1"),
                 dict(channels=[1], rate=100_000, trigger="rising", level=1.65, on=1, pretrigger=468),
                 (1.65, 1.0, 1000), {}, id="one channel, rising"),
    pytest.param(dict(ch1="dc:0.8", ch2="sine:2000:1.5:1.2"),
                 dict(channels=[1, 2], rate=200_000, trigger="falling", level=1.5, on=2, pretrigger=1500),
                 (1.5, 1.2, 2000), {1: 0.8}, id="two channels, falling on the second"),
    pytest.param(dict(ch1="dc:0.3", ch2="dc:2.9", ch3="sine:500:1.0:0.8"),
                 dict(channels=[1, 2, 3], rate=50_000, trigger="rising", level=1.2, on=3, pretrigger=2703),
                 (1.0, 0.8, 500), {1: 0.3, 2: 2.9}, id="three channels, rising off the middle"),
]


@pytest.mark.parametrize("signals, args, watched, dc", EDGE_CASES)
def test_edge_capture_follows_the_signal_with_the_trigger_at_t0(signals, args, watched, dc):
    with g0lab.simulated(**signals) as dev:
        cap = dev.capture(**args)
    channels, on, level = args["channels"], args["on"], args["level"]
    rows = RING // len(channels)
    assert cap.channels == channels
    assert len(cap) == rows and cap.t.shape == (rows,)
    assert all(cap.volts[ch].shape == (rows,) for ch in channels)
    assert cap.period == pytest.approx(1 / args["rate"], rel=1e-9)
    assert np.allclose(np.diff(cap.t), cap.period, rtol=1e-9)

    ti = trigger_row(args["pretrigger"], channels, on)
    assert cap.trigger_index == ti
    assert cap.t[ti] == 0.0

    v = cap.volts[on]
    falling = args["trigger"] == "falling"
    # The trigger sample is the watched channel's first sample past the level.
    before, at = (v[ti - 1], v[ti]) if not falling else (-v[ti - 1], -v[ti])
    edge_level = -level if falling else level
    assert before <= edge_level + 0.002 and at > edge_level - 0.002

    # The crossing lies within the sample period before t = 0; from it, the
    # whole channel is the simulator's sine within a few converter codes.
    x = (level - v[ti - 1]) / (v[ti] - v[ti - 1])
    crossing = (x - 1) * cap.period
    assert -cap.period <= crossing <= 0
    offset, amplitude, hz = watched
    phase = math.asin((level - offset) / amplitude)
    if falling:
        phase = math.pi - phase
    model = offset + amplitude * np.sin(2 * math.pi * hz * (cap.t - crossing) + phase)
    assert np.max(np.abs(v - model)) < 0.01

    for ch, volts in dc.items():
        assert np.allclose(cap.volts[ch], volts, atol=0.005)
    # Volts are the codes on the 0..3.3 V scale.
    assert np.allclose(cap.volts[on], cap.codes[on] * 3.3 / 4095)


def test_free_running_capture_and_its_measurements():
    with g0lab.simulated(ch1="square:500:0.5:2.5", ch2="triangle:200:0.2:3.0") as dev:
        cap = dev.capture(channels=[1, 2], rate=100_000)
    assert cap.trigger_index is None
    assert cap.t[0] == 0.0 and cap.t[-1] == pytest.approx((len(cap) - 1) * 1e-5)
    assert cap.settings["trigger"] == "auto"
    m = cap.measure()
    assert sorted(m) == [1, 2]
    assert m[1].min == pytest.approx(0.5, abs=0.005) and m[1].max == pytest.approx(2.5, abs=0.005)
    assert m[1].frequency == pytest.approx(500, rel=0.005)
    assert m[1].duty == pytest.approx(50, abs=1)
    assert m[2].frequency == pytest.approx(200, rel=0.01)
    assert m[2].vpp == pytest.approx(2.8, abs=0.02)
    assert "CH1" in cap.measurements_table() and "CH2" in cap.measurements_table()


def test_arrays_are_read_only():
    with g0lab.simulated(ch1="dc:1.0") as dev:
        cap = dev.capture()
    with pytest.raises(ValueError):
        cap.volts[1][0] = 0.0
    copy = cap.volts[1].copy()
    copy[0] = 0.0


def test_other_threads_run_while_a_capture_waits():
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    with g0lab.simulated(ch1="sine:1000:1.65:1") as dev:
        worker = threading.Thread(target=count)
        worker.start()
        try:
            dev.capture()
        finally:
            stop.set()
            worker.join()
    # A capture takes about half a second on the line; a thread held off by
    # the GIL the whole time would count next to nothing.
    assert ticks > 10_000


def test_stream_gives_frames_as_they_come_then_the_line_is_quiet():
    with g0lab.simulated(ch1="sine:1000:1.65:1") as dev:
        frames = list(dev.stream(frames=3, trigger="rising", level=1.65))
        quiet = line_bytes(dev.port, 0.7)
    assert len(frames) == 3
    assert all(f.trigger_index == 468 and f.settings["single"] is False for f in frames)
    assert quiet == b""


def test_leaving_a_stream_early_leaves_the_line_quiet():
    with g0lab.simulated(ch1="sine:1000:1.65:1") as dev:
        for n, _ in enumerate(dev.stream()):
            if n == 1:
                break
        assert line_bytes(dev.port, 0.7) == b""
        # The device goes on as before.
        assert len(dev.capture()) == RING


@pytest.fixture(scope="module")
def capture_to_save():
    with g0lab.simulated(ch1="sine:1000:1.65:1", ch2="square:500:0.5:2.5") as dev:
        return dev.capture(channels=[1, 2], trigger="rising", level=1.65)


def test_csv_holds_the_arrays(capture_to_save, tmp_path):
    cap = capture_to_save
    path = tmp_path / "c.csv"
    cap.save(str(path))
    lines = path.read_text().splitlines()
    assert lines[0] == "time_s,ch1_V,ch2_V"
    table = np.loadtxt(path, delimiter=",", skiprows=1)
    assert table.shape == (len(cap), 3)
    assert np.allclose(table[:, 0], cap.t, atol=1e-11)
    assert np.allclose(table[:, 1], cap.volts[1], atol=1e-6)
    assert np.allclose(table[:, 2], cap.volts[2], atol=1e-6)


@pytest.mark.parametrize("name, magic", [("c.sr", b"PK"), ("c.png", b"\x89PNG"), ("c.SVG", b"<?xml")])
def test_saved_files(capture_to_save, tmp_path, name, magic):
    path = tmp_path / name
    capture_to_save.save(str(path))
    assert path.read_bytes().startswith(magic)
