#!/usr/bin/python3
"""Device-control benchmark (not a test): client request in to frame out on the serial line, device report in
to "DeviceStatusReport" out at a client, and serial frames out per second, end to end through the real daemon,
broker and simulator.

Usage: PYTHONPATH=tests/e2e:tests/sim /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -p conftest \
       bench/device_control_latency.py --meshhubd build/meshhubd

Times are CLOCK_MONOTONIC, shared by the client process and the simulator. The daemon paces serial writes and broker
writes 2 ms apart from the previous write under the same lock; a write after a longer quiet time goes at once. So a
lone request or report waits for no pause (bound 0), and frames sent back to back cannot leave faster than 500 a
second. Each figure is printed beside that bound.
"""
import json
import os
import statistics
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from broker_helpers import in_netns  # noqa: E402
from conftest import mac_id, meshhubd_path, root, sim, start_daemon  # noqa: E402,F401  (fixtures)
from device_models import SimLight  # noqa: E402
from test_device_control import DEVICE_FILE, MAC, NWK, light_line  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "100"))


def percentiles(xs):
    return statistics.median(xs), sorted(xs)[int(len(xs) * 0.95) - 1]


def test_request_to_frame(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line())
    d = start_daemon("-o", "0", "-s", "veth0")
    d.wait_ready()
    lamp = SimLight(NWK, 1)
    sim.models.append(lamp)
    mark = sim.mark()
    out = in_netns(d, r'''
import time
app = PahoApp("bench")
app.subscribe("#")
sent, got = [], []
for i in range(%d):
    start = len(app.messages)
    t0 = time.monotonic()
    app.client.publish(%r + "/req", %r.encode(), qos=0)
    sent.append(t0)
    m = app.wait_for(lambda t, p: "/DeviceStatusReport/%s/1/6/0" in t, 10, start)
    got.append(time.monotonic() if m else None)
emit({"sent": sent, "got": got})
''' % (ROUNDS, mac_id(), json.dumps({"DeviceAddr": MAC, "Epoint": 1, "Cluster_ID": 6, "Command": 2, "SendMode": 2,
                                      "Data": {}}), MAC), timeout=600)
    frames = [f for f in sim.frames()[mark:] if f.cluster == 0x0006 and f.specific == 1]
    assert len(frames) == ROUNDS and all(out["got"]), "lost requests or events"
    # Each round waits for the light's status event, so the previous serial write is long past: no pause is due.
    med, p95 = percentiles([(f.time - t0) * 1000 for f, t0 in zip(frames, out["sent"])])
    print("\nrequest -> serial frame (previous frame > 2 ms ago): median %.2f ms  p95 %.2f ms  bound 0 ms" % (med, p95))


def test_report_to_event(start_daemon, root, sim):
    """A device report alone (no request, no other traffic) to its status event at a client."""
    import time
    root.write(DEVICE_FILE, light_line())
    d = start_daemon("-o", "0", "-s", "veth0")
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
    if p[0] >> 4 == 3:
        hl = 2
        while p[hl - 1] & 0x80:
            hl += 1
        tl = int.from_bytes(p[hl:hl + 2], "big")
        if (p[0] >> 1) & 3 == 2:
            c.sock.sendall(b"\x50\x02" + p[hl + 2 + tl:hl + 4 + tl])
        if b"/DeviceStatusReport/%s/1/6/0" in p[hl + 2:hl + 2 + tl]:
            got.append(now)
    elif p[0] == 0x62:
        c.sock.sendall(b"\x70\x02" + p[2:4])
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
    # The target is the last device line, so a look-up walks every stored device first.
    lines = [light_line(mac="00124b%010x" % (0x200000 + i), nwk=0x2000 + i, name="lamp %d" % i)
             for i in range(stored - 1)]
    root.write(DEVICE_FILE, "".join(lines) + light_line())
    d = start_daemon("-o", "0", "-s", "veth0")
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
