"""Device state and the device list as the thing-model host sees them: reports go up as property messages, the
host's reads become Read Attributes, joins and leaves reach the host's device list, the host's renames reach the
device file, a table-described product reports through its table's rule, and the host's add notice opens the
network."""
import json
import os
import sys

import pytest

from conftest import wait_until
from test_zcl import DEVICE_FILE, device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import Endpoint, SimDevice  # noqa: E402
from thing_devices import Answering, text  # noqa: E402
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
TABLES = "/tables"
ADD = "/user/gw_id/custom/function/attribute/add"
UP = "/base/gw_id/thing/property/up"
READ = "/base/gw_id/thing/property/read"
DEVICE_ADD = "/user/ipc/custom/device/add"
DEVICE_LIST = "/user/ipc/custom/device/list/upload"
DEVICE_DELETE = "/user/ipc/custom/device/delete"
FUNCTION_DELETE = "/user/gw_id/custom/function/attribute/delete"
LOGIN = "/base/gw_id/son/session/login"
TABLE = {"product_type": "ACME-RELAY", "sid": [
    {"modelOfThings": "513", "spk": "light.switch", "ep": 1,
     "attributes": [{"key": "on_off", "value1": ["0", "1"], "value": ["shut", "open"],
                     "up": [{"clusterId": "6", "attrId": "0", "ep": "1", "attr_data_type": "BOOLEAN"}]}]}]}

LAMP_MAC, LAMP_NWK = "00124b0000000201", 0x6201
RELAY_MAC, RELAY_NWK = "00124b0000000202", 0x6202
BOOLEAN, UINT8 = 0x10, 0x20


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.1).start()
    yield h
    h.stop()


def start_bridge(start_daemon, host, root, time_scale="0.05"):
    root.write(TABLES + "/acme.json", json.dumps(TABLE))
    root.write(DEVICE_FILE, device_line())  # a stored device: the table exists before the joins
    d = start_daemon("-o", "1", "-s", "veth0", env={
        "MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": time_scale, "MESHHUBD_DEVICE_TABLE": root.file(TABLES)})
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    d.wait_for_line("mapping table rebuilt", timeout=20)
    return d


@pytest.fixture
def bridge(start_daemon, host, root):
    return start_bridge(start_daemon, host, root)


def join(sim, host, mac, nwk, endpoint, answers):
    """Joins a one-endpoint device and answers its reads; the function the host was told of."""
    since = host.mark()
    model = Answering(nwk, 1, answers)
    sim.models.append(model)
    sim.join(SimDevice(mac, nwk, zigbee_type=1, endpoints={1: endpoint}))
    add = host.wait_for(lambda r: r.topic == ADD and r.json["objects"][0]["sid"][8:14] == mac[10:].upper(), 30, since,
                        "attribute add of " + mac)
    return add.json["objects"][0], model


def ups_of(host, sid, since):
    return [o for r in host.frames()[since:] if r.topic == UP for o in r.json.get("objects", []) if o.get("sid") == sid]


def status_of(obj):
    return {s["key"]: s["value"] for s in obj.get("status", [])}


def wait_up(host, sid, key, value, since=0, what=""):
    def seen():
        return any(status_of(o).get(key) == value for r in host.frames()[since:] if r.topic == UP
                   for o in r.json.get("objects", []) if o.get("sid") == sid)
    wait_until(seen, 20, "property up %s=%s %s" % (key, value, what))


