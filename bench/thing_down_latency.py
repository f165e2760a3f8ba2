#!/usr/bin/python3
"""Thing-model property-down benchmark (not a test): the host's "/down" in to the ZCL frame out on the serial line,
beside a local client's MQTT request in to the frame out, end to end through the real daemon, the simulator, the
test host and the broker.

Usage: PYTHONPATH=tests/e2e:tests/sim /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -p conftest \
       bench/thing_down_latency.py --meshhubd build/meshhubd

An on/off light (answering and reporting like a real one) is switched N times, alternating, each way; each round
waits for the lamp's report to reach the host or client before the next. Times are CLOCK_MONOTONIC, shared by this
process (simulator and host) and the client in the daemon's namespace. Neither road has a mandated pause before the
frame: the queue thread is woken by the request, the serial write waits only when the previous write is under 2 ms
old. Results are printed beside that bound (0 ms).
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from broker_helpers import in_netns  # noqa: E402
from conftest import mac_id, meshhubd_path, root, sim, start_daemon  # noqa: E402,F401  (fixtures)
from device_models import SimLight  # noqa: E402
from test_thing_down_load import switch_line  # noqa: E402
from test_zcl import DEVICE_FILE  # noqa: E402
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "100"))
DOWN = "/base/gw_id/thing/property/down"
UP = "/base/gw_id/thing/property/up"
MAC, NWK = "00124b0000000501", 0x6501


def summary(name, xs):
    med = statistics.median(xs)
    p95 = sorted(xs)[int(len(xs) * 0.95) - 1]
    print("\n%-34s median %.2f ms  p95 %.2f ms  bound 0 ms" % (name, med, p95))


def test_down_to_frame_and_request_to_frame(start_daemon, root, sim):
    host = ThingHost(root.file("/home/qdu/ipc/path/uds-ipc"), heartbeat=0.5).start()
    try:
        root.write(DEVICE_FILE, switch_line(MAC, NWK))
        sim.models.append(SimLight(NWK, 1))
        d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05"})
        d.wait_ready()
        host.wait_topic(HEARTBEAT_REPLY, timeout=20)
        sid = host.wait_for(lambda r: isinstance(r.json, dict) and any(
            isinstance(o, dict) and str(o.get("sid", ""))[8:14] == MAC[10:].upper()
            for o in r.json.get("objects", [])), 30).json
        sid = [o["sid"] for o in sid["objects"] if str(o.get("sid", ""))[8:14] == MAC[10:].upper()][0]

        down = []
        for i in range(ROUNDS):
            value = "on" if i % 2 == 0 else "off"
            mark, since = sim.mark(), host.mark()
            t0 = time.monotonic()
            host.send(DOWN, {"id": str(i), "time_stamp": "1", "objects": [
                {"sid": sid, "status": [{"key": "on_off", "value": value}]}]})
            f = sim.wait_for(lambda f: f.address == NWK and f.cluster == 0x0006 and f.specific == 1, 10, mark)
            down.append((f.time - t0) * 1000)
            host.wait_for(lambda r: r.topic == UP and any(
                s.get("value") == value for o in r.json.get("objects", []) for s in o.get("status", [])), 10, since)

        mark = sim.mark()
        out = in_netns(d, r'''
import time
app = PahoApp("bench")
app.subscribe("#")
sent = []
for i in range(%d):
    start = len(app.messages)
    sent.append(time.monotonic())
    app.client.publish(%r + "/req", json.dumps({"DeviceAddr": %r, "Epoint": 1, "Cluster_ID": 6,
                                                "Command": i %% 2, "SendMode": 2, "Data": {}}).encode(), qos=0)
    app.wait_for(lambda t, p: "/DeviceStatusReport/%s/1/6/0" in t, 10, start)
emit({"sent": sent})
''' % (ROUNDS, mac_id(), MAC, MAC), timeout=600)
        frames = [f for f in sim.frames()[mark:] if f.address == NWK and f.cluster == 0x0006 and f.specific == 1]
        assert len(frames) >= ROUNDS, "lost requests"
        summary("host /down -> serial frame", down)
        summary("MQTT request -> serial frame", [(f.time - t0) * 1000 for f, t0 in zip(frames, out["sent"])])
    finally:
        host.stop()
