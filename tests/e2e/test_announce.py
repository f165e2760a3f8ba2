"""Devices announcing themselves: a new device gets its join record and active-endpoint requests, a known device
that comes back at another network address has its record updated."""
import os
import sys
import threading

from broker_helpers import in_netns
from conftest import mac_id, wait_until
from test_zcl import DEVICE_FILE, MAC, NWK, device_line, live_lines

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import Endpoint, SimDevice, build_sent  # noqa: E402


def active_ep_request(nwk):
    return build_sent(0, 0, nwk, 0, 2, 1, 0xFC00, 0x25)


def listen(daemon, root, topic, count, name):
    """A client that collects `count` messages of the topic; returns (thread, result dict, marker path)."""
    marker = root.file("/tmp/" + name)
    result = {}

    def client():
        result["out"] = in_netns(daemon, r'''
import time
app = PahoApp(%r)
app.subscribe("#")
open(%r, "w").close()
deadline = time.monotonic() + 30
while time.monotonic() < deadline and app.count(lambda t, p: t.endswith(%r)) < %d:
    app.wait_for(lambda t, p: False, 0.2)
emit([json_of(p) for t, p in app.messages if t.endswith(%r)])
''' % (name, marker, "/" + topic, count, "/" + topic))

    t = threading.Thread(target=client)
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")
    return t, result


def test_new_device_gets_a_join_record_and_active_endpoint_requests(daemon, sim, root):
    t, result = listen(daemon, root, "Device/DeviceGetActiveEP_Respon", 1, "announce_new")
    dev = SimDevice("00124b00aabbccdd", 0x4321, zigbee_type=1, endpoints={1: Endpoint(0x0100, 0x0104, [0, 6])})
    mark = sim.mark()
    sim.join(dev)
    first = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0x25, timeout=10, since=mark)
    second = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0x25, timeout=10,
                          since=sim.frames().index(first) + 1)
    assert first.raw == second.raw == active_ep_request(0x4321)
    assert second.time - first.time >= 0.25  # one router step apart
    t.join(60)
    answers = result.get("out")
    assert answers, "no active-endpoint outcome"
    # Both requests were answered; only the first answer counts.
    assert answers == [{"DeviceAddr": "00124b00aabbccdd", "Data_ID": 105,
                        "Data": {"Result": 0, "NwkAddr": "4321", "activeEPNum": 1,
                                 "ZigbeeInfoTemp": "ZigbeeInfoTemp exist,Device_ZDOActiveEPRspHandleThread"}}]


def test_known_device_at_a_new_address_is_updated(start_daemon, sim, root):
    root.write(DEVICE_FILE, device_line())
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    t, result = listen(d, root, "Device/DeviceAnnounce_Respon", 1, "announce_known")
    mark = sim.mark()
    sim.inject_announce(MAC, 0x5678, zigbee_type=1)
    # The new line is stored before the old one is marked deleted: wait for the change to be whole.
    wait_until(lambda: [" 0x78 , 0x56 , " in l for l in live_lines(root)] == [True], 10,
               "address not stored as the one live line:\n" + root.read(DEVICE_FILE, ""))
    t.join(60)
    out = result.get("out")
    assert out and out[0]["Data"]["IsNew"] in (1, 7), out
    assert out[0]["DeviceAddr"] == MAC and out[0]["Data"]["NwkAddr"] == "5678"
    # A known device is not interviewed again.
    assert not [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 0x25]
