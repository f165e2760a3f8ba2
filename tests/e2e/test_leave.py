"""Devices leaving and moving as the coordinator reports them: a leave notice purges the device and tells the
clients which endpoints went; an address conflict makes the gateway ask the device where it is now, and the
answer moves its records to the new address."""
import os
import sys

from conftest import wait_until
from device_helpers import Listener, lines_of, objects, store_devices, texts

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import CLUSTER_COORD, build_sent, le16, mac_bytes  # noqa: E402

MAC = "00124b00beef0001"
NWK = 0x4D4D
OTHER = "00124b00beef0002"
OTHER_NWK = 0x5E5E
NEW_NWK = 0x6A5B


def test_a_leave_notice_purges_the_device(start_daemon, sim, root):
    store_devices(root, [(MAC, NWK, [1, 2]), (OTHER, OTHER_NWK, [1])])
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    listener = Listener(daemon, root, "leave_notice", "RemoveDeviceRespon", raw=True)
    sim.inject_coord(0x06, b"", address=NWK)
    replies = objects(listener.messages(), "RemoveDeviceRespon")
    assert len(replies) == 1
    assert replies[0]["DeviceAddr"] == MAC and replies[0]["Data_ID"] == 98 and replies[0]["Data"]["Result"] == 0
    assert sorted((e["Epoint"], e["Device_ID"], e["MacAddr"]) for e in replies[0]["Data"]["DeviceList"]) == \
        [(1, 0x0101, MAC), (2, 0x0102, MAC)]
    wait_until(lambda: not lines_of(root, MAC)[0], 10, "records kept after the leave")
    assert len(lines_of(root, OTHER)[0]) == 1


def test_an_address_change_is_followed(start_daemon, sim, root):
    store_devices(root, [(MAC, NWK, [1, 2])])
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    listener = Listener(daemon, root, "leave_address", "ZbCoord/ZDP_NWKAddressResponse", raw=True)
    mark = sim.mark()
    sim.inject_coord(0x40, le16(NWK))
    ask = sim.wait_for(lambda f: f.cluster == CLUSTER_COORD and f.command == 0x27, timeout=10, since=mark)
    assert ask.raw == build_sent(0, 0, NWK, 0, 2, 1, CLUSTER_COORD, 0x27, mac_bytes(MAC))
    # The coordinator's answer: the device now lives at another address.
    sim.inject_coord(0x2A, le16(NEW_NWK) + mac_bytes(MAC))
    messages = listener.messages()
    assert texts(messages, "ZbCoord/NWK_NetworkStatus_AddressConflict_Respon") == \
        ['{"Data_ID":2600,"Data":{"Command_ID":0x40,"AddressConflict":0x%04x}}' % NWK]
    assert texts(messages, "ZbCoord/ZDP_NWKAddressResponse") == \
        ['{"Data_ID":2600,"Data":{"Command_ID":0x2a,"NWK_Addr":0x%04x,"MAC_Addr":"%s","NwkAddrChange":1}}'
         % (NEW_NWK, MAC)]
    moved = " 0x%02x , 0x%02x , " % (NEW_NWK & 0xFF, NEW_NWK >> 8)
    wait_until(lambda: [moved in l.lower() for l in lines_of(root, MAC)[0]] == [True, True], 10,
               "address not stored:\n" + "\n".join(lines_of(root, MAC)[0]))
