"""Bind listings, clearing, a deleted device leaving its binds, single binds (5020), raw passthrough and special
binds, as a client sees them with the simulator's devices answering."""
import json
import os

import pytest

from bind_models import BindPeer, BoundDevice
from broker_helpers import dispatcher_is_standin
from conftest import wait_until
from coordsim import build_sent, mac_bytes
from device_helpers import Listener, gateway_request
from test_binding import BIND_FILE, LAMP, LAMP_NWK, SWITCH, SWITCH_NWK, bind_line, colons, got, request
from test_device_control import light_line
from test_zcl import DEVICE_FILE, _broker_listening

LAMP2, LAMP2_NWK = "00124b0000000c03", 0x3C03
BOUND = {BIND_FILE: bind_line([(0, 6, "%s , 0x01" % colons(LAMP))])}


@pytest.fixture
def home(start_daemon, root, sim, request):
    opts = getattr(request, "param", {})
    # Endpoints with Basic, On/Off, Level and Colour.
    root.write(DEVICE_FILE, light_line(SWITCH, SWITCH_NWK, 1, 0x0103, "Switch") +
               light_line(SWITCH, SWITCH_NWK, 2, 0x0103, "Switch") + light_line(LAMP, LAMP_NWK, 1, 0x0100, "Lamp") +
               light_line(LAMP2, LAMP2_NWK, 1, 0x0100, "Lamp 2"))
    for path, text in opts.get("files", {}).items():
        root.write(path, text)
    peer = BindPeer()
    devices = [peer.add(BoundDevice(mac, nwk)) for mac, nwk in ((SWITCH, SWITCH_NWK), (LAMP, LAMP_NWK),
                                                                (LAMP2, LAMP2_NWK))]
    for d in devices:
        d.silent_clusters.update(opts.get("silent", ()))
    sim.models.append(peer)
    d = start_daemon("-o", "1", "-s", "veth0", env=opts.get("env"))
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    return d, peer, devices


def live_bind_lines(root):
    return [l for l in root.read(BIND_FILE, "").splitlines() if l and not l.startswith(";")]


def table_requests(sim, nwk, mark):
    return [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 4 and f.address == nwk]


@pytest.mark.parametrize("home", [{"files": BOUND}], indirect=True)
def test_listings_show_the_stored_bind_and_read_the_switch_table(home, sim, root):
    daemon, peer, (switch, lamp, lamp2) = home
    mark = sim.mark()
    messages = Listener(daemon, root, "listings", "Bind/GetMACDeviceBind_Respon", until_count=2, timeout=20, requests=[
        request(5005, {}), request(5007, {}), request(5009, {})]).messages()
    info = got(messages, "Bind/BindInfo")[0]["Data"]
    assert (info["BindSum"], info["MacAddr"], info["BindList"][0]["BindMacAddr"]) == (1, SWITCH, LAMP)
    one = got(messages, "Bind/GetDeviceBind_Respon")[0]["Data"]
    assert one["Result"] == 0 and one["BindList"][0]["ESName"] == "Lamp"
    endpoints = got(messages, "Bind/GetMACDeviceBind_Respon")
    assert sorted(m["MACDeviceNumSN"] for m in endpoints) == [1, 2]
    assert all(m["MACDeviceTotalNum"] == 2 for m in endpoints)
    assert table_requests(sim, SWITCH_NWK, mark)
    # The listings read the table in the background: its pages are not published.
    assert not got(messages, "Bind/GetDeviceLocalBind_Respon")


@pytest.mark.parametrize("home", [{"files": BOUND, "env": {"MESHHUBD_TIME_SCALE": "0.1"}}], indirect=True)
def test_clear_unbinds_every_target(home, sim, root):
    daemon, peer, (switch, lamp, lamp2) = home
    switch.table.append((1, 6, mac_bytes(LAMP), 1))
    messages = Listener(daemon, root, "clear", "Bind/ClearBindInfo_Respon", timeout=30,
                        requests=[request(5006, {})]).messages()
    reply = got(messages, "Bind/ClearBindInfo_Respon")[0]["Data"]
    assert (reply["Result"], reply["ResultRemark"]) == (0, "Success")
    assert got(messages, "Bind/RemoveBindResult")[0]["Data"]["Result"] == 0
    assert switch.table == []
    assert all(colons(LAMP) not in l for l in live_bind_lines(root))


@pytest.mark.parametrize("home", [{"files": BOUND, "silent": {6}}], indirect=True)
def test_clear_of_a_target_that_never_answers_drops_the_record(home, sim, root):
    daemon, peer, (switch, lamp, lamp2) = home
    mark = sim.mark()
    messages = Listener(daemon, root, "clear_fail", "Bind/ClearBindInfo_Respon", timeout=60,
                        requests=[request(5006, {})]).messages()
    reply = got(messages, "Bind/ClearBindInfo_Respon")[0]["Data"]
    assert (reply["Result"], reply["ResultRemark"]) == (2, "Fail")
    unbinds = [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 3
               and f.data[2:10] == mac_bytes(SWITCH)]
    assert len(unbinds) >= 2  # resent on every pass
    assert not live_bind_lines(root)
    assert table_requests(sim, SWITCH_NWK, mark)


