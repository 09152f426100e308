#!/usr/bin/python3
"""Writes the fuzzer's seed inputs into tests/fuzz/corpus/seed-*.

Each seed is a session of commands at given times (seconds from power-on)
with the signals on the inputs, written in the input language of
tests/fuzz/session_input.hpp: the sessions the issues found faults with,
every command at the edges of its fields, and hostile streams. The fuzzer
starts from them; the corpus replay (ctest fuzz_corpus_*) runs them on both
devices.

usage: tests/fuzz/seeds.py        (rewrites the seed-* files)
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
BANDS = "`1q1000,0.5,1.0`2q700,2.0,2.5`3q300,3.0,3.2`mp"


def chunk_end_us(at_us, count):
    # HostLine::character_end: 10 bits a character at 115200 baud, in 64 MHz cycles.
    cycles = at_us * 64 + (count * 10 * 64_000_000 + 57_600) // 115_200
    return (cycles + 63) // 64


def timed(sends, signals=""):
    """sends: (seconds, text) in time order -> the input bytes."""
    out, cursor = signals, 0
    for t, text in sends:
        at = round(t * 1e6)
        wait = max(0, at - cursor)
        out += f"`w{wait}" + text.replace("`", "``")
        cursor = chunk_end_us(max(at, cursor), len(text))
    return out


def session_a():
    junk = "x" * 70 + ";"
    return timed([(0.01, "m,1;"), (0.02, "p,q,1000*30;"), (0.03, "p,2;"), (0.04, "a,s,r,930*100000,11100a;"),
                  (0.3, "p,q,5000*74;"), (0.724565, ".;"), (0.792185, "v,a,15;"), (0.913248, "p,s,10000*38;"),
                  (0.969897, "p,3;"), (0.98668, "a,s,a,2790*50000,01001c;"), (1.108481, "a,s,f,3850*500000,01102a;"),
                  (1.2204, "a,s,a,2790*10000,10101a;"), (1.259621, "a,t;"), (1.669167, "a,t;"),
                  (1.89526, "p,s,100*84;"), (2.303975, "a,s,f,2790*50000,11111c;"), (2.325558, "a,t;"),
                  (2.471589, "p,q,2000*67;"), (2.484905, "v,a,64;"), (2.704296, "m,0;"),
                  (2.731225, "a,s,r,2790*10000,11101b;"), (2.774157, "p,0;"), (3.097069, "p,3;"),
                  (3.13642, "m,1;"), (3.579362, ".;"), (3.993636, "v,r;"), (4.052764, "p,q,1000*13;"),
                  (4.489949, "p,2;"), (4.523243, "m,0;"), (4.66681, "o;"), (4.739654, "p,q,5000*89;"),
                  (4.985056, "p,q,2000*93;"), (5.286098, junk), (5.306098, ".;")], BANDS)


def session_b():
    junk = "x" * 70 + ";"
    return timed([(0.01, "m,1;"), (0.02, "p,q,1000*30;"), (0.03, "p,2;"), (0.04, "a,s,r,930*100000,11100a;"),
                  (0.3, ".;"), (0.353141, "p,q,2000*99;"), (0.763046, "p,1;"), (1.199491, "v,a,1024;"),
                  (1.619988, ".;"), (1.654416, "a,s,f,3850*50000,00102c;"), (1.999037, "o;"),
                  (2.078495, "a,s,a,3850*10000,10002b;"), (2.164445, "p,2;"), (2.178882, "a,s,f,3850*1000000,11102b;"),
                  (2.247752, "p,3;"), (2.597669, "a,s,r,2790*10000,01101c;"), (3.042144, "o;"), (3.382971, "p,0;"),
                  (3.403898, "p,q,2000*25;"), (3.500278, "p,3;"), (3.633092, "v,a,64;"), (3.716054, "v,a,1024;"),
                  (4.035969, "p,q,2000*72;"), (4.050097, "v,a,1024;"), (4.192772, "a,s,r,930*500000,11110c;"),
                  (4.296563, "a,s,f,2790*1000000,11101c;"), (4.353777, "p,q,500*6;"), (4.698756, "p,3;"),
                  (4.999103, junk), (5.019103, ".;")], BANDS)


SEEDS = {
    "ui-request": timed([(0.01, ".;")]),
    "mixed-session-a": session_a(),
    "mixed-session-b": session_b(),
    # A pretrigger part that takes minutes to fill, then a request.
    "slow-pretrigger": timed([(0.01, "a,s,r,2048*10,10000c;"), (0.5, ".;")], "`1d1.0"),
    "slow-three-channels": timed([(0.01, "a,s,r,4095*5,11100a;"), (0.3, ".;")], "`1d1.0"),
    "voltmeter-stopped-then-scope": timed([(0.01, "o;"), (0.3, "a,s,a,0*100000,10000a;")], "`1s1000,1.65,1.5"),
    "voltmeter-stop-start": timed([(0.01, "o;"), (0.05, "v,r;"), (0.6, "o;"), (0.65, "a,s,r,2048*100000,11100a;")]),
    # A settings command while the voltmeter runs: the scope's fast clock, and
    # the voltmeter still stopping it for every evaluation with the converter
    # started (it must rearm at each trigger, or its first conversion after
    # the pause is wrong).
    "voltmeter-then-fast-scope": timed([(0.01, "v,r;"), (0.2, "a,s,a,0*100000,11100a;"), (0.9, ".;")]),
    "single-rearm-during-frame": timed([(0.01, "a;"), (0.5, "a,s,a,0*100000,10010a;"), (0.6, "a,t;")]),
    "edge-at-1MSps": timed([(0.01, "a,s,r,2048*1000000,10000a;")], "`1s10000,1.65,1.5"),
    "edge-at-top-rates": timed([(0.01, "a,s,r,2048*2000000,10000a;"), (0.4, "a,s,f,2048*9999999,11000b;"),
                                (0.8, "a,s,r,2048*4000000,11100c;")], "`1s20000,1.65,1.5"),
    "voltmeter-cut-by-scope": timed([(0.01, "v,a,1;"), (0.02, "v,r;"), (0.489, "o;"), (0.4893, "a,s,a,0*1000000,10000a;"),
                                     (0.8, ".;"), (0.9, "o;"), (0.91, "a,s,a,0*1000000,10000a;")]),
    "ui-requests-during-a-frame": timed([(0.01, "a;"), (0.2, ".;" * 50)]),
    "edge-500k-ui-at-frame-ends": timed([(0.01, "m,1;"), (0.02, "p,q,1000*30;"), (0.03, "p,2;"),
                                         (3.1298, "a,s,r,2790*500000,11101c;"), (3.8298, ".;"), (5.1482, ".;")]),
    # Generator 2 wired to the meter, up to its top frequency (each edge of
    # the input costs the simulation an event: the fast part is kept short).
    "meter-and-generators": timed([(0.01, "m,1;"), (0.02, "p,q,250000*50;"), (0.03, "p,2;"), (0.1, "v,r;"),
                                   (0.3, "p,q,32000000*50;"), (0.32, "p,q,1*0;"), (0.4, "p,s,1000*101;"),
                                   (0.45, "p,3;"), (0.5, "m,0;"), (0.55, "p,0;")]),
    "meter-fast-input": timed([(0.01, "m,1;"), (0.02, "v,r;"), (0.3, "o;")], "`mq300000,50"),
    # Numbers beyond their fields (rates wrap to the top rate: kept short).
    "fields-at-their-edges": timed([(0.01, "a,s,r,99999999999*4294967295,11111c;"), (0.03, "a,s,f,-1*-5,00000z;"),
                                    (0.05, "a,s,;"), (0.07, "a,s,r;"), (0.09, "a,s,a,0*0,0;"),
                                    (0.11, "a,s,a,2048*1,10000a;"), (0.15, "v,a,0;"), (0.2, "v,a,99999;"),
                                    (0.25, "v,a,-1;"), (0.3, "p,s,0*0;"), (0.35, "p,q,4294967295*4294967295;"),
                                    (0.4, "p,9;"), (0.45, "m,9;")]),
    "hostile-bytes": timed([(0.01, "\r\n;;;\x00\xff$$C1,f8;\n.\r;"), (0.05, "a" * 200 + ";"), (0.1, "," * 64 + ";"),
                            (0.15, "\x00" * 30), (0.2, ".;")]),
    "split-across-time": "`1s1000,1.65,1.5`w10000a,s,r`w5000,2048*100`w200000000,11100a;`w300000.`w40000;",
    "commands-back-to-back": timed([(0.01, "a,s,r,2048*100000,11100a;v,r;o;m,1;p,q,5000*50;p,2;.;a,t;v,a,7;.;")]),
}


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(text.encode("latin-1"))
    print(f"{len(SEEDS)} seeds in {corpus}")


if __name__ == "__main__":
    main()
