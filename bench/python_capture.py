"""How long dev.capture() takes, from the call to the arrays, against the time
the frame itself spends on the line at 115200 baud (goal: within 5 % of it).

    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_capture.py

Against the simulated instrument at real time. Besides the frame, a call
spends: the settings command on the line and the device's prescaler search,
the capture itself (the frame's sample instants at the rate), and the value
report the device sends before each frame. Nothing is asserted.
"""
import statistics
import time

import g0lab

BAUD_BYTES_PER_S = 115200 / 10
REPEATS = 5
CASES = [
    ("1 channel, 1 MS/s, free-running", dict(channels=[1], rate=1_000_000)),
    ("1 channel, 1 MS/s, rising edge", dict(channels=[1], rate=1_000_000, trigger="rising", level=1.65)),
    ("3 channels, 1.39 MS/s, free-running", dict(channels=[1, 2, 3], rate=1_391_304)),
    ("1 channel, 100 kS/s, free-running", dict(channels=[1], rate=100_000)),
]

print(f"{'capture':38} {'call s':>8} {'line s':>8} {'call/line':>10} {'capture s':>10}")
with g0lab.simulated(ch1="sine:20000:1.65:1", ch2="dc:1.0", ch3="dc:2.0") as dev:
    for name, args in CASES:
        times = []
        for _ in range(REPEATS):
            started = time.perf_counter()
            cap = dev.capture(**args)
            times.append(time.perf_counter() - started)
        call = statistics.median(times)
        line = cap.header["bytes"] / BAUD_BYTES_PER_S
        sampling = len(cap) * cap.period
        print(f"{name:38} {call:8.4f} {line:8.4f} {call / line:10.3f} {sampling:10.4f}")
