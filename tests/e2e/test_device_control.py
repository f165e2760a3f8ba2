"""The product's main loop: a client switches, dims and colours a light known from the device file; the frames
reach the coordinator byte-exact, and the light's reports come back to the client as "DeviceStatusReport"."""
import json
import os
import threading

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until
from coordsim import build_sent
from device_models import SimLight
from test_zcl import _broker_listening

MAC = "00124b0001020304"
NWK = 0x1234
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
LIGHT_CLUSTERS = [0x0000, 0x0006, 0x0008, 0x0300]


def light_line(mac=MAC, nwk=NWK, endpoint=1, device_id=0x0102, name="Lamp"):
    """A colour light endpoint in the device file's own line format."""
    m = ":".join(mac[i:i + 2] for i in range(0, 16, 2)).upper()
    line = ("        0x00 , 0x0000 , 0x00000000 , 0x00000000 , 0x01 , %s , 0x%02X , 0x%02X , 0x%02X , 0x%02X , 0x%02X , "
            "0x00000000 , 0x04 , 0x01 , \"\" , \"%s\" , 0x00000000 , 0x0000 , 0x0000 , 0x%02X , 0x00"
            % (m, nwk & 0xFF, nwk >> 8, endpoint, device_id & 0xFF, device_id >> 8, name, len(LIGHT_CLUSTERS)))
    line += "".join(", 0x%04X " % c for c in LIGHT_CLUSTERS)
    line += " , 0x00 , 0x00  , \"\" , \"\" , \"\" , 0x0000 , 0x0000 , 0x00 \n"
    return line


@pytest.fixture
def light(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line())
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    lamp = SimLight(NWK, 1, groups={5})
    sim.models.append(lamp)
    return d, lamp


def request(cluster, command, data, addr=MAC, send_mode=2):
    return {"DeviceAddr": addr, "Epoint": 1, "Cluster_ID": cluster, "Command": command, "SendMode": send_mode,
            "Data": data}


# (request, expected frame as (response, address, mode, cluster, command, data), report topic tail or None)
STEPS = [
    (request(6, 1, {}), (1, NWK, 2, 0x0006, 0x01, b""), "1/6/0"),
    (request(8, 4, {"Level": 128, "TransitionTime": 300}), (1, NWK, 2, 0x0008, 0x04, bytes([0x80, 0x2C, 0x01])),
     "1/8/0"),
    (request(768, 6, {"Hue": 170, "Saturation": 200}), (1, NWK, 2, 0x0300, 0x06, bytes([170, 200, 0, 0])),
     "1/768/1"),
    (request(768, 10, {"ColorTemperature": 370}), (1, NWK, 2, 0x0300, 0x0A, bytes([0x72, 0x01, 0, 0])), "1/768/7"),
    (request(6, 0, {}, addr=5, send_mode=1), (0, 5, 1, 0x0006, 0x00, b""), None),
    (request(6, 1, {}, addr="", send_mode=15), (0, 0xFFFF, 15, 0x0006, 0x01, b""), None),
]


def test_client_switches_dims_and_colours_a_light(light, sim, root):
    daemon, lamp = light
    marker = root.file("/tmp/control_subscribed")
    go = root.file("/tmp/control_go")
    result = {}
    requests = [json.dumps(s[0]) for s in STEPS]

    def client():
        result["out"] = in_netns(daemon, r'''
import os, time
app = PahoApp("control")
app.subscribe("#")
open(%r, "w").close()
reports = {}
for text, tail in zip(%r, %r):
    start = len(app.messages)
    app.publish(%r + "/req", text.encode(), qos=1)
    if tail:
        m = app.wait_for(lambda t, p: t.endswith("/DeviceStatusReport/%s/" + tail), 15, start)
        reports[tail] = json_of(m[1]) if m else None
emit(reports)
''' % (marker, requests, [s[2] for s in STEPS], mac_id(), MAC), timeout=120)

    mark = sim.mark()
    t = threading.Thread(target=client)
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")
    frames = []
    for req, (rsp, addr, mode, cluster, command, data), _ in STEPS:
        f = sim.wait_for(lambda f: f.cluster == cluster and f.command == command and f.addr_mode == mode
                         and f.specific == 1, timeout=20, since=mark)
        mark = sim.frames().index(f) + 1
        frames.append(f)
        frame_id = f.frame_id if rsp else 0
        if rsp:
            assert frame_id != 0
        assert f.raw == build_sent(frame_id, rsp, addr, 1, mode, 1, cluster, command, data), req
    t.join(120)
    reports = result.get("out")
    assert reports, "client gave nothing"
    on = reports["1/6/0"]
    assert on and on["Data_ID"] == 108 and on["DeviceAddr"] == MAC and on["Data"]["CluterID"] == 6
    assert on["Data"]["AttriBute"][0]["AttriButeData"] == 1
    assert reports["1/8/0"]["Data"]["AttriBute"][0]["AttriButeData"] == 128
    assert reports["1/768/1"]["Data"]["AttriBute"][-1]["AttriButeData"] == 200
    assert reports["1/768/7"]["Data"]["AttriBute"][0]["AttriButeData"] == 370
    # The group frame reached the light through its group, the broadcast as all devices: it is on again.
    wait_until(lambda: lamp.on == 1 and len(lamp.received) == len(STEPS), 10, "light did not see every command")


def test_restart_reads_every_stored_device(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line() + light_line(mac="00124b00010203aa", nwk=0x5678, name="Lamp2"))
    mark = sim.mark()
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    for nwk in (NWK, 0x5678):
        f = sim.wait_for(lambda f: f.address == nwk and f.cluster == 0x0008 and f.command == 0x00
                         and f.specific == 0, timeout=30, since=mark)
        assert f.data == bytes.fromhex("0000" "0200" "0300" "0081" "0181" "0281" "0581")
        assert (f.frame_id, f.response, f.addr_mode) == (0, 0, 2)
        sim.wait_for(lambda f: f.address == nwk and f.cluster == 0x0300 and f.command == 0x00
                     and f.data == bytes.fromhex("0a40"), timeout=30, since=mark)