@pytest.mark.parametrize("home", [{"files": {BIND_FILE: BOUND[BIND_FILE] + bind_line(
    [(0, 6, "%s , 0x01" % colons(SWITCH))]).replace(colons(SWITCH, upper=False), colons(LAMP, upper=False))}}],
    indirect=True)
def test_a_deleted_device_leaves_every_bind(home, sim, root):
    daemon, peer, devices = home
    assert len(live_bind_lines(root)) == 2
    Listener(daemon, root, "delete", "RemoveDeviceRespon", timeout=20, raw=True, requests=[
        gateway_request(99, {"DeviceAddrList": [{"DeviceAddr": LAMP}], "CompelClear": 0})]).messages()
    wait_until(lambda: len(live_bind_lines(root)) == 1 and colons(LAMP) not in live_bind_lines(root)[0], 20,
               "binds of the deleted lamp kept:\n" + root.read(BIND_FILE, ""))


def test_single_bind_moves_a_switch_from_one_lamp_to_another(home, sim, root):
    daemon, peer, (switch, lamp, lamp2) = home
    to = lambda mac: request(5020, {"BindType": 0, "BindClusterList": [6], "BindMacAddr": mac, "BindEpoint": 1})
    messages = Listener(daemon, root, "single1", "Bind/SetSingleBind_Respon", timeout=30,
                        requests=[to(LAMP)]).messages()
    reply = got(messages, "Bind/SetSingleBind_Respon")[0]
    assert reply["Data"]["Result"] == 0 and reply["Data"]["BindMacAddr"] == LAMP and "result" not in reply
    assert (1, 6, mac_bytes(LAMP), 1) in switch.table
    mark = sim.mark()
    messages = Listener(daemon, root, "single2", "Bind/SetSingleBind_Respon", timeout=30,
                        requests=[to(LAMP2)]).messages()
    reply = got(messages, "Bind/SetSingleBind_Respon")[0]
    assert reply["Data"]["Result"] == 0 and reply["Data"]["BindMacAddr"] == LAMP2
    unbinds = [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 3]
    assert unbinds and unbinds[0].data[14:22] == mac_bytes(LAMP)
    assert switch.table == [(1, 6, mac_bytes(LAMP2), 1)]
    wait_until(lambda: any(colons(LAMP2) in l for l in live_bind_lines(root)), 10, "new bind not stored")
    switch_lines = [l for l in live_bind_lines(root) if colons(SWITCH, upper=False) in l]
    assert switch_lines and all(colons(LAMP) not in l for l in switch_lines)
    # A request the gateway cannot carry out is answered as failed.
    failed = Listener(daemon, root, "single3", "Bind/SetSingleBind_Respon", timeout=20,
                      requests=[to(LAMP + "0")]).messages()
    assert got(failed, "Bind/SetSingleBind_Respon")[0]["result"] == 1


def test_passthrough_both_ways(home, sim, root):
    daemon, peer, devices = home
    mark = sim.mark()
    data = "0a0B" + "00" * 230
    messages = Listener(daemon, root, "pass", "Error_Respon", timeout=20, requests=[
        request(0, {"PassData": data}, cluster=64513), request(0, {"PassData": "00" * 235}, cluster=64513)]).messages()
    assert got(messages, "Error_Respon")[0]["Data"]["Error"] == 3
    frame = sim.wait_for(lambda f: f.cluster == 0xFC11, 10, mark)
    payload = bytes.fromhex(data)
    assert frame.raw == build_sent(0, 0, SWITCH_NWK, 1, 2, 1, 0xFC11, 0,
                                   bytes([0x3F, 0x12, 0x10, 0xFC, 0]) + len(payload).to_bytes(2, "little") + payload)
    assert len([f for f in sim.frames()[mark:] if f.cluster == 0xFC11]) == 1
    listener = Listener(daemon, root, "pass_up", "ZbDataPassthrough", timeout=20)
    sim.inject_frame(1, LAMP_NWK, 1, 1, 0xFC10, 0, bytes([0x01, 0xAB, 0xCD]))
    event = got(listener.messages(), "ZbDataPassthrough")[0]
    assert (event["DeviceAddr"], event["Data_ID"], event["Data"]["PassData"]) == (LAMP, 64513, "01abcd")


KEYS_TABLE = {"controlType": "keys", "command_array": [
    {"cluster": 6, "command": 1, "control": [{"key": "on_off", "value": "on"}, {"key": "mode", "value": "auto"}]}]}
SID = "0102030405060708090101010000"


