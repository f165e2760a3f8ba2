#!/usr/bin/env python3
"""Idle cost of the daemon: CPU share of one core and resident memory while nothing happens.

Runs meshhubd against the coordinator simulator in a scratch root and a network namespace of its own, with a device
file of the given size, waits until it is started, then samples /proc for the given time. Targets on the board: under 0.5 % of a core, under 8 MB
resident, no growth. This is a measurement, not a test: it prints and never fails on a number.

    bench/idle_cpu.py --meshhubd build/meshhubd [--seconds 60]
"""
import argparse
import os
import select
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


def thread_cpu_us(pid):
    """CPU time of each thread (name -> microseconds), from the scheduler's nanosecond counters."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out["%s (%s)" % (name, tid)] = int(f.read().split()[0]) // 1000
        except OSError:
            pass
    return out


def bare_wakeup_us(period_ms=20, count=100):
    """What one timed wakeup costs on this machine alone: a thread that only sleeps on poll, like a periodic tick."""
    r, w = os.pipe()
    p = select.poll()
    p.register(r, select.POLLIN)
    t0 = time.thread_time_ns()
    for _ in range(count):
        p.poll(period_ms)
    cost = (time.thread_time_ns() - t0) / count / 1000
    os.close(r)
    os.close(w)
    return cost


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
        # Idle means after the start: the reads of every stored device after a reboot run for a while.
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline and any(n.startswith("GWRebootGetDevi") for n in thread_cpu_us(proc.pid)):
            time.sleep(1)
        time.sleep(2)
        t0, c0, r0, th0 = time.monotonic(), cpu_ticks(proc.pid), rss_kb(proc.pid), thread_cpu_us(proc.pid)
        time.sleep(args.seconds)
        t1, c1, r1, th1 = time.monotonic(), cpu_ticks(proc.pid), rss_kb(proc.pid), thread_cpu_us(proc.pid)
        share = 100.0 * (c1 - c0) / hz / (t1 - t0)
        print("idle CPU: %.3f %% of one core over %.0f s (target < 0.5 %%)" % (share, t1 - t0))
        used = sorted(((th1[k] - th0.get(k, 0), k) for k in th1), reverse=True)
        for us, name in used[:5]:
            print("  %-40s %.3f %%" % (name, 100.0 * us / 1e6 / (t1 - t0)))
        # The 20 ms module tick is mandated; its share is mostly what a wakeup costs here, so show that cost.
        print("one timed wakeup alone costs %.0f us here: a 20 ms tick is %.3f %% of a core on this machine"
              % (bare_wakeup_us(), bare_wakeup_us() * 50 / 1e4))
        print("resident with %d devices stored: %d kB at start of window, %d kB at end (target < 8192 kB, no growth)"
              % (args.devices, r0, r1))
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(20)
        sim.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
