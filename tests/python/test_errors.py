"""What the module refuses and how it fails: the values the command-line tool
refuses (exit code 2) raise ValueError in the same words, a missing, wrong or
silent device raises g0lab.DeviceError (an OSError) with the tool's reason,
and a wait that ends raises g0lab.Timeout saying what it waited for."""
import errno
import os
import subprocess
import time

import pytest

import g0lab

# A call on an open simulated device, the command line that asks the same,
# and the names of the value there and here.
REFUSALS = [
    (lambda d: d.capture(rate=4_000_000), ["capture", "--rate", "4000000"], "rate"),
    (lambda d: d.capture(channels=[1, 2], rate=2_000_001), ["capture", "--channels", "1,2", "--rate", "2000001"], "rate"),
    (lambda d: d.capture(level=3.4), ["capture", "--level", "3.4"], "level"),
    (lambda d: d.capture(level=-0.1), ["capture", "--level=-0.1"], "level"),
    (lambda d: d.capture(channels=[4]), ["capture", "--channels", "4"], "channels"),
    (lambda d: d.capture(trigger="edge"), ["capture", "--trigger", "edge"], "trigger"),
    (lambda d: d.capture(on=4), ["capture", "--trigger-channel", "4"], "trigger-channel"),
    (lambda d: d.capture(pretrigger=500), ["capture", "--pretrigger", "500"], "pretrigger"),
    (lambda d: d.stream(frames=0), ["capture", "--frames", "0"], "frames"),
    (lambda d: d.stream(frames=100_001), ["capture", "--frames", "100001"], "frames"),
    (lambda d: d.generator(2, freq=0), ["gen", "2", "--freq", "0"], "freq"),
    (lambda d: d.generator(2, freq=32_000_001), ["gen", "2", "--freq", "32000001"], "freq"),
    (lambda d: d.generator(1, freq=1000, duty=101), ["gen", "1", "--freq", "1000", "--duty", "101"], "duty"),
    (lambda d: d.generator(3, on=True), ["gen", "3", "--on"], "generator"),
    (lambda d: d.voltmeter(average=0), ["log", "--average", "0"], "average"),
    (lambda d: d.voltmeter(average=1025), ["log", "--average", "1025"], "average"),
    (lambda d: d.voltmeter(readings=0), ["log", "--readings", "0"], "readings"),
    (lambda d: d.meter(readings=0), ["meter", "--readings", "0"], "readings"),
    (lambda d: d.ui_description(timeout=0), ["--timeout", "0", "ui"], "timeout"),
]


@pytest.fixture(scope="module")
def device():
    with g0lab.simulated() as dev:
        yield dev


def cli_refusal(cli, args):
    """The command line's reason for refusing `args`, without its '--option: '."""
    run = subprocess.run([cli, "--sim", *args], capture_output=True, text=True, timeout=20)
    assert run.returncode == 2, run.stderr
    line = run.stderr.splitlines()[0]
    return line.split(": --", 1)[-1].lstrip("-").split(": ", 1)


@pytest.mark.parametrize("call, args, field", REFUSALS, ids=[" ".join(r[1]) for r in REFUSALS])
def test_refused_as_the_command_line_refuses(device, cli, call, args, field):
    cli_field, cli_reason = cli_refusal(cli, args)
    with pytest.raises(ValueError) as refused:
        call(device)
    python_field, python_reason = str(refused.value).split(": ", 1)
    if field is not None:
        assert cli_field == field
        # The command line's names, as Python spells its arguments.
        assert python_field == {"trigger-channel": "on"}.get(field, field)
        assert python_reason == cli_reason
    else:
        # Refused here too, for the same value (the command line names it
        # as its option parser does).
        assert python_reason
    # Nothing was sent: the device works as before.
    assert not device.closed


@pytest.mark.parametrize("kwargs, args", [
    (dict(ch1="sine:1000"), ["--ch1", "sine:1000"]),
    (dict(ch2="wobble:3"), ["--ch2", "wobble:3"]),
    (dict(meter_in="pin:PA1"), ["--meter-in", "pin:PA1"]),
    (dict(noise=-1.0), ["--noise", "-1"]),
    (dict(emulate="/no/such/g0lab.elf"), ["--emulate", "/no/such/g0lab.elf"]),
    (dict(emulate="/tmp"), ["--emulate", "/tmp"]),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_simulator_options_refused_as_the_command_line_refuses(cli, kwargs, args):
    cli_field, cli_reason = cli_refusal(cli, [*args, "log"])
    with pytest.raises(ValueError) as refused:
        g0lab.simulated(**kwargs)
    python_field, python_reason = str(refused.value).split(": ", 1)
    assert python_field == cli_field.replace("-", "_")
    assert python_reason == cli_reason


def cli_failure(cli, port, *extra):
    run = subprocess.run([cli, "--port", port, *extra, "ui"], capture_output=True, text=True,
                         timeout=20)
    assert run.returncode == 1, run.stderr
    return run.stderr.splitlines()[0].split(": ", 1)[1]


@pytest.mark.parametrize("port, code", [
    ("/dev/does-not-exist", errno.ENOENT),
    ("/dev/null", errno.ENOTTY),
])
def test_a_port_that_cannot_be_used(cli, port, code):
    with pytest.raises(g0lab.DeviceError) as failed:
        g0lab.open(port)
    assert isinstance(failed.value, OSError)
    assert failed.value.errno == code
    assert str(failed.value) == cli_failure(cli, port)


def test_a_silent_device(cli):
    """A terminal nobody answers on: the open refuses it, in the tool's words."""
    master, slave = os.openpty()
    try:
        port = os.ttyname(slave)
        started = time.monotonic()
        with pytest.raises(g0lab.DeviceError) as failed:
            g0lab.open(port, timeout=0.5)
        assert time.monotonic() - started < 5
        assert str(failed.value).startswith(f"no answer from the device at {port}")
        assert str(failed.value) == cli_failure(cli, port, "--timeout", "0.5")
    finally:
        os.close(master)
        os.close(slave)


def test_a_trigger_that_never_comes():
    with g0lab.simulated(ch1="dc:1.0") as dev:
        with pytest.raises(g0lab.Timeout) as waited:
            dev.capture(trigger="rising", level=2.0, timeout=0.5)
        assert isinstance(waited.value, TimeoutError) and isinstance(waited.value, g0lab.DeviceError)
        assert str(waited.value).startswith(
            "no capture within 500 ms: waited for a rising edge through 2.000 V (code 2482) on "
            "channel 1, which is enabled")
        # Still usable.
        assert len(dev.capture()) == 3072


def test_save_refuses_what_it_cannot_write(tmp_path):
    with g0lab.simulated(ch1="dc:1.0") as dev:
        cap = dev.capture()
    with pytest.raises(ValueError, match="must end in .csv, .sr, .png or .svg"):
        cap.save(str(tmp_path / "c.txt"))
    with pytest.raises(OSError, match="does not exist"):
        cap.save(str(tmp_path / "no-folder" / "c.csv"))


def test_a_closed_device_says_so():
    dev = g0lab.simulated()
    dev.close()
    dev.close()
    assert dev.closed
    with pytest.raises(g0lab.DeviceError, match="is closed"):
        dev.capture()


def test_every_function_has_its_manual():
    """help(g0lab) reads as a manual: every class, function and method says what it does."""
    missing = []
    for name in dir(g0lab):
        if name.startswith("_"):
            continue
        obj = getattr(g0lab, name)
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                if not member.startswith("_") and not (getattr(value, "__doc__", "") or "").strip():
                    missing.append(f"{name}.{member}")
    assert missing == []
