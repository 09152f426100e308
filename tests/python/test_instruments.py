"""The voltmeter, the meter, the generators and the UI description against the
simulated instrument, and the device left quiet after each of them."""
import numpy as np
import pytest

import g0lab
from conftest import REPO, line_bytes


def test_voltmeter_reads_the_three_inputs():
    with g0lab.simulated(ch1="dc:0.5", ch2="dc:1.5", ch3="dc:2.75") as dev:
        readings = dev.voltmeter(readings=3, average=4)
        quiet = line_bytes(dev.port, 0.5)
    assert readings.shape == (3, 4)
    t, ch1, ch2, ch3 = readings.T
    assert np.all(np.diff(t) > 0)
    # Four scans of 10 ms a reading.
    assert np.all(np.diff(t) == pytest.approx(0.04, abs=0.02))
    assert np.allclose(ch1, 0.5, atol=0.005)
    assert np.allclose(ch2, 1.5, atol=0.005)
    assert np.allclose(ch3, 2.75, atol=0.005)
    assert quiet == b""


@pytest.mark.parametrize("meter_in, frequency, width", [
    ("square:1000:25", 1000, 250e-6),
    ("square:300000:50", 300000, None),   # above 125 kHz: no pulse width
    (None, None, None),                    # no signal: no values
])
def test_meter(meter_in, frequency, width):
    signals = dict(meter_in=meter_in) if meter_in else {}
    with g0lab.simulated(**signals) as dev:
        values = dev.meter(readings=2, timeout=5)
        quiet = line_bytes(dev.port, 0.5)
    assert values.shape == (2, 2)
    f, w = values.T
    if frequency is None:
        assert np.all(np.isnan(f))
    else:
        assert np.allclose(f, frequency, rtol=1e-3)
    if width is None:
        assert np.all(np.isnan(w))
    else:
        assert np.allclose(w, width, rtol=1e-3)
    assert quiet == b""


def test_generator_2_measured_by_the_meter():
    with g0lab.simulated(meter_in="pin:PB9") as dev:
        made = dev.generator(2, freq=5000, duty=30, on=True)
        (f, w), = dev.meter()
    assert made["pin"] == "PB9" and made["on"] is True
    # What it says it makes follows from its timer values, and is what the
    # meter measures on its pin.
    assert made["frequency"] == pytest.approx(64e6 / ((made["psc"] + 1) * (made["arr"] + 1)))
    assert made["duty"] == pytest.approx(100 * made["ccr"] / (made["arr"] + 1))
    assert f == pytest.approx(made["frequency"], rel=1e-3)
    assert w == pytest.approx(made["duty"] / 100 / made["frequency"], rel=1e-2)


def test_generator_switched_off_stops_the_signal():
    with g0lab.simulated(meter_in="pin:PB9") as dev:
        dev.generator(2, freq=2000, on=True)
        assert dev.generator(2, on=False) == {"generator": 2, "pin": "PB9", "on": False}
        (f, _), = dev.meter(readings=1, timeout=5)
    assert np.isnan(f)


def test_ui_description_is_the_stored_document():
    with g0lab.simulated() as dev:
        document = dev.ui_description()
    stored = (REPO / "firmware/ui/terminal.qml").read_text()
    assert document.strip() == stored.strip()
