"""Binding as a user sees it: a wall switch bound to a lamp (5001) with the devices' bind answers from the simulator,
the stored record, direct binds (152, 153) and the binding-table read-out (5008), and what a bound switch's press
makes the gateway do."""
import json
import os

import pytest

from bind_models import BindPeer, BoundDevice
from broker_helpers import dispatcher_is_standin
from conftest import wait_until
from coordsim import build_sent, le16, mac_bytes
from device_helpers import Listener
from test_zcl import DEVICE_FILE, _broker_listening, device_line

SWITCH, LAMP = "00124b0000000a01", "00124b0000000b02"
SWITCH_NWK, LAMP_NWK = 0x1A01, 0x2B02
BIND_FILE = "/home/qdu/qzkDat/ZbGwBindlistFile.dat"
SCENE_FILE = "/home/qdu/qzkDat/ZbGwScenelistFile.dat"


def colons(mac, upper=True):
    text = ":".join(mac[i:i + 2] for i in range(0, 16, 2))
    return text.upper() if upper else text


def bind_line(members, name="Hall"):
    """The switch's record in the bind table's own line format; members are (type, cluster, fields text)."""
    line = '        0x02 , "%s" , %s , 0x01 , 0x%02x' % (name, colons(SWITCH, upper=False), len(members))
    return line + "".join(" , 0x%02x , 0x%04x , %s" % m for m in members) + "\n"


def got(messages, topic):
    return [payload for t, payload in messages if t == topic]


def request(command, data, addr=SWITCH, cluster=0):
    return {"DeviceAddr": addr, "Epoint": 1, "Cluster_ID": cluster, "Command": command, "SendMode": 2, "Data": data}


LAMP_ENTRY = {"BindType": 0, "BindCluster": 6, "BindMacAddr": LAMP, "BindEpoint": 1}


def zdo_bind_data(src, src_nwk, dst, cluster=6):
    return le16(src_nwk) + mac_bytes(src) + bytes([1]) + le16(cluster) + bytes([3]) + mac_bytes(dst) + bytes([1])


@pytest.fixture
def home(start_daemon, root, sim, request):
    """A switch and a lamp in the device file (and a bind file when the test has one), answering binds."""
    opts = getattr(request, "param", {})
    root.write(DEVICE_FILE, device_line(SWITCH, SWITCH_NWK, 1, 0x0103, "Switch") +
               device_line(LAMP, LAMP_NWK, 1, 0x0100, "Lamp"))
    for path, text in opts.get("files", {}).items():
        root.write(path, text)
    peer = BindPeer()
    switch = peer.add(BoundDevice(SWITCH, SWITCH_NWK))
    lamp = peer.add(BoundDevice(LAMP, LAMP_NWK))
    for device in (switch, lamp):
        device.silent_clusters.update(opts.get("silent", ()))
    sim.models.append(peer)
    d = start_daemon("-o", "1", "-s", "veth0", env=opts.get("env"))
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    return d, peer, switch, lamp


def forward_binds(sim, src, mark=0):
    return [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 2 and f.data[2:10] == mac_bytes(src)]


