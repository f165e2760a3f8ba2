#!/usr/bin/env python3
"""Idle cost of the daemon: CPU share of one core and resident memory while nothing happens.

Runs meshhubd against the coordinator simulator in a scratch root and a network namespace of its own, with a device
file of the given size, waits until it is started, then samples /proc for the given time. Targets on the board: under 0.5 % of a core, under 8 MB
resident, no growth. This is a measurement, not a test: it prints and never fails on a number.

    bench/idle_cpu.py --meshhubd build/meshhubd [--seconds 60]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "sim"))
from coordsim import CoordinatorSim  # noqa: E402

READY = b"[(Zzmain)main_SafeFork]main:while(1)"


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--meshhubd", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--devices", type=int, default=200, help="device endpoints stored before the start")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="meshhubd-bench-")
    for d in ("board", "home/vtr/qzkDat", "home/vtr/config"):
        os.makedirs(os.path.join(root, d))
    # A home of the given size, stored as the device file holds it.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
    from test_zcl import device_line  # noqa: E402
    os.makedirs(os.path.join(root, "home/qdu/qzkDat"), exist_ok=True)
    with open(os.path.join(root, "home/qdu/qzkDat/ZbGwDevicelistFile.dat"), "w") as f:
        for i in range(args.devices):
            f.write(device_line(mac="00124b%010x" % (0x100000 + i), nwk=0x1000 + i, name="device %d" % i))
    sim = CoordinatorSim().start()
    # Real pacing: the start takes its mandated 10 s and more, and the loop its real LED passes.
    env = dict(os.environ, MESHHUBD_ROOT=root, MESHHUBD_TIME_SCALE="1", MESHHUBD_PROBE_HOST="127.0.0.1:9")
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    proc = subprocess.Popen(unshare + ["sh", "-c", 'ip link set lo up && exec "$0" "$@"', os.path.abspath(args.meshhubd),
                                       "-d", sim.device_path, "-s", "lo", "-n"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        for line in proc.stdout:
            if READY in line:
                break
        # Keep draining the console so the daemon never blocks on it.
        drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        hz = os.sysconf("SC_CLK_TCK")
        time.sleep(2)
        t0, c0, r0 = time.monotonic(), cpu_ticks(proc.pid), rss_kb(proc.pid)
        time.sleep(args.seconds)
        t1, c1, r1 = time.monotonic(), cpu_ticks(proc.pid), rss_kb(proc.pid)
        share = 100.0 * (c1 - c0) / hz / (t1 - t0)
        print("idle CPU: %.3f %% of one core over %.0f s (target < 0.5 %%)" % (share, t1 - t0))
        print("resident with %d devices stored: %d kB at start of window, %d kB at end (target < 8192 kB, no growth)"
              % (args.devices, r0, r1))
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(20)
        sim.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
