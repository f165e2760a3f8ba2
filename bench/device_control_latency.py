#!/usr/bin/python3
"""Device-control benchmark (not a test): client request in to frame out on the serial line and to the light's
"DeviceStatusReport" at the client, device report in to "DeviceStatusReport" out at a client, serial frames out per
second, and the daemon's instructions per toggle round (callgrind), end to end through the real daemon, broker and
simulator, with 1 and with many stored devices (the target on the last line, so a walk of the list would pass
every other device first). The daemon runs with console prints off, as on a board.

Usage: PYTHONPATH=tests/e2e:tests/sim /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -p conftest \
       bench/device_control_latency.py --meshhubd build/meshhubd

Times are CLOCK_MONOTONIC, shared by the client process and the simulator. The daemon paces serial writes and broker
writes 2 ms apart from the previous write under the same lock; a write after a longer quiet time goes at once. So a
lone request or report waits for no pause (bound 0), and frames sent back to back cannot leave faster than 500 a
second. Each figure is printed beside that bound.

Wall times on a shared machine move with its load; the instruction counts do not (each is the rounds' count less an
idle window of the same length).
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from broker_helpers import in_netns  # noqa: E402
from conftest import Daemon, mac_id, meshhubd_path, root, sim, start_daemon  # noqa: E402,F401  (fixtures)
from device_models import SimLight  # noqa: E402
from test_device_control import DEVICE_FILE, MAC, NWK, light_line  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "100"))
CALLGRIND_ROUNDS = int(os.environ.get("BENCH_CALLGRIND_ROUNDS", "50"))
TOGGLE = json.dumps({"DeviceAddr": MAC, "Epoint": 1, "Cluster_ID": 6, "Command": 2, "SendMode": 2, "Data": {}})


def percentiles(xs):
    return statistics.median(xs), sorted(xs)[int(len(xs) * 0.95) - 1]


def store_devices(root, stored):
    """stored light endpoints in the device file, the benchmark's target last."""
    lines = [light_line(mac="00124b%010x" % (0x200000 + i), nwk=0x2000 + i, name="lamp %d" % i)
             for i in range(stored - 1)]
    root.write(DEVICE_FILE, "".join(lines) + light_line())


@pytest.mark.parametrize("stored", [1, 1000])
def test_request_to_frame(start_daemon, root, sim, stored):
    """A toggle request to its frame on the serial line, and to the light's status event back at the client."""
    store_devices(root, stored)
    d = start_daemon("-s", "veth0")  # no -o: any -o argument turns console prints on
    d.wait_ready()
    settled(sim)
    lamp = SimLight(NWK, 1)
    sim.models.append(lamp)
    mark = sim.mark()
    out = in_netns(d, r'''
import socket, time
# A raw client, timing the event's PUBLISH: paho would hand a QoS 2 message over only at its PUBREL, a paced write
# later, and hide whether the event or the default response's PUBREL took the write slot first.
c = RawClient()
c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c.send(connect_packet("bench"))
c.read_packet(5)
c.send(subscribe_packet(1, "#"))
c.read_packet(5)
def pump(seconds):
    # Answers the QoS 2 handshakes until the quiet time; the status event's arrival, or None.
    got, end = None, time.monotonic() + seconds
    while time.monotonic() < end:
        p = c.read_packet(0.02 if got else 10)
        if p is None:
            if got:
                break
            continue
        now = time.monotonic()
        topic = c.acknowledge(p)
        if got is None and topic is not None and b"/DeviceStatusReport/%s/1/6/0" in topic:
            got = now
    return got
sent, got = [], []
for i in range(%d):
    t0 = time.monotonic()
    c.send(publish_packet(%r + "/req", %r.encode()))
    sent.append(t0)
    got.append(pump(10))  # until the round's writes are over: the next request finds the line quiet
emit({"sent": sent, "got": got})
''' % (MAC, ROUNDS, mac_id(), TOGGLE), timeout=600)
    frames = [f for f in sim.frames()[mark:] if f.cluster == 0x0006 and f.specific == 1]
    assert len(frames) == ROUNDS and all(out["got"]), "lost requests or events"
    # Each round waits for the light's status event, so the previous serial write is long past: no pause is due.
    med, p95 = percentiles([(f.time - t0) * 1000 for f, t0 in zip(frames, out["sent"])])
    print("\n%4d stored devices: request -> serial frame (previous frame > 2 ms ago): median %.2f ms  p95 %.2f ms  "
          "bound 0 ms" % (stored, med, p95))
    med, p95 = percentiles([(g - t0) * 1000 for g, t0 in zip(out["got"], out["sent"])])
    # The default response's answer ("DeviceDefaultAck") goes out first, the event 2 ms after it unless the answer's
    # PUBREL, due 2 ms after the answer, comes first because the report was handled late.
    print("%4d stored devices: request -> status event at the client: median %.2f ms  p95 %.2f ms  bound 2 ms  "
          "(load %.1f)"
          % (stored, med, p95, os.getloadavg()[0]))


