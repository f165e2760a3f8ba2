#!/usr/bin/python3
"""Device-control benchmark (not a test): client request in to frame out on the serial line, and device report in
to "DeviceStatusReport" out at a client, end to end through the real daemon, broker and simulator.

Usage: PYTHONPATH=tests/e2e:tests/sim /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -p conftest \
       bench/device_control_latency.py --meshhubd build/meshhubd

A client in the daemon's namespace toggles a simulated light N times; the light reports its new state at once.
Times are CLOCK_MONOTONIC, shared by the client process and the simulator. The daemon paces every serial write and
every broker write by 2 ms, so a request costs at least one 2 ms serial pause and an event one 2 ms socket pause;
results are printed as measured, that bound, and the cost above it.
"""
import json
import os
import statistics
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from broker_helpers import in_netns  # noqa: E402
from conftest import mac_id, meshhubd_path, root, sim, start_daemon  # noqa: E402,F401  (fixtures)
from device_models import SimLight  # noqa: E402
from test_device_control import DEVICE_FILE, MAC, NWK, light_line  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "100"))
PAUSE_MS = 2.0


def test_request_to_frame_and_report_to_event(start_daemon, root, sim):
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
    req = [(f.time - t0) * 1000 for f, t0 in zip(frames, out["sent"])]
    ev = [(g - f.time) * 1000 for f, g in zip(frames, out["got"])]
    for name, xs in (("request -> serial frame", req), ("device report -> client event", ev)):
        med = statistics.median(xs)
        p95 = sorted(xs)[int(len(xs) * 0.95) - 1]
        print("\n%-30s median %.2f ms  p95 %.2f ms  mandated pauses %.1f ms  cost above them %.2f ms"
              % (name, med, p95, PAUSE_MS, med - PAUSE_MS))
