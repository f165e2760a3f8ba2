#!/usr/bin/python3
"""Thing-model report benchmark (not a test): device report in to property message out at the thing-model host,
beside device report in to "DeviceStatusReport" out at an MQTT client, end to end through the real daemon, the
simulator, the test host and the broker.

Usage: PYTHONPATH=tests/e2e:tests/sim /usr/bin/python3 -m pytest -q -s -p no:cacheprovider -p conftest \
       bench/thing_report_latency.py --meshhubd build/meshhubd

A joined dimmable light reports its On/Off state N times, alternating; each round waits for the host's property up. Times are
CLOCK_MONOTONIC, shared by this process (simulator and host) and the client in the daemon's namespace. The broker
writes 2 ms after its previous write; the host link adds no pause of its own. Before the event the broker sends the
property up's copy on "DebugRsp" to every client, and both go with QoS 2, which paho hands over at the PUBREL: the
client sees the event at the fourth write (the copy's PUBLISH, the event's, the copy's PUBREL, the event's), three
pauses after the first. Results are printed as measured, the mandated pauses, and the cost above them.
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from broker_helpers import nsenter_prefix  # noqa: E402
from conftest import meshhubd_path, root, sim, start_daemon  # noqa: E402,F401  (fixtures)
from coordsim import Endpoint  # noqa: E402
from test_thing_property import LAMP_MAC as MAC, LAMP_NWK as NWK, join  # noqa: E402
from test_zcl import DEVICE_FILE, device_line  # noqa: E402
from thing_devices import text  # noqa: E402
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "100"))
UP = "/base/gw_id/thing/property/up"
EVENT_PAUSE_MS, UP_PAUSE_MS = 6.0, 0.0

CLIENT = r'''
import sys, time, json, threading
sys.path.insert(0, %r)
from broker_helpers import PahoApp
got, cond = [], threading.Condition()
def on_message(client, userdata, msg):
    if "/DeviceStatusReport/%s/1/6/0" in msg.topic:
        with cond:
            got.append(time.monotonic())
            cond.notify_all()
app = PahoApp("thing-bench")
app.client.on_message = on_message
app.subscribe("+/DeviceStatusReport/#")
print("ready", flush=True)
with cond:
    cond.wait_for(lambda: len(got) >= %d, 600)
print(json.dumps(got), flush=True)
'''


def summary(name, xs, pause):
    med = statistics.median(xs)
    p95 = sorted(xs)[int(len(xs) * 0.95) - 1]
    print("\n%-36s median %.2f ms  p95 %.2f ms  mandated pauses %.1f ms  cost above them %.2f ms"
          % (name, med, p95, pause, med - pause))


def test_report_to_property_up_and_to_event(start_daemon, root, sim):
    host = ThingHost(root.file("/home/qdu/ipc/path/uds-ipc"), heartbeat=0.5).start()
    client = None
    try:
        root.write(DEVICE_FILE, device_line())  # a stored device: the mapping table exists before the join
        d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05"})
        d.wait_ready()
        host.wait_topic(HEARTBEAT_REPLY, timeout=20)
        d.wait_for_line("mapping table rebuilt", timeout=20)
        join(sim, host, MAC, NWK, Endpoint(0x0101, 0x0104, [0x0000, 0x0003, 0x0004, 0x0006, 0x0008]),
             {(0x0000, 0x0005): text("LAMP-1")})
        client = subprocess.Popen(nsenter_prefix(d) + ["/usr/bin/python3", "-c", CLIENT % (
            os.path.join(HERE, "..", "tests", "e2e"), MAC, ROUNDS)], stdout=subprocess.PIPE, text=True)
        assert client.stdout.readline().strip() == "ready"
        sent, ups = [], []
        for i in range(ROUNDS):
            value = "on" if i % 2 == 0 else "off"  # the joined lamp's cache starts empty
            since = host.mark()
            t0 = time.monotonic()
            sim.inject_report(NWK, 1, 0x0006, [(0x0000, 0x10, bytes([1 if value == "on" else 0]))])
            up = host.wait_for(lambda r: r.topic == UP and any(
                s.get("key") == "on_off" and s.get("value") == value
                for o in r.json.get("objects", []) for s in o.get("status", [])), 10, since)
            sent.append(t0)
            ups.append(up.at)
            time.sleep(0.02)  # lets the round's event reach the client before the next report
        events = json.loads(client.communicate(timeout=620)[0].strip().splitlines()[-1])
        assert len(events) >= ROUNDS, "lost events"
        summary("device report -> host property up", [(u - t) * 1000 for t, u in zip(sent, ups)], UP_PAUSE_MS)
        summary("device report -> client event", [(e - t) * 1000 for t, e in zip(sent, events)], EVENT_PAUSE_MS)
    finally:
        if client is not None and client.poll() is None:
            client.kill()
            client.wait()
        host.stop()