def test_report_to_event(start_daemon, root, sim):
    """A device report alone (no request, no other traffic) to its status event at a client."""
    import time
    root.write(DEVICE_FILE, light_line())
    d = start_daemon("-s", "veth0")
    d.wait_ready()
    settled(sim)
    marker = os.path.join(root.path, "client-ready")
    result = {}

    def client():
        result["out"] = in_netns(d, r'''
import socket, time
# A raw client: paho hands a QoS 2 message over only at the PUBREL, a paced write later than the event.
c = RawClient()
c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c.send(connect_packet("bench"))
c.read_packet(5)
c.send(subscribe_packet(1, "#"))
open(%r, "w").close()
got = []
while len(got) < %d:
    p = c.read_packet(10)
    if p is None:
        break
    now = time.monotonic()
    topic = c.acknowledge(p)
    if topic is not None and b"/DeviceStatusReport/%s/1/6/0" in topic:
        got.append(now)
emit({"got": got})
''' % (marker, ROUNDS, MAC), timeout=600)

    t = threading.Thread(target=client)
    t.start()
    deadline = time.monotonic() + 20
    while not os.path.exists(marker) and time.monotonic() < deadline:
        time.sleep(0.01)
    sent = []
    for i in range(ROUNDS):
        sim.inject_report(NWK, 1, 0x0006, [(0x0000, 0x10, bytes([(i + 1) % 2]))])
        sent.append(sim.injected()[-1].time)
        time.sleep(0.05)  # a quiet line between reports: each is measured alone
    t.join()
    got = result["out"]["got"]
    assert len(got) == ROUNDS, "lost events"
    med, p95 = percentiles([(g - s) * 1000 for s, g in zip(sent, got)])
    print("\ndevice report -> client event PUBLISH (alone): median %.2f ms  p95 %.2f ms  bound 0 ms (no write due "
          "within 2 ms)" % (med, p95))


SERIAL_PAUSE_S = 0.002
FRAMES = int(os.environ.get("BENCH_FRAMES", "500"))


def settled(sim, quiet=1.0, timeout=120):
    """Waits until the simulator has seen no frame for `quiet` seconds (the start's reads are over)."""
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        n = len(sim.frames())
        time.sleep(quiet)
        if len(sim.frames()) == n:
            return


@pytest.mark.parametrize("stored", [1, 200])
def test_serial_frames_per_second(start_daemon, root, sim, stored):
    store_devices(root, stored)
    d = start_daemon("-s", "veth0")
    d.wait_ready()
    settled(sim)
    mark = sim.mark()
    in_netns(d, r'''
import time
app = PahoApp("rate")
for i in range(%d):
    info = app.client.publish(%r + "/req", %r.encode(), qos=0)
info.wait_for_publish()
time.sleep(%f)  # a client that leaves at once takes its unread requests with it
emit({})
''' % (FRAMES, mac_id(), json.dumps({"DeviceAddr": MAC, "Epoint": 1, "Cluster_ID": 6, "Command": 2, "SendMode": 2,
                                      "Data": {}}), FRAMES * SERIAL_PAUSE_S * 3 + 2), timeout=600)
    import time
    deadline = time.monotonic() + 60
    frames = []
    while time.monotonic() < deadline:
        frames = [f for f in sim.frames()[mark:] if f.cluster == 0x0006 and f.specific == 1]
        if len(frames) >= FRAMES:
            break
        time.sleep(0.2)
    assert len(frames) == FRAMES, "lost requests"
    rate = (len(frames) - 1) / (frames[-1].time - frames[0].time)
    bound = 1 / SERIAL_PAUSE_S
    print("\nserial frames out, %3d stored devices: %.0f frames/s  (bound %.0f/s, share of it %.2f)"
          % (stored, rate, bound, rate / bound))


