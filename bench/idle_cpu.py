#!/usr/bin/python3
"""Idle cost of the daemon: CPU share of one core, wakeups a second and resident memory while nothing happens, after
a run of control requests, beside Debian's mosquitto idle in the same window.

    bench/idle_cpu.py --meshhubd build/meshhubd [--seconds 60] [--devices 200] [--requests 1000] [--soak 600]

Runs itself again inside a fresh network namespace (unshare -n, loopback only): meshhubd against the coordinator
simulator in a scratch root with a device file of the given size, real pacing (time scale 1). Once the start's reads
are over it sends the control requests (toggles to the last stored device, one at a time), then samples /proc over
the window; with --soak it samples resident memory again after that many more idle seconds. mosquitto (one idle
client connected) is sampled over the same window. Bounds on the board: under 0.1 % of a core and under 10 wakeups
a second, under 8 MB resident, no growth. A measurement, not a test: it prints and never fails on a number.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from netns_run import MOSQ_PORT, rerun_in_namespace

READY = b"[(Zzmain)main_SafeFork]main:while(1)"


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def threads(pid):
    """name (tid) -> (CPU microseconds, context switches) for each thread."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                cpu = int(f.read().split()[0]) // 1000
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            out["%s (%s)" % (name, tid)] = (cpu, switches)
        except OSError:
            pass
    return out


def resident_split(pid):
    """(anonymous kB, file-backed kB, [(kB, file)] largest file mappings first) of a process."""
    anon = files = 0
    by_file = {}
    name = ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if head and "-" in head[0] and ":" not in head[0]:
                name = head[5] if len(head) > 5 else ""
            elif head and head[0] == "Rss:":
                kb = int(head[1])
                if name.startswith("/"):
                    files += kb
                    by_file[name] = by_file.get(name, 0) + kb
                else:
                    anon += kb
    return anon, files, sorted(((kb, os.path.basename(n)) for n, kb in by_file.items()), reverse=True)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Window:
    """CPU share, wakeups a second and resident memory of one process over a stretch of time."""

    def __init__(self, pid):
        self.pid, self.t0, self.c0, self.th0 = pid, time.monotonic(), cpu_ticks(pid), threads(pid)
        self.r0 = rss_kb(pid)

    def end(self):
        t1, c1, th1 = time.monotonic(), cpu_ticks(self.pid), threads(self.pid)
        span = t1 - self.t0
        self.share = 100.0 * (c1 - self.c0) / os.sysconf("SC_CLK_TCK") / span
        self.per_thread = sorted(((th1[k][0] - self.th0.get(k, (0, 0))[0], th1[k][1] - self.th0.get(k, (0, 0))[1], k)
                                  for k in th1), reverse=True)
        self.wakeups = sum(w for _, w, _ in self.per_thread) / span
        self.span, self.r1 = span, rss_kb(self.pid)
        return self


def control_requests(n, mac):
    import paho.mqtt.client as mqtt
    got = []
    c = mqtt.Client(client_id="bench", protocol=mqtt.MQTTv311)
    c.on_message = lambda cl, u, m: got.append(m.topic)
    c.connect("127.0.0.1", 1883)
    c.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    c.loop_start()
    body = json.dumps({"DeviceAddr": mac, "Epoint": 1, "Cluster_ID": 6, "Command": 2, "SendMode": 2, "Data": {}})
    for _ in range(n):
        c.publish("gw/req", body.encode(), qos=0).wait_for_publish()
        time.sleep(0.005)  # one request at a time, as an app does
    time.sleep(2)
    c.loop_stop()
    c.disconnect()


