"""The thing-model host's scenes and driver events: a scene list reply creates the host's scene in the scene file
and a later reply without it deletes it again; a driver event down is applied and answered."""
import os
import sys

import pytest

from conftest import wait_until

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
SCENE_FILE = "/home/qdu/qzkDat/ZbGwScenelistFile.dat"
LIST_REPLY = "/user/gw_id/custom/scene/list/get_reply"
EVENT_DOWN = "/user/ipc/custom/driver/event/down"
SCENE_SID = "5CE0E5CE0E5CE0E5CE0E5CE0E5CE"


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.1).start()
    yield h
    h.stop()


@pytest.fixture
def bridge(start_daemon, host):
    d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05"})
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    return d


def live_scene_lines(root):
    return [line for line in (root.read(SCENE_FILE) or "").splitlines() if line and not line.startswith(";")]


def test_the_hosts_scene_list_creates_and_sweeps_its_scenes(bridge, host, root):
    host.request(LIST_REPLY, {"code": "200", "objects": [{"sid": SCENE_SID, "name": "Movie", "status": "off"}]})
    wait_until(lambda: any(SCENE_SID in line and "Movie-VEZADID" in line for line in live_scene_lines(root)), 15,
               "the host's scene in the scene file")
    host.request(LIST_REPLY, {"code": "200", "objects": []})
    wait_until(lambda: not any(SCENE_SID in line for line in live_scene_lines(root)), 15, "the scene swept")
    assert bridge.proc.poll() is None


def test_a_driver_event_down_is_answered(bridge, host):
    since = host.mark()
    rid = host.request(EVENT_DOWN, {"objects": [{"event": "unbind", "result": "success"}]})
    reply = host.wait_for(lambda r: r.topic == EVENT_DOWN + "_reply", 10, since)
    assert reply.json["code"] == "200" and reply.json["id"] == rid
