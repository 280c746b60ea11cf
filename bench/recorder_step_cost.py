#!/usr/bin/env python3
"""The recorder's cost on a Cortex-M3: code size and the instructions of one
recorder_step() on the armed path with 4 channels, counted with gdb's stepi
on QEMU's stm32vldiscovery running the board variant of the demo firmware.

Built twice into a temporary folder with firmware/build.sh: with the demo's
own flags (-O1) and with -O2. For each build, gdb stops at recorder_step,
writes the settings into the block as the host would (channels wave_count
(4 bytes), wave_triangle (2, signed), wave_level (4, float) and wave_fine
(8, double); the trigger wave_level > 1000, which never comes; pre-trigger
0%, so that every step is armed and judges the trigger) and the arm word,
lets one step take the arm, then counts the instructions from the entry of
each of the next steps to its return. The same with an edge trigger
(wave_level rises through 1000), which takes the general test. It also counts a step of the part
after a trigger (wave_level > -1000, which comes at once, pre-trigger 0%).

Usage: bench/recorder_step_cost.py   (needs arm-none-eabi-gcc,
qemu-system-arm and gdb-multiarch)
"""
import os
import re
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

GDB_SCRIPT = r'''
import gdb
gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("target remote :%(port)d")
gdb.execute("break *recorder_step")
gdb.execute("continue")
def addr(name):
    return int(gdb.parse_and_eval("(unsigned)&" + name))
def setup(op_value_bits, pre, op=2):
    b = "tavrin_recorder"
    gdb.execute("set var %%s.channel_count = 4" %% b)
    chans = [("wave_count", 4, 0), ("wave_triangle", 2, 1), ("wave_level", 4, 2), ("wave_fine", 8, 2)]
    for i, (name, size, kind) in enumerate(chans):
        gdb.execute("set var %%s.channels[%%d].address = %%d" %% (b, i, addr(name)))
        gdb.execute("set var %%s.channels[%%d].size = %%d" %% (b, i, size))
        gdb.execute("set var %%s.channels[%%d].type = %%d" %% (b, i, kind))
    gdb.execute("set var %%s.mode = 0" %% b)
    gdb.execute("set var %%s.pre_percent = %%d" %% (b, pre))
    gdb.execute("set var %%s.trigger_channel = 2" %% b)
    gdb.execute("set var %%s.trigger_op = %%d" %% (b, op))
    gdb.execute("set var %%s.decimation = 1" %% b)
    gdb.execute("set var %%s.trigger_lo = %%d" %% (b, op_value_bits))
    gdb.execute("set var %%s.trigger_hi = 0" %% b)
    gdb.execute("set var %%s.control = 0x101" %% b)
def count_one():
    # At the entry of recorder_step: step until the return address.
    lr = int(gdb.parse_and_eval("$lr")) & ~1
    n = 0
    while True:
        gdb.execute("stepi", to_string=True)
        n += 1
        if int(gdb.parse_and_eval("$pc")) == lr:
            return n
def state():
    return int(gdb.parse_and_eval("tavrin_recorder.state"))
import struct
never = struct.unpack("<I", struct.pack("<f", 1000.0))[0]
at_once = struct.unpack("<I", struct.pack("<f", -1000.0))[0]
setup(never, 0)
gdb.execute("continue")          # this step takes the arm
counts = []
for _ in range(8):
    gdb.execute("continue")
    if state() != 1:
        raise SystemExit("not armed: state %%d" %% state())
    counts.append(count_one())
print("ARMED", " ".join(str(c) for c in counts))
setup(never, 0, 6)                # rises through 1000: an edge, never met
gdb.execute("continue")          # takes the arm
gdb.execute("continue")          # the first sample, for its value only
edges = []
for _ in range(4):
    gdb.execute("continue")
    if state() != 1:
        raise SystemExit("not armed: state %%d" %% state())
    edges.append(count_one())
print("EDGE", " ".join(str(c) for c in edges))
setup(at_once, 0)
gdb.execute("continue")          # takes the arm
gdb.execute("continue")          # the trigger sample
gdb.execute("continue")
if state() != 3:
    raise SystemExit("not triggered: state %%d" %% state())
print("TRIGGERED", count_one())
gdb.execute("kill")
'''


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def measure(opt, out):
    env = dict(os.environ, ARM_OPT=opt)
    subprocess.run([os.path.join(ROOT, "firmware", "build.sh"), out], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    elf = os.path.join(out, "board", "demo_stm32vldiscovery.elf")
    nm = subprocess.run(["arm-none-eabi-nm", "-S", elf], check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tT":
            sizes[parts[3]] = int(parts[1], 16)
    recorder = {k: v for k, v in sizes.items() if k in ("recorder_init", "recorder_step", "recorder_key",
                                                         "take_control", "triggered", "finish", "index_of", "arm", "set_trigger", "key_masks",
                                                         "all_ones", "refuse", "publish_state", "share_of")}
    port = free_port()
    qemu = subprocess.Popen(["qemu-system-arm", "-M", "stm32vldiscovery", "-display", "none", "-monitor", "none",
                             "-serial", "null", "-kernel", elf, "-S", "-gdb", "tcp::%d" % port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        script = os.path.join(out, "count.py")
        with open(script, "w") as f:
            f.write(GDB_SCRIPT % {"port": port})
        r = subprocess.run(["gdb-multiarch", "-batch", "-nx", "-ex", "file " + elf, "-x", script],
                           capture_output=True, text=True, timeout=300)
    finally:
        qemu.kill()
        qemu.wait()
    armed = re.search(r"^ARMED (.*)$", r.stdout, re.M)
    triggered = re.search(r"^TRIGGERED (\d+)$", r.stdout, re.M)
    edge = re.search(r"^EDGE (.*)$", r.stdout, re.M)
    if not armed or not triggered or not edge:
        sys.exit("gdb failed:\n" + r.stdout + r.stderr)
    counts = [int(c) for c in armed.group(1).split()]
    print(f"{opt}: code {sum(recorder.values())} bytes "
          f"({', '.join(f'{k} {v}' for k, v in sorted(recorder.items()))}); "
          f"recorder_step alone {recorder.get('recorder_step', 0)} bytes")
    print(f"{opt}: armed step with 4 channels: {min(counts)}..{max(counts)} instructions "
          f"(call and return included), trigger wave_level > 1000; with an edge trigger (rises): "
          f"{max(int(c) for c in edge.group(1).split())}; after the trigger: {triggered.group(1)}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for opt in ("-O1", "-O2"):
            measure(opt, os.path.join(tmp, opt.strip("-")))


if __name__ == "__main__":
    main()