@pytest.fixture
def tables(root):
    """A product-table directory with one control-type table."""
    path = root.file("/tables")
    os.makedirs(path)
    with open(os.path.join(path, "keys.json"), "w") as f:
        json.dump(KEYS_TABLE, f)
    return path


def test_special_bind_turns_the_press_into_property_writes(start_daemon, root, sim, tables):
    root.write(DEVICE_FILE, light_line(SWITCH, SWITCH_NWK, 1, 0x0103, "Switch"))
    peer = BindPeer()
    switch = peer.add(BoundDevice(SWITCH, SWITCH_NWK))
    daemon = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_DEVICE_TABLE": tables})
    daemon.wait_ready()
    if not _broker_listening(daemon) or dispatcher_is_standin(daemon):
        pytest.skip("no local broker and command dispatcher yet")
    bind = {"DeviceAddr": SWITCH, "controlType": "keys", "cluster": 6, "Epoint": 1, "BindName": "Keys",
            "SidList": [{"sid": SID}, {"sid": SID[:-1] + "1"}, {"sid": SID[:-1] + "2"}]}
    messages = Listener(daemon, root, "special", "SpecialBind/SpecialBind_Get_Respon", timeout=20, requests=[
        request(188, bind), request(188, dict(bind, controlType="other")),
        request(188, {"DeviceAddr": "00124b00000000ff", "cluster": 6}, addr="00124b00000000ff"),
        request(189, {})]).messages()
    assert [m["Data"]["Result"] for m in got(messages, "SpecialBind/SpecialBind_Set")] == ["0", "2", "1"]
    listed = got(messages, "SpecialBind/SpecialBind_Get_Respon")[0]["Data"]
    assert (listed["mac"], listed["controlType"], len(listed["sid_array"])) == (SWITCH, "keys", 3)
    listener = Listener(daemon, root, "special_press", "/base/gw_id/thing/property/down", until_count=2, timeout=20)
    peer.press(sim, switch, 1, 6, 1)
    writes = got(listener.messages(), "/base/gw_id/thing/property/down")
    # Two control items for three sids: the third sid gets nothing.
    assert [(w["objects"][0]["sid"], w["objects"][0]["status"][0]) for w in writes] == [
        (SID, {"key": "on_off", "value": "on"}), (SID[:-1] + "1", {"key": "mode", "value": "auto"})]


def test_panel_requests_for_unknown_panels_or_without_their_keys(home, sim, root):
    daemon, peer, devices = home
    messages = Listener(daemon, root, "panel", "qzkButton/BindInfo", timeout=20, requests=[
        request(3, {"Endpoint": 3}, addr="00124b00000000ff", cluster=64528),
        request(4, {"ButtonEpoint": 3}, cluster=64528),
        request(10, {}, cluster=64528)]).messages()
    assert [m["Data"]["Error"] for m in got(messages, "Error_Respon")] == [3]
    assert got(messages, "qzkButton/BindInfo")[0] == {"Data_ID": 8013, "Data": {"BindSum": 0}}
    assert not got(messages, "qzkButton/SetBindAttribute_Respon")


SCENE_FILE = "/home/qdu/qzkDat/ZbGwScenelistFile.dat"
EVENING = ('        0x00 , 0x0003 , "Evening" , 0x0001 , 0x00 , 0x0000 , 0x0000 ,%s , 0x01 , 0x01, 0x01 , '
           '0x00000001 , 0x00000000 , 0x0000  , 0x0000  , ""  , "" \n' % colons(LAMP2))


@pytest.mark.parametrize("home", [{"files": {BIND_FILE: bind_line([(2, 6, "0x0003")]), SCENE_FILE: EVENING}}],
                         indirect=True)
def test_a_bound_scene_runs_on_the_press_and_lights_the_key(home, sim, root):
    daemon, peer, (switch, lamp, lamp2) = home
    mark = sim.mark()
    peer.press(sim, switch, 1, 6, 1)
    sim.wait_for(lambda f: f.address == LAMP2_NWK and f.cluster == 6 and f.command == 1, 10, mark)
    # The scene opened: the switch's key 1 is lit twice, on its private endpoint 200.
    sim.wait_for(lambda f: f.cluster == 0xFC11 and f.address == SWITCH_NWK, 10, mark)
    leds = lambda: [f for f in sim.frames()[mark:] if f.cluster == 0xFC11 and f.address == SWITCH_NWK]
    wait_until(lambda: len(leds()) >= 2, 10, "key LED not sent twice")
    for f in leds()[:2]:
        assert f.endpoint == 200 and f.addr_mode == 2
        assert f.data[:7] == bytes([0x3F, 0x12, 0x10, 0xFC, 0, 8, 0])
        assert f.data[7:10] == bytes([0x07, 0x00, 0x04]) and f.data[11:] == bytes([0x03, 0x01, 0x00, 100])
    assert leds()[0].data[10] != leds()[1].data[10]  # a new sequence byte each time