def callgrind_total(path):
    """The instruction count of one callgrind dump."""
    with open(path) as f:
        for line in f:
            m = re.match(r"(?:summary|totals):\s+(\d+)", line)
            if m:
                return int(m.group(1))
    raise AssertionError("no totals in " + path)


@pytest.mark.parametrize("stored", [1, 200, 1000])
def test_toggle_round_instructions(meshhubd_path, root, sim, stored):
    """The daemon's instructions per toggle round (request in, frame out, the light's default response and report
    in, status event out) under callgrind, every thread counted."""
    if not shutil.which("valgrind") or not shutil.which("callgrind_control"):
        pytest.skip("valgrind is not installed")
    store_devices(root, stored)
    out = root.file("/callgrind.out")
    d = Daemon("/usr/bin/valgrind", root, ["-q", "--tool=callgrind", "--instr-atstart=no",
                                           "--callgrind-out-file=" + out, meshhubd_path, "-d", sim.device_path,
                                           "-s", "veth0"])
    ready, go, done = (root.file("/bench-" + n) for n in ("ready", "go", "done"))
    result = {}
    try:
        d.wait_ready(timeout=600)
        settled(sim, quiet=3.0, timeout=900)
        sim.models.append(SimLight(NWK, 1))

        def client():
            result["out"] = in_netns(d, r'''
import os, time
app = PahoApp("bench")
app.subscribe("#")
def toggle():
    start = len(app.messages)
    app.client.publish(%r + "/req", %r.encode(), qos=0)
    return app.wait_for(lambda t, p: "/DeviceStatusReport/%s/1/6/0" in t, 60, start) is not None
ok = all(toggle() for _ in range(3))  # warm-up rounds, not counted
open(%r, "w").close()
while not os.path.exists(%r):
    time.sleep(0.01)
ok = all(toggle() for _ in range(%d)) and ok
open(%r, "w").close()
emit({"ok": ok})
''' % (mac_id(), TOGGLE, MAC, ready, go, CALLGRIND_ROUNDS, done), timeout=1800)

        t = threading.Thread(target=client)
        t.start()
        deadline = time.monotonic() + 600
        while not os.path.exists(ready) and time.monotonic() < deadline:
            time.sleep(0.05)
        control = ["callgrind_control"]
        subprocess.run(control + ["-z", str(d.proc.pid)], check=True, capture_output=True)
        subprocess.run(control + ["-i", "on", str(d.proc.pid)], check=True, capture_output=True)
        t0 = time.monotonic()
        open(go, "w").close()
        while not os.path.exists(done) and t.is_alive():
            time.sleep(0.01)
        rounds_s = time.monotonic() - t0
        subprocess.run(control + ["-d", str(d.proc.pid)], check=True, capture_output=True)
        time.sleep(rounds_s)  # an idle window of the same length: timers and the supervision loop
        subprocess.run(control + ["-d", str(d.proc.pid)], check=True, capture_output=True)
        t.join()
        assert result["out"]["ok"], "lost status events"
        busy, idle = callgrind_total(out + ".1"), callgrind_total(out + ".2")
        print("\n%4d stored devices: %.0f instructions per toggle round (%d rounds in %.1f s under callgrind; "
              "%.0f per round of idle activity subtracted)"
              % (stored, (busy - idle) / CALLGRIND_ROUNDS, CALLGRIND_ROUNDS, rounds_s, idle / CALLGRIND_ROUNDS))
    finally:
        d.stop(timeout=300)
