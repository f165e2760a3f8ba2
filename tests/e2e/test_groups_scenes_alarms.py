"""Groups, device scenes and alarms as a user sees them: a lamp joins group 300 and the group record follows, a scene
stored in the lamp is recalled through the group, and a device's alarm reaches clients and is reset."""
import json
import os
import threading

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until
from coordsim import build_sent
from device_models import SimLight
from test_device_control import light_line
from test_zcl import _broker_listening
from zcl_models import SimAlarms, SimGroupsScenes

MAC = "00124b0001020304"
NWK = 0x1234
SENSOR_MAC = "00124b00010203aa"
SENSOR_NWK = 0x5678
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
GROUP_FILE = "/home/qdu/qzkDat/ZbGwGrouplistFile.dat"


@pytest.fixture
def gateway(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line() + light_line(mac=SENSOR_MAC, nwk=SENSOR_NWK, name="Sensor"))
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    light = SimLight(NWK, 1)
    sim.models.extend([light, SimGroupsScenes(light)])
    return d, light


def req(cluster, command, data, addr=MAC, send_mode=2):
    return {"DeviceAddr": addr, "Epoint": 1, "Cluster_ID": cluster, "Command": command, "SendMode": send_mode,
            "Data": data}


# The client in the daemon's namespace: for each step it publishes the request, then waits for the message whose
# topic ends with the step's tail (and whose text holds the step's needle), keeping it. A step without a request
# waits for something a device sends, which may come before the previous step's answer: it looks from the start.
CLIENT = r'''
import os
app = PahoApp(%(name)r)
app.subscribe("#")
open(%(marker)r, "w").close()
got = []
for text, tail, needle in %(steps)r:
    start = len(app.messages) if text else 0
    if text:
        app.publish(%(gw)r + "/req", text.encode(), qos=1)
    if not tail:
        got.append("")
        continue
    m = app.wait_for(lambda t, p: t.endswith("/" + tail) and needle in p.decode("utf-8", "replace"), 20, start)
    got.append(m[1].decode("utf-8", "replace") if m else None)
emit(got)
'''


def run_client(daemon, root, name, steps):
    """Starts the client; returns (thread, result dict) once it is subscribed."""
    marker = root.file("/tmp/" + name)
    result = {}
    code = CLIENT % {"name": name, "marker": marker, "gw": mac_id(),
                     "steps": [(json.dumps(r) if r else "", tail, needle) for r, tail, needle in steps]}
    t = threading.Thread(target=lambda: result.update(out=in_netns(daemon, code, 120)))
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")
    return t, result


def answers(t, result):
    t.join(120)
    out = result.get("out")
    assert out and all(x is not None for x in out), out
    return [json.loads(x, strict=False) if x.startswith("{") else x for x in out]


def reported_on_off(report):
    return report["Data"]["AttriBute"][0]["AttriButeData"]


def test_lamp_joins_group_300_and_the_group_record_follows(gateway, sim, root):
    daemon, light = gateway
    mark = sim.mark()
    t, result = run_client(daemon, root, "groups", [
        (req(4, 0, {"GroupId": 300}), "Group/Join_Respon", ""),
        (req(4, 1, {"GroupId": 300}), "DebugRsp", "Device_ZCL7XGroupViewResponse"),
        ({"DeviceAddr": 300, "Cluster_ID": 0, "Command": 205, "Data": {}}, "Group/GetDeviceList_Respon", ""),
        (req(6, 1, {}, addr=300, send_mode=1), "DeviceStatusReport/%s/1/6/0" % MAC, ""),
        (None, "DebugRsp", "Device_ZCL7XGroupGetGroupMembershipResponse"),
        ({"DeviceAddr": "", "Cluster_ID": 0, "Command": 201, "Data": {}}, "Group/GetNewId_Respon", ""),
    ])
    add = sim.wait_for(lambda f: f.cluster == 0x0004 and f.command == 0x00, timeout=20, since=mark)
    assert add.raw == build_sent(0, 0, NWK, 1, 2, 1, 0x0004, 0x00, bytes([0x2C, 0x01, 0x00]))
    view = sim.wait_for(lambda f: f.cluster == 0x0004 and f.command == 0x01, timeout=20, since=mark)
    assert view.raw == build_sent(0, 0, NWK, 1, 2, 1, 0x0004, 0x01, bytes([0x2C, 0x01]))
    on = sim.wait_for(lambda f: f.cluster == 0x0006 and f.addr_mode == 1, timeout=20, since=mark)
    assert on.address == 0x012C, "group 300 is addressed with all 16 bits"
    # A membership answer whose count runs past its data: only the ids it carries are read.
    sim.inject_frame(1, NWK, 1, 1, 0x0004, 0x02, bytes([16, 200, 0x2C, 0x01]))
    joined, viewed, members, _, membership, new_id = answers(t, result)
    assert joined["Data_ID"] == 40 and joined["Data"] == {"GroupId": 300, "Status": 0}
    assert viewed.endswith("Lo_Status=00,Lo_GroupId=012c,Lo_GroupNameStr=")
    assert members["DeviceAddr"] == 300 and members["Data"]["DeviceList"] == [{"MacAddr": MAC, "Epoint": 1}]
    assert membership.endswith("Lo_Capacity=10,Lo_Groupcount=c8,Lo_GroupListStr=012c ")
    assert new_id["Data"]["NewGroupId"] == 1
    lines = [l for l in root.read(GROUP_FILE, "").splitlines() if l.strip() and not l.startswith(";")]
    assert len(lines) == 1 and "0x012C" in lines[0] and "00:12:4B:00:01:02:03:04 , 0x01" in lines[0]
    assert light.on == 1


