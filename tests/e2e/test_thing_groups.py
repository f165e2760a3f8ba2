"""Virtual groups of the thing-model host: a group of two lamps is made (each lamp asked to Add Group, each
member's progress reported), switched with one group-addressed frame, read, and deleted again; bad requests get
the host's error code and change nothing."""
import os
import sys

import pytest

from conftest import wait_until
from test_zcl import DEVICE_FILE, device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import Endpoint, SimDevice  # noqa: E402
from device_models import SimLight  # noqa: E402
from thing_devices import Answering, text  # noqa: E402
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402
from zcl_models import SimGroupsScenes  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
ADD = "/user/gw_id/custom/function/attribute/add"
UP = "/base/gw_id/thing/property/up"
GROUP = "/user/ipc/custom/device/group/control"
GROUP_SID = "1111111111111111000001020000"  # channel digits 0102: ZigBee group 258
GROUP_ID = 0x0102
LAMPS = [("00124b0000000301", 0x6301), ("00124b0000000302", 0x6302)]
BOOLEAN, UINT8 = 0x10, 0x20
GROUPS, ON_OFF = 0x0004, 0x0006


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.1).start()
    yield h
    h.stop()


@pytest.fixture
def bridge(start_daemon, host, root):
    root.write(DEVICE_FILE, device_line())  # a stored device: the mapping table exists before the joins
    # A member's Add Group answer is awaited 5 s, scaled: at 0.05 a crowded machine's simulator could miss 250 ms.
    d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.2"})
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    d.wait_for_line("mapping table rebuilt", timeout=20)
    return d


def join_lamp(sim, host, mac, nwk):
    """A dimmable lamp with a Groups server, joined; its function sid as the host was told."""
    light = SimLight(nwk, 1)
    sim.models.extend([light, SimGroupsScenes(light),
                       Answering(nwk, 1, {(0x0006, 0x0000): (BOOLEAN, b"\x00"), (0x0008, 0x0000): (UINT8, b"\x40"),
                                          (0x0000, 0x0005): text("LAMP-1")})])
    since = host.mark()
    sim.join(SimDevice(mac, nwk, zigbee_type=1,
                       endpoints={1: Endpoint(0x0101, 0x0104, [0x0000, 0x0003, 0x0004, 0x0006, 0x0008])}))
    add = host.wait_for(lambda r: r.topic == ADD and r.json["objects"][0]["sid"][8:14] == mac[10:].upper(), 30, since,
                        "attribute add of " + mac)
    return add.json["objects"][0]["sid"], light


def replies(host, topic, since):
    return [r.json for r in host.frames()[since:] if r.topic == topic]


def test_a_virtual_group_of_two_lamps_is_made_switched_and_deleted(bridge, host, sim):
    lamps = [join_lamp(sim, host, mac, nwk) for mac, nwk in LAMPS]
    sids = [sid for sid, _ in lamps]

    # Made: one Add Group per lamp, then each member's progress.
    mark, since = sim.mark(), host.mark()
    host.request(GROUP + "/edit", {"objects": [{"sid": GROUP_SID, "name": "Hall", "sids": [{"sid": s} for s in sids]}]})
    for _, nwk in LAMPS:
        f = sim.wait_for(lambda f, nwk=nwk: f.cluster == GROUPS and f.command == 0x00 and f.address == nwk, 10, mark)
        assert f.data[:2] == bytes([GROUP_ID & 0xFF, GROUP_ID >> 8])

    def progress():
        return sorted((o["sids"][0]["sid"], o["sids"][0]["config_state"], o["progress"])
                      for m in replies(host, GROUP + "/configure/progress/up", since) for o in m["objects"])
    wait_until(lambda: len(progress()) == 2, 15, "the progress of both members")
    assert progress() == sorted([(sids[0], 0, "1/2"), (sids[1], 0, "2/2")])
    assert [m["code"] for m in replies(host, GROUP + "/edit_reply", since)] == ["200"]
    assert all(GROUP_ID in light.groups for _, light in lamps)

    # Switched: one group-addressed On, both lamps report on.
    mark, since = sim.mark(), host.mark()
    host.request(GROUP + "/down", {"objects": [{"sid": GROUP_SID, "status": [{"key": "on_off", "value": "on"}]}]})
    f = sim.wait_for(lambda f: f.cluster == ON_OFF and f.command == 0x01, 10, mark)
    assert (f.addr_mode, f.address) == (1, GROUP_ID)
    for sid in sids:
        host.wait_for(lambda r, sid=sid: r.topic == UP and any(
            o.get("sid") == sid and {"key": "on_off", "value": "on"} in o.get("status", []) for o in r.json["objects"]),
            10, since, "on_off on of " + sid)
    assert [g.address for g in sim.frames()[mark:] if g.cluster == ON_OFF] == [GROUP_ID]

    # Read: the group is on and lists both members.
    since = host.mark()
    host.request(GROUP + "/property/read", {"objects": [{"sid": GROUP_SID}]})
    read = host.wait_for(lambda r: r.topic == GROUP + "/property/read_reply" and "objects" in r.json, 10, since)
    group = read.json["objects"][0]
    assert group["status"] == [{"key": "on_off", "value": "on"}]
    assert sorted(s["sid"] for s in group["sids"]) == sorted(sids)

    # Deleted: both lamps are asked to leave and do.
    mark = sim.mark()
    host.request(GROUP + "/delete", {"objects": [{"sid": GROUP_SID}]})
    for _, nwk in LAMPS:
        sim.wait_for(lambda f, nwk=nwk: f.cluster == GROUPS and f.command == 0x03 and f.address == nwk, 10, mark)
    wait_until(lambda: all(GROUP_ID not in light.groups for _, light in lamps), 10, "both lamps left the group")
    assert bridge.proc.poll() is None


def test_bad_group_requests_are_refused_and_change_nothing(bridge, host, sim):
    mark, since = sim.mark(), host.mark()
    host.request(GROUP + "/edit", {"objects": {"sid": GROUP_SID}})
    host.request(GROUP + "/edit", {"objects": [{"sid": GROUP_SID, "name": "Hall", "sids": [{"sid": "0" * 28}]}]})
    host.request(GROUP + "/down", {"objects": [{"sid": GROUP_SID, "status": [{"key": "cct", "value": "0"}]}]})
    wait_until(lambda: len(replies(host, GROUP + "/edit_reply", since)) == 2
               and replies(host, GROUP + "/down_reply", since), 10, "the replies")
    assert [m["code"] for m in replies(host, GROUP + "/edit_reply", since)] == ["100", "200"]
    assert [m["code"] for m in replies(host, GROUP + "/down_reply", since)] == ["200"]
    assert not [f for f in sim.frames()[mark:] if f.cluster in (GROUPS, 0x0300)]
    assert not replies(host, GROUP + "/configure/progress/up", since)
