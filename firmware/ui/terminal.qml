// g0lab: the host's user interface, in QML syntax for the host's module
// G0lab. The host reads it as data, never as code: G0lab controls, their
// properties and literal values, ids. A control sends its "send" text;
// %1.. are the values of its "args" (or its own value).
import G0lab

Instrument {
  title: "g0lab"
  Tab {
    title: "Scope"
    Plot { id: scope; channels: 3; samples: 3072; bits: 12
      range: [0, 3.3]; levelControl: level }
    Choice { id: mode; label: "Trigger"
      options: [["rising", "r"], ["falling", "f"], ["auto", "a"]] }
    Number { id: level; label: "Level (code)"; min: 0; max: 4095
      value: 2048 }
    // the limits for 1, 2, 3 channels
    Number { id: rate; label: "Rate (S/s)"; min: 1; value: 100000
      maxByCount: [1684210, 969696, 680851]; count: [ch1, ch2, ch3] }
    Check { id: ch1; label: "CH1"; checked: true }
    Check { id: ch2; label: "CH2" }
    Check { id: ch3; label: "CH3" }
    Check { id: single; label: "Single shot" }
    Choice { id: source; label: "Trigger on"
      options: [["CH1", "0"], ["CH2", "1"], ["CH3", "2"]] }
    Choice { id: pre; label: "Pretrigger"
      options: [["468", "a"], ["1500", "b"], ["2703", "c"]] }
    Button { label: "Apply"
      send: "a,s,%1,%2*%3,%4%5%6%7%8%9;"
      args: [mode, level, rate, ch1, ch2, ch3, single, source, pre] }
    Button { label: "Re-arm"; send: "a,t;" }
  }
  Tab {
    title: "Voltmeter"
    Readout { label: "va"; source: "$$P[0]"; unit: "V" }
    Readout { label: "vb"; source: "$$P[1]"; unit: "V" }
    Readout { label: "vc"; source: "$$P[2]"; unit: "V" }
    Button { label: "Start"; send: "v,r;" }
    Button { label: "Stop"; send: "o;" }
    Number { id: avg; label: "Averaging"; min: 1; max: 1024; value: 15
      send: "v,a,%1;" }
  }
  Tab {
    title: "Meter"
    Readout { label: "Frequency"; source: "$$V measured_frequency"
      unit: "Hz" }
    Readout { label: "Pulse width"; source: "$$V pulse_width"
      unit: "ticks of 15.625 ns" }
    Choice { label: "TIM2 works as"
      options: [["generator 1", "m,0;"], ["frequency meter", "m,1;"]]
      send: "%1" }
    Note { text: "The meter input is PA15, the same pin as generator 1's output: TIM2 is one or the other." }
  }
  Tab {
    title: "Generators"
    Group {
      title: "Generator 1 (PA15)"
      Number { id: f1; label: "Frequency (Hz)"; min: 1; max: 32000000
        value: 1000 }
      Number { id: d1; label: "Duty (%)"; min: 0; max: 100; value: 50 }
      Button { label: "Set"; send: "p,s,%1*%2;"; args: [f1, d1] }
      Switch { label: "Output"; sendOn: "p,1;"; sendOff: "p,0;" }
    }
    Group {
      title: "Generator 2 (PB9)"
      Number { id: f2; label: "Frequency (Hz)"; min: 1; max: 32000000
        value: 1000 }
      Number { id: d2; label: "Duty (%)"; min: 0; max: 100; value: 50 }
      Button { label: "Set"; send: "p,q,%1*%2;"; args: [f2, d2] }
      Switch { label: "Output"; sendOn: "p,2;"; sendOff: "p,3;" }
    }
  }
  Tab {
    title: "Device"
    Button { label: "Reload this description"; send: ".;" }
    Note { text: "The host paces its commands: one at a time." }
  }
}
