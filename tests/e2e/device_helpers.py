"""Helpers of the device tests: stored devices in the device file, gateway requests and a broker client that sends
requests and keeps every message."""
import json
import os
import threading

from broker_helpers import in_netns
from conftest import mac_id, wait_until
from test_zcl import DEVICE_FILE, device_line


def store_devices(root, devices):
    """Writes the device file: devices is a list of (mac, nwk, [endpoints])."""
    root.write(DEVICE_FILE, "".join(device_line(mac, nwk, ep, 0x0100 + ep) for mac, nwk, eps in devices
                                    for ep in eps))


def lines_of(root, mac):
    """The device file's lines of a MAC as (live lines, lines marked deleted)."""
    m = ":".join(mac[i:i + 2] for i in range(0, 16, 2)).upper()
    lines = [l for l in root.read(DEVICE_FILE, "").splitlines() if m in l]
    return [l for l in lines if not l.startswith(";")], [l for l in lines if l.startswith(";")]


def gateway_request(command, data):
    return {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2, "Data": data}


class Listener:
    """A broker client in the daemon's namespace: publishes `requests` (to "<gateway id>/req", in order) once
    subscribed, then keeps every message as [topic without the gateway id, payload] until `until_count` messages
    of `until_topic` came. Payloads are parsed JSON, or with raw=True the text as it came (some gateway texts are
    not strict JSON)."""

    def __init__(self, daemon, root, name, until_topic, until_count=1, timeout=60, requests=(), raw=False):
        marker = root.file("/tmp/" + name)
        self.result = {}
        code = r'''
import time
app = PahoApp(%r)
app.subscribe("#")
for r in %r:
    app.publish(%r + "/req", json.dumps(r).encode(), qos=1)
open(%r, "w").close()
deadline = time.monotonic() + %d
while time.monotonic() < deadline and app.count(lambda t, p: t.endswith(%r)) < %d:
    app.wait_for(lambda t, p: False, 0.2)
emit([[t.split("/", 1)[1], p.decode("utf-8", "replace") if %r else json_of(p)] for t, p in app.messages])
''' % (name, list(requests), mac_id(), marker, timeout, "/" + until_topic, until_count, raw)
        self.thread = threading.Thread(target=lambda: self.result.update(out=in_netns(daemon, code, timeout + 30)))
        self.thread.start()
        wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")

    def messages(self, timeout=90):
        self.thread.join(timeout)
        assert "out" in self.result, "client gave nothing"
        return self.result["out"]


def texts(messages, topic):
    return [text for t, text in messages if t == topic]


def objects(messages, topic):
    return [json.loads(text, strict=False) for text in texts(messages, topic)]


ELSE_DEVICE_FILE = "/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat"


def else_device_line(mac, nwk, endpoint, gw_id, device_id=0x0100, name="Other"):
    """One endpoint of another gateway of the home, in the other-gateway file's own line format."""
    m = ":".join(mac[i:i + 2] for i in range(0, 16, 2)).upper()
    clusters = [0x0000, 0x0006]
    line = ("       0x00 , 0x00000000 , %s , 0x%02X , 0x%02X , 0x%02X , \"\" , \"%s\" , 0x%02X , 0x%02X , 0x01 , "
            "0x00000000 , 00:00:00:00:00:00 , \"%s\" , 0x00000000 , 0x00000000 , 0x0000 , 0x0000 , 0x%02x , 0x00 "
            % (m, nwk & 0xFF, nwk >> 8, endpoint, name, device_id & 0xFF, device_id >> 8, gw_id, len(clusters)))
    line += "".join(", 0x%04X " % c for c in clusters)
    return line + ", 0x00000000 , 0x0000 \n"


def store_other_gateway_devices(root, gw_id, devices):
    """Writes the other-gateway file: devices is a list of (mac, nwk, [endpoints])."""
    root.write(ELSE_DEVICE_FILE, "".join(else_device_line(mac, nwk, ep, gw_id) for mac, nwk, eps in devices
                                         for ep in eps))
