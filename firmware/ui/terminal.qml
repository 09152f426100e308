// g0lab bench instrument: the host's user interface.
// Every control sends the command text shown in its "send" line;
// %1, %2 ... stand for the control's current values.
Instrument {
  title: "g0lab"
  Tab {
    title: "Scope"
    Plot { id: scope; channels: 3; samples: 3072; bits: 12; range: [0, 3.3] }
    Choice { id: mode; label: "Trigger"
      options: [["rising", "r"], ["falling", "f"], ["auto", "a"]] }
    Number { id: level; label: "Level"; min: 0; max: 4095; value: 2048 }
    Number { id: rate; label: "Rate (S/s)"; min: 1; max: 2500000; value: 100000 }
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
      args: [mode, level, rate, ch1, ch2, ch3, single, source, pre]
      example: "a,s,r,2048*100000,11100a;" }
    Button { label: "Re-arm"; send: "a,t;" }
  }
  Tab {
    title: "Voltmeter"
    Readout { label: "va"; value: "$$P[0]"; unit: "V" }
    Readout { label: "vb"; value: "$$P[1]"; unit: "V" }
    Readout { label: "vc"; value: "$$P[2]"; unit: "V" }
    Button { label: "Start"; send: "v,r;" }
    Button { label: "Stop"; send: "o;" }
    Number { id: avg; label: "Averaging"; min: 1; max: 1024; value: 15
      send: "v,a,%1;"; example: "v,a,16;" }
  }
  Tab {
    title: "Meter"
    Readout { label: "Frequency"; value: "$$V measured_frequency"; unit: "Hz" }
    Readout { label: "Pulse width"; value: "$$V pulse_width"
      unit: "ticks of 15.625 ns" }
    Choice { label: "TIM2 works as"
      options: [["frequency meter", "m,1;"], ["generator 1", "m,0;"]]
      send: "%1" }
  }
  Tab {
    title: "Generators"
    Group {
      title: "Generator 1 (PA15)"
      Number { id: f1; label: "Frequency (Hz)"; min: 1; max: 1000000; value: 1000 }
      Number { id: d1; label: "Duty (%)"; min: 0; max: 100; value: 50 }
      Button { label: "Set"; send: "p,s,%1*%2;"; args: [f1, d1]
        example: "p,s,1000*50;" }
      Switch { label: "Output"; on: "p,1;"; off: "p,0;" }
    }
    Group {
      title: "Generator 2 (PB9)"
      Number { id: f2; label: "Frequency (Hz)"; min: 1; max: 1000000; value: 1000 }
      Number { id: d2; label: "Duty (%)"; min: 0; max: 100; value: 50 }
      Button { label: "Set"; send: "p,q,%1*%2;"; args: [f2, d2]
        example: "p,q,50*25;" }
      Switch { label: "Output"; on: "p,2;"; off: "p,3;" }
    }
  }
  Tab {
    title: "Device"
    Button { label: "Reload this description"; send: ".;" }
    Note { text: "Wait for each command to finish before sending the next." }
  }
}