# The devices answer at once, but the job's own 80 ms pacing is not scaled: an 11 s limit of 110 ms could pass before
# the answers are handled on a loaded machine.
@pytest.mark.parametrize("home", [{"env": {"MESHHUBD_TIME_SCALE": "0.1"}}], indirect=True)
def test_switch_bound_to_lamp_is_confirmed_and_stored(home, sim, root):
    daemon, peer, switch, lamp = home
    mark = sim.mark()
    messages = Listener(daemon, root, "setbind", "Bind/SetBind_Respon", timeout=30,
                        requests=[request(5001, {"BindName": "Hall", "BindList": [LAMP_ENTRY]})]).messages()
    reply = got(messages, "Bind/SetBind_Respon")[0]
    assert reply["Data_ID"] == 5001 and reply["Data"]["Result"] == 0 and "ResultRemark" not in reply["Data"]
    answer = reply["Data"]["BindList"][0]
    assert (answer["BindType"], answer["ESName"], answer["ResultRemark"]) == (0, "Lamp", "WaitBindRsp")
    # Both binds went out byte-exact and both devices confirmed them.
    there, back = forward_binds(sim, SWITCH, mark), forward_binds(sim, LAMP, mark)
    assert there and back
    assert there[0].raw == build_sent(there[0].frame_id, 0, 0, 0, 0, 1, 0xFC00, 2,
                                      zdo_bind_data(SWITCH, SWITCH_NWK, LAMP))
    assert back[0].raw == build_sent(back[0].frame_id, 0, 0, 0, 0, 1, 0xFC00, 2, zdo_bind_data(LAMP, LAMP_NWK, SWITCH))
    assert there[0].frame_id != 0 and back[0].frame_id != 0
    results = got(messages, "Bind/BindResult")
    assert sorted(r["DeviceAddr"] for r in results) == [SWITCH, LAMP]
    assert all(r["Data"]["Result"] == 0 and r["Data"]["IsTemp"] == 0 for r in results)
    # The switch shows the lamp's name on its key.
    name = [f for f in sim.frames()[mark:] if f.address == SWITCH_NWK and f.cluster == 0 and f.command == 2]
    assert name and name[0].data == le16(0x0010) + bytes([0x42, 4]) + b"Lamp"
    lines = [l for l in root.read(BIND_FILE, "").splitlines() if l and not l.startswith(";")]
    assert len(lines) == 2 and any(colons(LAMP) in l and '"Hall"' in l for l in lines)


@pytest.mark.parametrize("home", [{"silent": {6}, "env": {"MESHHUBD_TIME_SCALE": "0.1"}}], indirect=True)
def test_member_never_confirmed_is_resent_then_reported_failed(home, sim, root):
    daemon, peer, switch, lamp = home
    mark = sim.mark()
    messages = Listener(daemon, root, "unconfirmed", "Bind/SetBind_Respon", timeout=40,
                        requests=[request(5001, {"BindList": [LAMP_ENTRY]})]).messages()
    reply = got(messages, "Bind/SetBind_Respon")[0]
    assert reply["Data"]["Result"] == 0 and reply["Data"]["ResultRemark"] == "timeout"
    binds = forward_binds(sim, SWITCH, mark)
    assert len(binds) >= 3 and len({f.frame_id for f in binds}) == len(binds)
    # 1.5 s apart at least (scaled by 0.1) and reported at 11 s (1.1 s) or later.
    assert all(b.time - a.time >= 0.15 for a, b in zip(binds, binds[1:]))
    assert binds[-1].time - binds[0].time >= 0.6
    assert not got(messages, "Bind/BindResult")
    assert colons(LAMP) not in root.read(BIND_FILE, "")


RELAY_AND_TOLQ = bind_line([(1, 6, "%s , 0x01" % colons(LAMP)), (5, 6, '"tolq-9" , "Night"'),
                            (1, 8, "%s , 0x01" % colons(LAMP))])


@pytest.mark.parametrize("home", [{"files": {BIND_FILE: RELAY_AND_TOLQ}}], indirect=True)
def test_switch_press_is_relayed_and_calls_its_scene_id(home, sim, root):
    daemon, peer, switch, lamp = home
    listener = Listener(daemon, root, "press", "TolqSceneIdCall", timeout=20)
    mark = sim.mark()
    peer.press(sim, switch, 1, 6, 1)
    relay = sim.wait_for(lambda f: f.address == LAMP_NWK and f.cluster == 6 and f.command == 1, 10, mark)
    assert relay.raw == build_sent(0, 0, LAMP_NWK, 1, 2, 1, 6, 1, b"")
    call = got(listener.messages(), "TolqSceneIdCall")[0]
    assert call["subCommand"] == [{"op": "click", "sceneId": "tolq-9"}]
    # A level command goes only to the level member, data unchanged.
    mark = sim.mark()
    peer.press(sim, switch, 1, 8, 4, bytes([0x80, 0x0A, 0x00]))
    relay = sim.wait_for(lambda f: f.address == LAMP_NWK and f.cluster == 8, 10, mark)
    assert relay.data == bytes([0x80, 0x0A, 0x00])
    # Far too long for a relay frame: dropped, and the gateway goes on.
    mark = sim.mark()
    peer.press(sim, switch, 1, 6, 1, bytes(300))
    peer.press(sim, switch, 1, 6, 0)
    sim.wait_for(lambda f: f.address == LAMP_NWK and f.cluster == 6 and f.command == 0, 10, mark)
    assert not [f for f in sim.frames()[mark:] if f.address == LAMP_NWK and len(f.data) > 0]


