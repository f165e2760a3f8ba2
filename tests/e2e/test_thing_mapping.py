"""Devices as the thing-model host sees them: endpoints that join through the simulator are described as functions
(sid, oid, spk, attributes), a product table describes a product the built-in rules do not know, and commands 184 to
187 list, locate, remove and reload the tables."""
import json
import os
import sys

import pytest

from conftest import wait_until
from device_helpers import Listener, gateway_request
from test_zcl import DEVICE_FILE, device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import Endpoint, SimDevice  # noqa: E402
from thing_devices import Answering, enum16, text  # noqa: E402
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
TABLES = "/tables"
ADD = "/user/gw_id/custom/function/attribute/add"
TABLE = {"product_type": "ACME-RELAY", "sid": [
    {"modelOfThings": "513", "spk": "light.switch", "ep": 1,
     "attributes": [{"key": "on_off", "value1": ["0", "1"], "value": ["off", "on"],
                     "up": [{"clusterId": "64512", "attrId": "0", "ep": "1", "attr_data_type": "BOOLEAN"}]}]}]}

# name, MAC, NWK, endpoint 1, attribute answers, then what the host must be told: spk and attribute keys.
DEVICES = [
    ("lamp", "00124b0000000101", 0x6101, Endpoint(0x0101, 0x0104, [0x0000, 0x0003, 0x0004, 0x0006, 0x0008]), {},
     "light.dimming", ["on_off", "fade_time", "brightness"]),
    ("socket", "00124b0000000102", 0x6102, Endpoint(0x0009, 0x0104, [0x0000, 0x0003, 0x0006]),
     {(0x0000, 0x0005): text("KTL49B-F-QX.65")}, "panel.socket",
     ["on_off", "active_power", "voltage", "current", "total_electricity", "on_off_master"]),
    ("curtain", "00124b0000000103", 0x6103, Endpoint(0x0202, 0x0104, [0x0000, 0x0003, 0x0102]), {},
     "curtain.trietex", ["on_off", "percent"]),
    ("thermostat", "00124b0000000104", 0x6104, Endpoint(0x0301, 0x0104, [0x0000, 0x0003, 0x0201]), {},
     "hvac.floorHeat", ["on_off", "mode", "set_temp", "room_temp", "mode_work"]),
    ("door sensor", "00124b0000000105", 0x6105, Endpoint(0x0402, 0x0104, [0x0000, 0x0003, 0x0500]),
     {(0x0500, 0x0001): enum16(0x0015)}, "sensor.doorwindow", ["contact_status", "battery_state"]),
    ("table product", "00124b0000000106", 0x6106, Endpoint(0x0100, 0x0104, [0x0000, 0x0003, 0xFC00]),
     {(0x0000, 0x0005): text("ACME-RELAY")}, "light.switch", ["on_off"]),
]


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.1).start()
    yield h
    h.stop()


@pytest.fixture
def bridge(start_daemon, host, root):
    root.write(TABLES + "/acme.json", json.dumps(TABLE))
    root.write(DEVICE_FILE, device_line())  # a stored device: the table exists before the joins
    d = start_daemon("-o", "1", "-s", "veth0", env={
        "MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05", "MESHHUBD_DEVICE_TABLE": root.file(TABLES)})
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    d.wait_for_line("mapping table rebuilt", timeout=20)
    return d


def test_joined_devices_are_described_to_the_host(bridge, host, sim):
    for name, mac, nwk, endpoint, answers, spk, keys in DEVICES:
        since = host.mark()
        sim.models.append(Answering(nwk, 1, answers))
        sim.join(SimDevice(mac, nwk, zigbee_type=1, endpoints={1: endpoint}))
        try:
            add = host.wait_for(lambda r: r.topic == ADD and r.json["objects"][0]["sid"][8:14] == mac[10:].upper(),
                                30, since, "attribute add of the " + name)
        except AssertionError as e:
            open("/tmp/thing_map_out.txt", "w").write(bridge.output)
            raise
        assert set(add.json) == {"id", "time_stamp", "objects"}
        info = add.json["objects"][0]
        oid = "000002" + mac[8:].upper() + "FF"  # no manufacturer code known: 00
        assert info["oid"] == oid, name
        # Channel: the endpoint, or FFFF for a socket (one function of the whole device).
        channel = "FFFF" if name == "socket" else "0001"
        assert info["sid"].startswith(oid) and info["sid"][20:] == channel + "0000" and len(info["sid"]) == 28
        assert info["spk"] == spk, name
        assert [a["key"] for a in info["attributes"]] == keys, name
        assert info["src"] == "zigbee" and info["online"] == "true" and info["gid"] == "NULL"
        assert isinstance(info["status"], list)
    # The table's descriptor reaches the host as the table wrote it.
    table_info = [r.json for r in host.frames(ADD)][-1]["objects"][0]
    assert table_info["attributes"] == TABLE["sid"][0]["attributes"]


def test_table_commands_list_locate_remove_and_reload(bridge, root):
    requests = [gateway_request(187, {}), gateway_request(185, {}),
                gateway_request(186, {"FileName": "../home/qdu/qzkDat/ZbGwDevicelistFile.dat"}),
                gateway_request(186, {"FileName": "acme.json"}), gateway_request(187, {}),
                gateway_request(184, {})]
    listener = Listener(bridge, root, "tables", "Table/ClearTableAndMapping_Respon", requests=requests)
    messages = listener.messages()
    lists = [m for t, m in messages if t == "Lqi/GetDeviceLqi_Respon"]
    assert lists[0] == {"Data_ID": 0, "Data": {"FileNameList": [{"0": "acme.json"}]}, "Num": 1}
    assert lists[1]["Num"] == 0
    table_dir = [m for t, m in messages if t == "Table/GetTableDir_Respon"][0]
    assert table_dir == {"Data_ID": 185, "Data": {"table_dir": root.file(TABLES) + "/"}}
    removes = [m["Data"] for t, m in messages if t == "Table/RemoveTableFile_Respon"]
    assert removes == [{"Result": "0", "Path": root.file(TABLES)},
                       {"Result": "0", "Path": root.file(TABLES) + "/acme.json"}]
    assert root.read(DEVICE_FILE)  # nothing outside the directory was touched
    assert not os.path.exists(root.file(TABLES + "/acme.json"))
    reload = [m for t, m in messages if t == "Table/ClearTableAndMapping_Respon"][0]
    assert reload == {"Data_ID": 184, "Data": {"result": "0"}}
