"""The interview of a joining device as clients see it: the simulator's device model joins, the gateway asks
for every descriptor, reads the binding table, binds the coordinator, stores the endpoints and announces them;
edge cases of the interview; a device described by a virtual driver over the Unix-domain socket."""
import os
import sys

import pytest

from broker_helpers import in_netns
from conftest import mac_id, wait_until
from device_helpers import Listener
from test_unix_socket import DRIVER_CODE, UdsPeer, frame
from test_zcl import DEVICE_FILE, live_lines

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import CLUSTER_COORD, Endpoint, SimDevice, build_received  # noqa: E402
from device_models import LeaveOn, SimLight  # noqa: E402

MAC = "00124b00a1b2c3d4"
NWK = 0x5A11
END = "Device/DeviceJoinEnd_Respon"
DESC = "Device/DeviceGetActiveEPSimpleDesc_Respon"
TWO_ENDPOINTS = {1: Endpoint(0x0100, 0x0104, [0x0000, 0x0006, 0x0008], [0x0300]),
                 2: Endpoint(0x0402, 0x0104, [0x0000, 0x0500], [])}


def of(messages, topic):
    return [m for t, m in messages if t == topic]


def descriptor_requests(sim, nwk=NWK):
    return [f for f in sim.frames() if f.cluster == CLUSTER_COORD and f.command == 0x26 and f.address == nwk]


def test_a_two_endpoint_device_joins_is_stored_announced_and_loaded_again(start_daemon, sim, root):
    # Resends every 200 ms rather than 20 ms: a loaded machine must not turn a late answer into a resend.
    daemon = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_TIME_SCALE": "0.1"})
    daemon.wait_ready()
    listener = Listener(daemon, root, "join_main", END)
    device = SimDevice(MAC, NWK, zigbee_type=1, endpoints=TWO_ENDPOINTS,
                       binding_table=[bytes(21)])
    sim.join(device)
    messages = listener.messages()

    # Descriptors endpoint by endpoint, the device's binding table, one coordinator bind per listed cluster.
    assert [f.endpoint for f in descriptor_requests(sim)] == [1, 2]
    assert any(f.command == 0x04 and f.address == NWK and f.data == b"\x00" for f in sim.frames())
    binds = [(f.data[10], f.data[11] | f.data[12] << 8) for f in sim.frames()
             if f.cluster == CLUSTER_COORD and f.command == 0x02 and len(f.data) == 23]
    assert {(1, 0x0006), (1, 0x0008), (1, 0x0300), (2, 0x0500)} <= set(binds)

    assert of(messages, DESC) == [{"DeviceAddr": MAC, "Data_ID": 106,
                                   "Data": {"Result": 0, "NwkAddr": "%04x" % NWK, "Remark": "success"}}]
    assert of(messages, "Device/DeviceGetDefaultBind_Respon")[0]["Data"] == {"Result": 0}
    new = of(messages, "DeviceInComingRespon")
    assert sorted(m["Epoint"] for m in new) == [1, 2]
    by_ep = {m["Epoint"]: m for m in new}
    assert list(by_ep[1]) == ["Device_ID", "DeviceAddr", "Epoint", "Data_ID", "Data"]
    assert by_ep[1]["DeviceAddr"] == MAC and by_ep[1]["Data_ID"] == 94 and by_ep[2]["Device_ID"] == 0x0402
    data = by_ep[1]["Data"]
    assert list(data)[:6] == ["TotalNum", "DeviceNum", "JoinTime", "ZigbeeType", "NwkAddr", "DeviceType"]
    assert data["NwkAddr"] == NWK and data["ZigbeeType"] == 1 and data["IsOnline"] == 1
    # Stored bytes d4 c3 b2 a1 | 00 4b 12 00, packed first byte highest: a first byte of 0xd4 makes H negative.
    assert data["MacAddr_H"] == 0xd4c3b2a1 - (1 << 32) and data["MacAddr_L"] == 0x004b1200
    assert [c["InCluster"] for c in data["InClusterList"]] == [0x0000, 0x0006, 0x0008]
    assert [c["OutCluster"] for c in data["OutClusterList"]] == [0x0300]
    assert data["ClusterBindZbSuccess"] == 1 and data["IsGetAllDefaultBind"] == 1
    assert data["GwId"] == mac_id()
    # The end comes last, with the device's MAC.
    assert messages[-1] == [END, {"DeviceAddr": MAC, "Data_ID": 109,
                                  "Data": {"NwkAddr": "%04x" % NWK, "DeviceEndJoinStep": "End"}}]

    lines = live_lines(root)
    assert len(lines) == 2, root.read(DEVICE_FILE)
    colon_mac = ":".join(MAC[i:i + 2] for i in range(0, 16, 2)).upper()
    assert all(colon_mac in l and " 0x11 , 0x5A , " in l for l in lines)
    assert any(" 0x01 , 0x00 , 0x01 , " in l for l in lines)  # endpoint 1, device id 0x0100
    assert any(" 0x02 , 0x02 , 0x04 , " in l for l in lines)  # endpoint 2, device id 0x0402

    # After a restart the device comes from the file and a request reaches it.
    assert daemon.stop() == 0
    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    lamp = SimLight(NWK, 1)
    sim.models.append(lamp)
    mark = sim.mark()
    request = '{"DeviceAddr":"%s","Epoint":1,"Cluster_ID":6,"Command":1,"SendMode":2,"Data":{}}' % MAC
    in_netns(again, r'''
app = PahoApp("lookup")
app.publish(%r + "/req", %r.encode(), qos=1)
emit(1)
''' % (mac_id(), request))
    f = sim.wait_for(lambda f: f.cluster == 0x0006 and f.command == 0x01 and f.address == NWK, timeout=15,
                     since=mark)
    assert f.endpoint == 1 and f.addr_mode == 2
    wait_until(lambda: lamp.on == 1, 10, "the loaded device did not get the command")


