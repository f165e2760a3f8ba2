"""The thing-model host opens a door: its remote open runs the key exchange with a lock that speaks the private
protocol and comes back as the door-opened event and the reply; a lock that stays silent past the wait opens
nothing when its key finally comes; without the lock key the host hears the failure at once. The password never
reaches a log."""
import glob
import os
import re
import sys
import time

import pytest

from conftest import wait_until
from test_zcl import DEVICE_FILE

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402
from zcl_models import SimDoorLock  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
LOCK_MAC, LOCK_NWK = "00124b00010203cc", 0x2469
LOCK_MODEL = "R-elm"  # a lock model whose service answers belong to its node of endpoint 1
TEST_K, KEY, PASSWORD = 0xA1B2C3D4, 0x5EC0E7A9, 0x13572468
SERVICE = "/base/gw_id/thing/service/doorRemoteOpen/down"
REPLY = SERVICE + "_reply"
OPENED = "/base/gw_id/thing/event/doorOpenDoor/up"
LOGIN = "/base/gw_id/son/session/login"
SCALE = 0.05
SID = re.compile(r'"sid"\s*:\s*"([0-9A-Fa-f]{16}1401[0-9A-Fa-f]{8})"')


def lock_line(endpoint, clusters):
    """A door-lock endpoint in the device file's own line format."""
    m = ":".join(LOCK_MAC[i:i + 2] for i in range(0, 16, 2)).upper()
    line = ("        0x00 , 0x0000 , 0x00000000 , 0x00000000 , 0x01 , %s , 0x%02X , 0x%02X , 0x%02X , 0x0A , 0x00 , "
            "0x00000000 , 0x04 , 0x01 , \"\" , \"Door\" , 0x00000000 , 0x0000 , 0x0000 , 0x%02X , 0x00"
            % (m, LOCK_NWK & 0xFF, LOCK_NWK >> 8, endpoint, len(clusters)))
    line += "".join(", 0x%04X " % c for c in clusters)
    line += " , 0x00 , 0x00  , \"\" , \"%s\" , \"\" , 0x0000 , 0x0000 , 0x00 \n" % LOCK_MODEL
    return line


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.1).start()
    yield h
    h.stop()


@pytest.fixture
def doors(start_daemon, host, root, sim):
    root.write(DEVICE_FILE, lock_line(1, [0x0000, 0x0101]) + lock_line(200, [0x0000]))
    lock = SimDoorLock(LOCK_NWK, TEST_K, password=PASSWORD, key=KEY)
    lock.sim = sim
    sim.models.append(lock)

    def start(key=True):
        env = {"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": str(SCALE)}
        if key:
            env["MESHHUBD_LOCK_KEY"] = "%08X" % TEST_K
        d = start_daemon("-o", "1", "-s", "veth0", env=env)
        d.wait_ready()
        host.wait_topic(HEARTBEAT_REPLY, timeout=20)
        d.wait_for_line("mapping table rebuilt", timeout=20)
        # A Basic report brings the lock online: the host's session login names its function.
        since = host.mark()
        sim.inject_report(LOCK_NWK, 1, 0x0000, [(0x0005, 0x42, bytes([len(LOCK_MODEL)]) + LOCK_MODEL.encode())])
        found = host.wait_for(lambda r: r.topic == LOGIN and SID.search(r.payload.decode("utf-8", "replace")), 20,
                              since, "the lock's session login")
        return d, SID.search(found.payload.decode()).group(1)
    return start, lock


def remote_open(host, sid, user="anna"):
    since = host.mark()
    host.send(SERVICE, {"id": "41", "time_stamp": "1", "objects": [
        {"sid": sid, "user_id": user, "ext_str": "%08X" % PASSWORD}]})
    return since


def private_ops(lock):
    return [op for op, _ in lock.private]


def no_password_in_logs(daemon, root):
    needles = ["%08X" % PASSWORD, "%08x" % PASSWORD]
    assert not [n for n in needles if n in daemon.output]
    for path in glob.glob(root.path + "/**/*", recursive=True):
        if os.path.isfile(path) and (path.endswith(".log") or "ZbGwDebug" in path):
            with open(path, "r", encoding="latin-1") as f:
                text = f.read()
            assert not [n for n in needles if n in text], path


def test_a_remote_open_runs_the_key_exchange_and_answers_the_host(doors, host, root):
    start, lock = doors
    daemon, sid = start()
    since = remote_open(host, sid)
    reply = host.wait_for(lambda r: r.topic == REPLY, 20, since, "remote-open reply")
    assert private_ops(lock) == [0x0460, 0x0462] and lock.opened == 1
    assert reply.json["objects"][0]["sid"] == sid and reply.json["objects"][0]["code"] == "200"
    event = host.wait_for(lambda r: r.topic == OPENED, 5, since, "door-opened event").json["objects"][0]
    assert (event["type"], event["user_id"], event["local_id"], event["OperationEventCode"]) == \
        ("REMOTE", "anna", "0", 1)
    topics = [r.topic for r in host.frames()[since:]]
    assert topics.index(OPENED) < topics.index(REPLY), "the event is written before the reply"

    # A silent lock: the key comes after the 30 s wait (scaled) and opens nothing.
    lock.silent = True
    lock.private.clear()
    since = remote_open(host, sid, "ben")
    wait_until(lambda: private_ops(lock) == [0x0460], 20, "key request to the silent lock")
    time.sleep(30 * SCALE + 0.5)
    lock.silent = False
    lock.private_answer(bytes([0x09, 0x61, 0x04, 0x00, 0x05, 0x00]) + KEY.to_bytes(4, "little"))
    daemon.wait_for_line("came after the wait", timeout=20)
    assert private_ops(lock) == [0x0460] and lock.opened == 1
    assert not [r for r in host.frames()[since:] if r.topic == REPLY]
    assert daemon.stop() == 0
    no_password_in_logs(daemon, root)


def test_without_the_lock_key_the_host_hears_the_failure(doors, host):
    start, lock = doors
    daemon, sid = start(key=False)
    since = remote_open(host, sid)
    reply = host.wait_for(lambda r: r.topic == REPLY, 20, since, "remote-open reply")
    assert reply.json["objects"][0]["code"] == "0"
    assert private_ops(lock) == [] and lock.opened == 0
    assert not [r for r in host.frames()[since:] if r.topic == OPENED]
    assert daemon.stop() == 0