def test_scene_stored_in_the_lamp_is_recalled_through_its_group(gateway, sim, root):
    daemon, light = gateway
    light.groups.add(300)
    light.on = 1
    mark = sim.mark()
    report = "DeviceStatusReport/%s/1/6/0" % MAC
    # Stored while the lamp is on; switched off; the recall goes to the group, whatever DeviceAddr says.
    t, result = run_client(daemon, root, "scenes", [
        (req(5, 4, {"GroupId": 300, "SceneId": 7}), "", ""),
        (req(6, 0, {}), report, ""),
        (req(5, 5, {"GroupId": 300, "SceneId": 7}, addr="ffffffffffffffff"), report, ""),
        (req(5, 4, {"GroupId": 300}), "", ""),                                  # no SceneId: nothing sent
        (req(5, 3, {"GroupId": 300}, addr="00124b00010203ff"), "Error_Respon", ""),
    ])
    store = sim.wait_for(lambda f: f.cluster == 0x0005 and f.command == 0x04, timeout=20, since=mark)
    assert store.raw == build_sent(0, 0, NWK, 1, 2, 1, 0x0005, 0x04, bytes([0x2C, 0x01, 0x07]))
    recall = sim.wait_for(lambda f: f.cluster == 0x0005 and f.command == 0x05, timeout=20, since=mark)
    assert recall.raw == build_sent(0, 0, 0x012C, 0, 1, 1, 0x0005, 0x05, bytes([0x2C, 0x01, 0x07]))
    _, off, on, _, error = answers(t, result)
    assert reported_on_off(off) == 0 and reported_on_off(on) == 1
    assert error["Data"]["Error"] == 3
    assert light.on == 1
    assert len([f for f in sim.frames()[mark:] if f.cluster == 0x0005]) == 2


def test_device_alarm_reaches_clients_and_is_reset(gateway, sim, root):
    daemon, _ = gateway
    sensor = SimAlarms(SENSOR_NWK)
    sim.models.append(sensor)
    mark = sim.mark()
    t, result = run_client(daemon, root, "alarms", [
        (None, "Alarms/SendAlarmInform", ""),
        (req(9, 0, {"AlarmCode": 16, "ClusterId": 1}, addr=SENSOR_MAC), "", ""),
        (req(9, 2, {}, addr=SENSOR_MAC), "Alarms/GetRecord_Respon", ""),
    ])
    sensor.alarm(sim, 0x10, 0x0001)
    reset = sim.wait_for(lambda f: f.cluster == 0x0009 and f.command == 0x00, timeout=20, since=mark)
    assert reset.raw == build_sent(0, 0, SENSOR_NWK, 1, 2, 1, 0x0009, 0x00, bytes([0x10, 0x01, 0x00]))
    alarm, _, record = answers(t, result)
    assert alarm["Data_ID"] == 9003 and alarm["DeviceAddr"] == SENSOR_MAC
    assert alarm["Data"] == {"AlarmCode": 16, "ClusterId": 1}
    assert record["Data_ID"] == 9002 and record["Data"] == {"Status": 128}, "the reset alarm is gone"
    assert sensor.resets and sensor.resets[0] == (0x00, bytes([0x10, 0x01, 0x00]))