def inside(args):
    from coordsim import CoordinatorSim
    from test_device_control import light_line
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="meshhubd-bench-")
    for d in ("board", "home/vtr/qzkDat", "home/vtr/config", "home/qdu/qzkDat"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    macs = ["00124b%010x" % (0x100000 + i) for i in range(args.devices)]
    with open(os.path.join(root, "home/qdu/qzkDat/ZbGwDevicelistFile.dat"), "w") as f:
        for i, mac in enumerate(macs):
            f.write(light_line(mac=mac, nwk=0x1000 + i, name="device %d" % i))
    sim = CoordinatorSim().start()
    env = dict(os.environ, MESHHUBD_ROOT=root, MESHHUBD_TIME_SCALE="1", MESHHUBD_PROBE_HOST="127.0.0.1:9")
    proc = subprocess.Popen([args.meshhubd, "-d", sim.device_path, "-s", "lo", "-n"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    conf.write("listener %d 127.0.0.1\nallow_anonymous true\n" % MOSQ_PORT)
    conf.close()
    mosq = subprocess.Popen(["mosquitto", "-c", conf.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drain = None
    try:
        for line in proc.stdout:
            if READY in line:
                break
        drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        # Idle means after the start: the reads of every stored device after a reboot run for a while.
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline and any(n.startswith("GWRebootGetDevi") for n in threads(proc.pid)):
            time.sleep(1)
        control_requests(args.requests, macs[-1])
        import paho.mqtt.client as mqtt
        idle_client = mqtt.Client(client_id="idle", protocol=mqtt.MQTTv311)
        idle_client.connect("127.0.0.1", MOSQ_PORT, keepalive=600)
        idle_client.loop_start()
        time.sleep(2)
        gw, mq = Window(proc.pid), Window(mosq.pid)
        time.sleep(args.seconds)
        gw.end()
        mq.end()
        print("idle, %d devices stored, after %d control requests, over %.0f s:" % (args.devices, args.requests,
                                                                                   gw.span))
        print("  CPU       meshhubd %.3f %% of a core (bound 0.1 %%, ratio %.2f)   mosquitto %.3f %%" % (
            gw.share, gw.share / 0.1, mq.share))
        print("  wakeups   meshhubd %.1f /s (bound 10 /s, ratio %.2f)   mosquitto %.1f /s" % (
            gw.wakeups, gw.wakeups / 10, mq.wakeups))
        print("  resident  meshhubd %d kB at the window's start, %d kB at its end (bound 8192 kB, ratio %.2f)   "
              "mosquitto %d kB" % (gw.r0, gw.r1, gw.r1 / 8192, mq.r1))
        anon, files, largest = resident_split(proc.pid)
        print("  resident  meshhubd: %d kB not backed by a file, %d kB of mapped files; largest files: %s" % (
            anon, files, ", ".join("%s %d kB" % (n, kb) for kb, n in largest[:8])))
        print("  busiest threads (CPU %, wakeups/s):")
        for us, w, name in gw.per_thread[:6]:
            print("    %-40s %.3f %%  %.1f /s" % (name, 100.0 * us / 1e6 / gw.span, w / gw.span))
        if args.soak:
            time.sleep(args.soak)
            print("  resident after %d s more idle: meshhubd %d kB (was %d kB)   mosquitto %d kB" % (
                args.soak, rss_kb(proc.pid), gw.r1, rss_kb(mosq.pid)))
        idle_client.loop_stop()
        idle_client.disconnect()
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(20)
        if drain:
            drain.wait(5)
        mosq.terminate()
        mosq.wait(10)
        sim.stop()
        os.unlink(conf.name)
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--meshhubd", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--devices", type=int, default=200, help="device endpoints stored before the start")
    ap.add_argument("--requests", type=int, default=1000, help="control requests before the idle window")
    ap.add_argument("--soak", type=int, default=0, help="seconds more idle before resident memory is read again")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inside:
        inside(args)
        return
    rerun_in_namespace(__file__, ["--meshhubd", os.path.abspath(args.meshhubd), "--seconds", str(args.seconds),
                                  "--devices", str(args.devices), "--requests", str(args.requests), "--soak",
                                  str(args.soak)])


if __name__ == "__main__":
    main()