def _leave_after(cluster, command):
    """The device's own frames, or a bind the coordinator makes for it (source NWK in the data)."""
    def match(f):
        about = f.address == NWK or (f.address == 0 and f.data[:2] == NWK.to_bytes(2, "little"))
        return about and f.cluster == cluster and f.command == command
    return match


# (case, device knobs, leave on the first frame matching, expected 106 results, stored lines)
EDGE_CASES = [
    ("silent descriptor", dict(silent_descriptors=frozenset({2})), None, [1], 0),
    ("leave at descriptors", {}, _leave_after(CLUSTER_COORD, 0x26), [], 0),
    ("leave at binding table", {}, _leave_after(CLUSTER_COORD, 0x04), [0], 0),
    ("leave at attribute reads", {}, _leave_after(0x0000, 0x00), [0], 0),
    ("leave at coordinator binds", {}, _leave_after(CLUSTER_COORD, 0x02), [0], 0),
]


@pytest.mark.parametrize("case,knobs,leave,results,stored", EDGE_CASES, ids=[c[0] for c in EDGE_CASES])
def test_interview_edge_cases(start_daemon, sim, root, case, knobs, leave, results, stored):
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    listener = Listener(daemon, root, "edge", END)
    device = SimDevice(MAC, NWK, zigbee_type=1, endpoints=TWO_ENDPOINTS, **knobs)
    if leave:
        sim.models.append(LeaveOn(device, leave))
    sim.join(device)
    messages = listener.messages()
    assert [m["Data"]["Result"] for m in of(messages, DESC)] == results, case
    end = of(messages, END)
    assert len(end) == 1 and end[0]["Data"]["NwkAddr"] == "%04x" % NWK
    if results != [0]:
        assert end[0]["DeviceAddr"] == ""
    assert not of(messages, "DeviceInComingRespon"), case
    assert len(live_lines(root)) == stored
    if case == "silent descriptor":
        # Endpoint 2 is asked for once and resent until the limit: more than 20 resends, then failure.
        asks = [f for f in descriptor_requests(sim) if f.endpoint == 2]
        assert len(asks) == 22, len(asks)


@pytest.mark.parametrize("zigbee_type,spacing", [(1, 0.3), (2, 1.0)], ids=["router", "end device"])
def test_router_and_end_device_timing(start_daemon, sim, root, zigbee_type, spacing):
    daemon = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_TIME_SCALE": "0.1"})
    daemon.wait_ready()
    listener = Listener(daemon, root, "timing", END)
    device = SimDevice(MAC, NWK, zigbee_type=zigbee_type, endpoints={1: TWO_ENDPOINTS[1]})
    sim.join(device)
    listener.messages()
    frames = sim.frames()
    active = [f for f in frames if f.cluster == CLUSTER_COORD and f.command == 0x25 and f.address == NWK]
    desc = descriptor_requests(sim)
    assert len(active) == 2 and desc
    assert abs((active[1].time - active[0].time) - spacing) < 0.25
    # The first descriptor request waits the type's join wait (6 s router, 4 s end device), scaled by 0.1.
    wait = desc[0].time - active[0].time
    assert 0.6 * (0.6 if zigbee_type == 1 else 0.4) <= wait <= 0.6 + 1.0


def test_virtual_driver_adds_a_device_that_is_stored_and_announced(start_daemon, sim, root):
    root.write("/home/vtr/qzkDat/DriveCodeFile.dat", "%d,1,2,3,4\r\n" % DRIVER_CODE)
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    listener = Listener(daemon, root, "virtual", "DeviceInComingRespon")
    driver = UdsPeer(root.file("/tmp/UNIX.domain"))
    driver.send(frame(1, DRIVER_CODE.to_bytes(4, "little")))
    assert driver.read_frame() == (1, DRIVER_CODE.to_bytes(4, "little"))
    mac = bytes.fromhex(MAC)[::-1]
    data = mac + bytes([0x02, 0x01, 0x34, 0x12, 1, 0x04, 0x01, 2, 0x00, 0x00, 0x06, 0x00, 1, 0x19, 0x00])
    description = build_received(1, 1, NWK, 3, 1, CLUSTER_COORD, 0x90, data)
    driver.send(frame(0, description))
    messages = listener.messages()
    new = of(messages, "DeviceInComingRespon")
    assert len(new) == 1 and new[0]["DeviceAddr"] == MAC and new[0]["Epoint"] == 3
    assert new[0]["Data"]["DriveCode"] == DRIVER_CODE and new[0]["Data"]["DeviceType"] == 0x1234
    assert [c["InCluster"] for c in new[0]["Data"]["InClusterList"]] == [0, 6]
    wait_until(lambda: len(live_lines(root)) == 1, 10, "virtual device not stored")
    driver.close()
