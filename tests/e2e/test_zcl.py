"""Device control as a user sees it: reports of an interviewed device, its record, writes and their answers."""
import json
import os
import threading
import time

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until

MAC = "00124b0001020304"
NWK = 0x1234
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"


def device_line(mac=MAC, nwk=NWK, endpoint=1, device_id=0x0402, name="Sensor"):
    """One endpoint in the device file's own line format (a router with Basic and IAS Zone)."""
    m = ":".join(mac[i:i + 2] for i in range(0, 16, 2)).upper()
    clusters = [0x0000, 0x0500, 0x0201]
    line = ("        0x00 , 0x0000 , 0x00000000 , 0x00000000 , 0x01 , %s , 0x%02X , 0x%02X , 0x%02X , 0x%02X , 0x%02X , "
            "0x00000000 , 0x04 , 0x01 , \"\" , \"%s\" , 0x00000000 , 0x0000 , 0x0000 , 0x%02X , 0x00"
            % (m, nwk & 0xFF, nwk >> 8, endpoint, device_id & 0xFF, device_id >> 8, name, len(clusters)))
    line += "".join(", 0x%04X " % c for c in clusters)
    line += " , 0x00 , 0x00  , \"\" , \"\" , \"\" , 0x0000 , 0x0000 , 0x00 \n"
    return line


def live_lines(root):
    return [l for l in root.read(DEVICE_FILE, "").splitlines() if l and not l.startswith(";")]


@pytest.fixture
def interviewed(start_daemon, root):
    root.write(DEVICE_FILE, device_line())
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def record(t, v):
    return [(0x0001, 0x31, v.to_bytes(2, "little"))] if t == "zone" else [(0x001C, 0x30, bytes([v]))]


def test_report_updates_the_record_and_the_cache(interviewed, sim, root):
    assert len(live_lines(root)) == 1
    sim.inject_report(NWK, 1, 0x0500, record("zone", 0x0015))
    # The new line is stored before the old one is marked deleted: wait for the change to be whole.
    wait_until(lambda: [" 0x00000015 " in l for l in live_lines(root)] == [True], 10,
               "zone type not saved as the one live line:\n" + root.read(DEVICE_FILE, ""))
    # The cache holds the first thermostat mode; only the change to 4 is remembered in the mode file.
    sim.inject_report(NWK, 1, 0x0201, record("mode", 3))
    interviewed.wait_for_line("DeviceStatusReport/%s/1/513/28" % MAC)
    assert root.read("/home/qdu/qzkDat/thermostat_mode") is None
    sim.inject_report(NWK, 1, 0x0201, record("mode", 4))
    wait_until(lambda: root.read("/home/qdu/qzkDat/thermostat_mode") == "4\n", 10, "mode file not written")


def test_hostile_report_is_dropped_and_the_daemon_goes_on(interviewed, sim, root):
    # Count 3, one record whose value is cut short.
    sim.inject_report(NWK, 1, 0x0500, b"\x01\x00\x31\x15", count=3)
    interviewed.wait_for_line("malformed report")
    sim.inject_report(NWK, 1, 0x0500, record("zone", 0x0016))
    wait_until(lambda: any(" 0x00000016 " in l for l in live_lines(root)), 10, "next report not handled")


def _broker_listening(daemon):
    return in_netns(daemon, r'''
import socket
s = socket.socket()
s.settimeout(2)
try:
    s.connect(("127.0.0.1", PORT)); emit(True)
except OSError:
    emit(False)
''')


def test_report_reaches_clients_as_device_status_report(interviewed, sim, root):
    if not _broker_listening(interviewed):
        pytest.skip("no local broker listening on 1883 yet")
    marker = root.file("/tmp/zcl_subscribed")
    result = {}

    def client():
        result["out"] = in_netns(interviewed, r'''
import os
app = PahoApp("zcl")
app.subscribe("#")
open(%r, "w").close()
m = app.wait_for(lambda t, p: "/DeviceStatusReport/" in t, 15)
emit({"topic": m[0], "event": json_of(m[1])} if m else None)
''' % marker)

    t = threading.Thread(target=client)
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")
    sim.inject_report(NWK, 1, 0x0402, [(0x0000, 0x29, bytes([0x38, 0xFF]))])
    t.join(30)
    out = result.get("out")
    assert out, "no DeviceStatusReport"
    assert out["topic"] == "%s/DeviceStatusReport/%s/1/1026/0" % (mac_id(), MAC)
    ev = out["event"]
    assert (ev["Device_ID"], ev["DeviceAddr"], ev["Epoint"], ev["EpointName"], ev["Data_ID"]) == \
        (0x0402, MAC, 1, "Sensor", 108)
    assert ev["Data"]["CluterID"] == 1026 and ev["Data"]["NumAttr"] == 1
    assert ev["Data"]["AttriBute"] == [{"AttriButeDataType": 0x29, "AttriButeDataLength": 2, "AttriButeId": 0,
                                        "AttriButeData": -200, "AttriButeDataHex": "38ff"}]


def test_write_request_frame_and_its_answers(interviewed, sim, root):
    if not _broker_listening(interviewed) or dispatcher_is_standin(interviewed):
        pytest.skip("no local broker and command dispatcher yet")
    marker = root.file("/tmp/zcl_written")
    go = root.file("/tmp/zcl_answered")
    result = {}

    def client():
        result["out"] = in_netns(interviewed, r'''
import os, time
app = PahoApp("zcl")
app.subscribe("#")
req = {"DeviceAddr": %r, "Epoint": 1, "Cluster_ID": 513, "Command": 120, "SendMode": 2,
       "Data": {"AttributeId": 18, "AttributeDataType": 41, "AttributeData": 2200}}
app.publish(%r + "/req", json.dumps(req).encode(), qos=1)
open(%r, "w").close()
ack = app.wait_for(lambda t, p: t.endswith("/DeviceDefaultAck"), 15)
rsp = app.wait_for(lambda t, p: t.endswith("/SetWritableValue_Respon"), 15)
emit({"ack": json_of(ack[1]) if ack else None, "rsp": json_of(rsp[1]) if rsp else None})
''' % (MAC, mac_id(), marker))

    t = threading.Thread(target=client)
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "request not sent")
    f = sim.wait_for(lambda f: f.cluster == 0x0201 and f.command == 0x02, timeout=10)
    assert f.crc_ok and f.length_ok
    assert (f.response, f.address, f.endpoint, f.addr_mode, f.specific) == (1, NWK, 1, 2, 0)
    assert f.data == bytes([0x12, 0x00, 0x29, 0x98, 0x08]) and f.frame_id != 0
    sim.inject_default_response(f.frame_id, NWK, 1, 0x0201, 0x02)
    sim.inject_frame(1, NWK, 1, 0, 0x0201, 0x04, bytes([1, 0x00]), frame_id=f.frame_id)
    t.join(40)
    out = result.get("out")
    assert out and out["ack"] and out["rsp"], out
    assert out["ack"]["Data_ID"] == 7000 and out["ack"]["Data"] == {"FrameId": f.frame_id}
    assert out["ack"]["DeviceAddr"] == MAC
    assert out["rsp"]["Data_ID"] == 120 and out["rsp"]["Data"] == {"Cluster": 513, "Status": 0}
