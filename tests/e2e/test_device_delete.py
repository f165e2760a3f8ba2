"""Deleting devices as a client does (command 99): the coordinator is asked to make the device leave, and with
"CompelClear" its records go at once, for good, and the device lists no longer show it."""
import os
import sys

from conftest import wait_until
from device_helpers import Listener, gateway_request, lines_of, objects, store_devices

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import CLUSTER_COORD, SimDevice, build_sent, mac_bytes  # noqa: E402
from device_models import LeaveOn  # noqa: E402

MAC = "00124b00c0ffee01"
NWK = 0x2B2B
OTHER = "00124b00c0ffee02"
OTHER_NWK = 0x3C3C

LEAVE = build_sent(0, 0, NWK, 0, 2, 1, CLUSTER_COORD, 0x06, mac_bytes(MAC))
KEY_REMOVAL = build_sent(0, 0, 0x0000, 8, 2, 1, CLUSTER_COORD, 0x2A, mac_bytes(MAC))


def deletion(compel=None, macs=(MAC,)):
    data = {"DeviceAddrList": [{"DeviceAddr": m} for m in macs]}
    if compel is not None:
        data["CompelClear"] = compel
    return gateway_request(99, data)


def listed_macs(messages):
    """The MACs of the command-87 device list."""
    return [e["MacAddr"] for m in objects(messages, "DeviceMACDeviceListRespon")
            for e in m["Data"].get("MACDeviceList", [])]


def about_the_device(f):
    return f.cluster == CLUSTER_COORD and f.command in (0x06, 0x2A) and mac_bytes(MAC) in f.data


def test_compel_clear_removes_the_device_for_good(start_daemon, sim, root):
    store_devices(root, [(MAC, NWK, [1, 2, 3]), (OTHER, OTHER_NWK, [1])])
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    mark = sim.mark()
    # Commands of one client run in turn: the list request sees the deletion done.
    listener = Listener(daemon, root, "delete_compel", "DeviceMACDeviceListResponEnd", raw=True,
                        requests=[deletion(compel=0), gateway_request(87, {})])
    messages = listener.messages()

    frames = [f.raw for f in sim.frames()[mark:] if about_the_device(f)]
    assert frames == [LEAVE, LEAVE, KEY_REMOVAL, KEY_REMOVAL]
    replies = objects(messages, "RemoveDeviceRespon")
    assert len(replies) == 1
    assert replies[0]["DeviceAddr"] == MAC and replies[0]["Data_ID"] == 98
    assert replies[0]["Data"]["Result"] == 0
    assert sorted((e["Epoint"], e["Device_ID"], e["MacAddr"]) for e in replies[0]["Data"]["DeviceList"]) == \
        [(1, 0x0101, MAC), (2, 0x0102, MAC), (3, 0x0103, MAC)]
    assert listed_macs(messages) == [OTHER]

    live, marked = lines_of(root, MAC)
    assert not live and len(marked) == 3
    assert len(lines_of(root, OTHER)[0]) == 1
    assert daemon.stop() == 0
    # The device file keeps its deleted lines marked; what counts is that the restart does not bring it back.
    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    assert not lines_of(root, MAC)[0]
    assert listed_macs(Listener(again, root, "delete_restart", "DeviceMACDeviceListResponEnd", raw=True,
                                requests=[gateway_request(87, {})]).messages()) == [OTHER]


def test_without_compel_clear_the_records_wait_for_the_leave(start_daemon, sim, root):
    store_devices(root, [(MAC, NWK, [1, 2])])
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    # The device does leave once the coordinator passes the request on.
    device = SimDevice(MAC, NWK)
    sim.models.append(LeaveOn(device, lambda f: f.raw == LEAVE))
    mark = sim.mark()
    listener = Listener(daemon, root, "delete_plain", "RemoveDeviceRespon", raw=True, requests=[deletion()])
    messages = listener.messages()

    assert [f.raw for f in sim.frames()[mark:] if about_the_device(f)] == [LEAVE, LEAVE]
    # The one answer is the leave's purge: the request itself answers nothing.
    replies = objects(messages, "RemoveDeviceRespon")
    assert len(replies) == 1
    assert sorted(e["Epoint"] for e in replies[0]["Data"]["DeviceList"]) == [1, 2]
    wait_until(lambda: not lines_of(root, MAC)[0], 10, "records kept after the leave")


def test_a_device_that_is_not_stored_gets_no_frame(daemon, sim, root):
    mark = sim.mark()
    listener = Listener(daemon, root, "delete_unknown", "RemoveDeviceRespon", until_count=2, raw=True,
                        requests=[deletion(compel=1, macs=(MAC.upper(), MAC))])
    messages = listener.messages()
    replies = objects(messages, "RemoveDeviceRespon")
    assert [(r["DeviceAddr"], r["Data"]["DeviceList"]) for r in replies] == [(MAC.upper(), []), (MAC, [])]
    assert not [f for f in sim.frames()[mark:] if about_the_device(f)]