def test_direct_binds_and_the_binding_table(home, sim, root):
    daemon, peer, switch, lamp = home
    mark = sim.mark()
    messages = Listener(daemon, root, "direct", "DeviceBind_AddBind_Respon", timeout=20, requests=[
        request(152, {"DeviceAddr": LAMP, "Epoint": 1}, cluster=6)]).messages()
    assert got(messages, "DeviceBind_AddBind_Ack")[0]["Data"]["Status"] == 0
    answer = got(messages, "DeviceBind_AddBind_Respon")[0]
    assert (answer["DeviceAddr"], answer["Epoint"], answer["Data"]["Status"]) == (SWITCH, 1, 0)
    assert forward_binds(sim, SWITCH, mark)[0].data == zdo_bind_data(SWITCH, SWITCH_NWK, LAMP)
    # The switch's own table now holds the lamp: 5008 lists it and the gateway adopts it.
    messages = Listener(daemon, root, "table", "Bind/GetDeviceLocalBind_Respon", timeout=20, requests=[
        request(5008, {"StartIndex": 0})]).messages()
    page = got(messages, "Bind/GetDeviceLocalBind_Respon")[0]["Data"]
    assert page["MaxNumItems"] == 1 and page["BindList"][0]["BindMacAddr"] == LAMP
    assert page["BindList"][0]["ESName"] == "Lamp" and page["BindList"][0]["remark"] == ""
    wait_until(lambda: colons(LAMP) in root.read(BIND_FILE, ""), 10, "found binding not adopted")
    messages = Listener(daemon, root, "unbind", "DeviceBind/DelBind_Respon", timeout=20, requests=[
        request(153, {"DeviceAddr": LAMP, "Epoint": 1}, cluster=6)]).messages()
    assert got(messages, "DeviceBind/DelBind_Respon")[0]["Data"]["Status"] == 0
    assert switch.table == []


def test_bad_bind_requests_store_nothing_and_the_gateway_goes_on(home, sim, root):
    daemon, peer, switch, lamp = home
    bad = [{"BindType": 0, "BindCluster": 6, "BindMacAddr": "00124b00000000ff", "BindEpoint": 1},
           {"BindType": 0, "BindCluster": 6, "BindMacAddr": LAMP + "0", "BindEpoint": 1},
           {"BindType": 1, "BindCluster": 6, "BindScenesId": 77},
           {"BindType": 7, "BindCluster": 6},
           {"BindType": 0, "BindMacAddr": LAMP, "BindEpoint": 1}]
    mark = sim.mark()
    messages = Listener(daemon, root, "bad", "Bind/SetBind_Respon", timeout=20,
                        requests=[request(5001, {"BindList": bad})]).messages()
    reply = got(messages, "Bind/SetBind_Respon")[0]["Data"]
    assert reply["Result"] == 1
    assert [a["ResultRemark"] for a in reply["BindList"]] == ["BindTagetNotExist", "SceneNotExist"]
    assert not forward_binds(sim, SWITCH, mark)
    assert colons(LAMP) not in root.read(BIND_FILE, "")
    # A binding-table page that claims 200 entries and holds half of one.
    sim.inject_frame(1, SWITCH_NWK, 0, 1, 0xFC00, 4, bytes([0, 200, 0, 200]) + mac_bytes(SWITCH) + bytes([1, 6]))
    messages = Listener(daemon, root, "after", "DeviceBind_AddBind_Ack", timeout=20, requests=[
        request(152, {"DeviceAddr": LAMP, "Epoint": 1}, cluster=6)]).messages()
    assert got(messages, "DeviceBind_AddBind_Ack")
    unknown = Listener(daemon, root, "unknown", "Error_Respon", timeout=20, requests=[
        request(152, {"DeviceAddr": LAMP, "Epoint": 1}, addr="00124b00000000ff", cluster=6)]).messages()
    assert got(unknown, "Error_Respon")[0]["Data"]["Error"] == 3