def test_a_lamp_reports_reads_and_leaves(bridge, host, sim, root):
    lamp, model = join(sim, host, LAMP_MAC, LAMP_NWK, Endpoint(0x0101, 0x0104, [0x0000, 0x0003, 0x0004, 0x0006,
                                                                                  0x0008]),
                       {(0x0006, 0x0000): (BOOLEAN, b"\x00"), (0x0008, 0x0000): (UINT8, b"\x40"),
                        (0x0000, 0x0005): text("LAMP-1")})
    sid, oid = lamp["sid"], lamp["oid"]
    # The end of the interview uploads the device list with the new oid.
    host.wait_for(lambda r: r.topic == DEVICE_LIST and any(o.get("oid") == oid for o in r.json["objects"]), 20)
    # A Basic-cluster report marks the device online: "/add" of its oid and a session login of its function.
    since = host.mark()
    sim.inject_report(LAMP_NWK, 1, 0x0000, [(0x0005, 0x42, b"\x06LAMP-1")])
    add = host.wait_for(lambda r: r.topic == DEVICE_ADD and any(o.get("oid") == oid for o in r.json["objects"]), 20,
                        since)
    assert [o["status"] for o in add.json["objects"]] == ["online"]
    login = host.wait_for(lambda r: r.topic == LOGIN and r.json["objects"][0]["sid"] == sid, 20, since)
    assert isinstance(login.json["objects"][0]["status"], list)

    # Reports: On/Off and level reach the host as property ups of the lamp's function.
    since = len(host.frames())
    sim.inject_report(LAMP_NWK, 1, 0x0006, [(0x0000, BOOLEAN, b"\x01")])
    wait_up(host, sid, "on_off", "on", since, "after the On/Off report")
    sim.inject_report(LAMP_NWK, 1, 0x0008, [(0x0000, UINT8, b"\x80")])
    wait_until(lambda: any("brightness" in status_of(o) and status_of(o)["brightness"] != "NULL"
                           for o in ups_of(host, sid, since)), 20, "brightness up")
    up = [r for r in host.frames(UP) if any(o.get("sid") == sid for o in r.json["objects"])][-1].json
    assert set(up) >= {"id", "time_stamp", "objects"}
    assert up["objects"][0]["spk"] == "light.dimming"

    # The host's read: Read Attributes of On/Off and level go out, the answers come back as property ups.
    model.received.clear()
    mark = sim.mark()
    since = len(host.frames())
    host.send(READ, {"id": "7", "objects": [{"sid": sid}]})
    sim.wait_for(lambda f: f.cluster == 0x0006 and f.command == 0x00 and f.address == LAMP_NWK, 10, mark)
    sim.wait_for(lambda f: f.cluster == 0x0008 and f.command == 0x00 and f.address == LAMP_NWK, 10, mark)
    host.wait_for(lambda r: r.topic == READ + "_reply", 10, since)
    wait_up(host, sid, "on_off", "off", since, "from the read's answer")

    # The host renames the function: the endpoint's name changes in the device file.
    host.send("/user/gw_id/custom/function/edit", {"id": "8", "objects": [{"sid": sid, "name": "Hall lamp"}]})
    wait_until(lambda: "Hall lamp" in root.read(DEVICE_FILE, ""), 10, "renamed endpoint in the device file")

    # The leave: the host gets the oid's delete and the function's delete.
    since = len(host.frames())
    sim.inject_coord(0x06, b"", address=LAMP_NWK)
    gone = host.wait_for(lambda r: r.topic == DEVICE_DELETE, 20, since)
    assert [o["oid"] for o in gone.json["objects"]] == [oid]
    removed = host.wait_for(lambda r: r.topic == FUNCTION_DELETE, 20, since)
    assert [o["sid"] for o in removed.json["objects"]] == [sid]


def test_a_table_product_reports_through_its_rule(bridge, host, sim):
    relay, _ = join(sim, host, RELAY_MAC, RELAY_NWK, Endpoint(0x0100, 0x0104, [0x0000, 0x0003, 0x0006]),
                    {(0x0000, 0x0005): text("ACME-RELAY")})
    since = len(host.frames())
    # The table's texts, not the built-in "on"/"off", show that its rule made them.
    sim.inject_report(RELAY_NWK, 1, 0x0006, [(0x0000, BOOLEAN, b"\x01")])
    wait_up(host, relay["sid"], "on_off", "open", since, "through the table's rule")
    sim.inject_report(RELAY_NWK, 1, 0x0006, [(0x0000, BOOLEAN, b"\x00")])
    wait_up(host, relay["sid"], "on_off", "shut", since, "through the table's rule")


def test_bad_host_messages_change_nothing_and_the_add_notice_opens_the_network(bridge, host, sim, root):
    before = root.read(DEVICE_FILE, "")
    since = host.mark()
    for topic, payload in [(READ, {"id": "1", "objects": [{"sid": "00000000000000000000000000FF"}]}),
                           (READ, {"id": "2", "objects": "x"}),
                           ("/user/gw_id/custom/function/edit", {"id": "3", "objects": [{"sid": 5, "name": "x"}]}),
                           ("/user/gw_id/custom/function/edit", {"id": "4"}),
                           ("/base/gw_id/thing/topo/delete/notify", {"id": "5", "objects": [{"sid": "nope"}]})]:
        host.send(topic, payload)
    host.wait_for(lambda r: r.topic == "/base/gw_id/thing/topo/delete/notify_reply", 10, since)
    assert root.read(DEVICE_FILE, "") == before
    assert host.count(HEARTBEAT_REPLY) > 0
    mark = sim.mark()
    host.send("/base/gw_id/thing/topo/add/notify", {"id": "6", "objects": [{"time": "60"}]})
    sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0x00 and f.address == 0 and f.data[:1] == b"\x3c",
                 10, mark)
