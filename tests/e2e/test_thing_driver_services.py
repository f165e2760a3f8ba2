"""The thing-model host's driver services seen from the host: the gateway time reaches the devices and the
coordinator clock, a backup lands in the host's directory owner-and-group only, a restore of it brings the data
directory back and ends the daemon with status 255, paths outside the exchange root are refused, and the broker's
test topics relay to the host only behind MESHHUBD_THING_TEST=1."""
import io
import json
import os
import stat
import struct
import sys
import tarfile

import pytest

from broker_helpers import in_netns
from conftest import wait_until
from test_binding import LAMP, bind_line, colons
from test_device_control import DEVICE_FILE, MAC, NWK, light_line
from test_zcl import device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from thinghost import HEARTBEAT_REPLY, ThingHost  # noqa: E402

SOCKET = "/home/qdu/ipc/path/uds-ipc"
BIND_FILE = "/home/qdu/qzkDat/ZbGwBindlistFile.dat"
BACKUP_DIR = "/home/qdu/ipc/driver/zigbee/backup"
BACKUP_REPORT = "/user/ipc/custom/driver/backup/report"
RESTORE_REPORT = "/user/ipc/custom/driver/restore/report"
ENV = {"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05"}
TIME_CLUSTER, COORD_CLUSTER, COORD_CLOCK = 0x000A, 0xFC00, 0x53


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET), heartbeat=0.2).start()
    yield h
    h.stop()


def start(start_daemon, host, root, **env):
    root.write(DEVICE_FILE, light_line())
    # A live record: the backup refuses an empty bind table, and a start drops lines marked deleted.
    root.write(BIND_FILE, bind_line([(0, 6, "%s , 0x01" % colons(LAMP))]))
    d = start_daemon("-o", "1", "-s", "veth0", env=dict(ENV, **env))
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    return d


def reports(host, topic, since):
    return [r.json["object"] for r in host.frames(topic)[since:]]


def reply_code(host, topic, rid, since=0):
    r = host.wait_for(lambda f: f.topic == topic and f.json.get("id") == rid, 60, since, topic)
    return r.json["code"]


def test_the_host_time_reaches_every_device_and_the_coordinator_clock(start_daemon, host, root, sim):
    start(start_daemon, host, root)
    since = sim.mark()
    host.request("/user/ipc/custom/gateway/time/get_reply",
                 {"objects": {"localtimestamp": "1700000000", "zone": "0", "date": "2023-11-14"}})
    write = sim.wait_for(lambda f: f.cluster == TIME_CLUSTER and f.address == 0xFFFF, 10, since)
    assert struct.pack("<I", 1700000000 - 8 * 3600) in write.data
    sim.wait_for(lambda f: f.cluster == COORD_CLUSTER and f.command == COORD_CLOCK, 10, since)


def test_a_backup_lands_in_the_host_directory_and_its_restore_ends_the_daemon(start_daemon, host, root):
    daemon = start(start_daemon, host, root)
    since = len(host.frames(BACKUP_REPORT))
    rid = host.request("/user/ipc/custom/driver/backup/request", {"object": {"target_dir": BACKUP_DIR, "type": "data"}})
    assert reply_code(host, "/user/ipc/custom/driver/backup/request_reply", rid) == "200"
    got = reports(host, BACKUP_REPORT, since)
    assert [r["percent"] for r in got] == ["10", "60", "70", "100"], got
    assert got[-1] == {"type": "data", "percent": "100", "message": "cp success", "target_dir": BACKUP_DIR,
                       "target_file": "qzkDat.tgz", "format": "tgz"}
    copy = root.file(BACKUP_DIR + "/qzkDat.tgz")
    assert stat.S_IMODE(os.stat(root.file(BACKUP_DIR)).st_mode) == 0o750
    assert stat.S_IMODE(os.stat(copy).st_mode) == 0o640
    with tarfile.open(copy, "r:gz") as t:
        assert "qzkDat/ZbGwDevicelistFile.dat" in t.getnames()

    # The data directory changes; the restore brings back what the backup held.
    saved = root.read(DEVICE_FILE)
    root.write(DEVICE_FILE, "")
    root.write("/home/qdu/qzkDat/stray.dat", "after the backup")
    since = len(host.frames(RESTORE_REPORT))
    host.request("/user/ipc/custom/driver/restore/request", {"object": {"target_dir": BACKUP_DIR}})
    assert daemon.wait_exit(60) == 255
    got = reports(host, RESTORE_REPORT, since)
    assert [r["percent"] for r in got] == ["10", "30", "60", "90", "100"], got
    assert got[-1]["message"] == "restore success;exit"
    assert not host.frames("/user/ipc/custom/driver/restore/request_reply")
    assert root.read(DEVICE_FILE) == saved
    assert not os.path.exists(root.file("/home/qdu/qzkDat/stray.dat"))


@pytest.mark.parametrize("topic, body", [
    ("/user/ipc/custom/driver/backup/request", {"object": {"target_dir": "/home/qdu/qzkDat", "type": "data"}}),
    ("/user/ipc/custom/driver/backup/request", {"object": {"target_dir": "/home/qdu/ipc/../qzk", "type": "data"}}),
    ("/user/ipc/custom/driver/restore/request", {"object": {"target_dir": "/tmp/x"}}),
    ("/user/ipc/custom/device/restore/data/request", {"object": {"target_file": "/home/qdu/ipc/../../etc/a.zip"}}),
])
def test_paths_outside_the_exchange_root_are_refused_and_touch_nothing(start_daemon, host, root, topic, body):
    start(start_daemon, host, root)
    before = sorted(os.listdir(root.file("/home/qdu")))
    rid = host.request(topic, body)
    assert reply_code(host, topic + "_reply", rid) == "100"
    assert sorted(os.listdir(root.file("/home/qdu"))) == before
    assert not os.path.exists(root.file("/tmp/x"))


def publish_test_topic(daemon, topic, body):
    in_netns(daemon, r'''
app = PahoApp("tester")
app.publish(%r, json.dumps(%r).encode(), qos=1)
emit(True)
''' % (topic, body))


@pytest.mark.parametrize("enabled", [True, False])
def test_test_topics_relay_to_the_host_only_when_switched_on(start_daemon, host, root, enabled):
    env = {"MESHHUBD_THING_TEST": "1"} if enabled else {}
    daemon = start(start_daemon, host, root, **env)
    since = host.mark()
    publish_test_topic(daemon, "Quvix/Test/custom/scene/add", {"id": "77", "objects": [{"sid": "S"}]})
    publish_test_topic(daemon, "Quvix/Test/custom/gateway/time/get", {"id": "78"})
    if enabled:
        relay = host.wait_topic("/user/gw_id/custom/scene/add", timeout=10, since=since)
        assert relay.json == {"id": "77", "objects": [{"sid": "S"}]}
        host.wait_topic("/user/ipc/custom/gateway/time/get", timeout=10, since=since)
    else:
        daemon.wait_for_line("test topic ignored", timeout=10)
        assert not [r for r in host.frames()[since:] if r.topic in ("/user/gw_id/custom/scene/add",
                                                                     "/user/ipc/custom/gateway/time/get")]


def ota_sensor_line():
    """A stored sensor (a mapped function) with the OTA cluster among its clusters."""
    line = device_line(mac=MAC, nwk=NWK)
    clusters = "".join(", 0x%04X " % c for c in (0x0000, 0x0500, 0x0201))
    assert clusters in line and " , 0x03 , 0x00" in line
    return line.replace(" , 0x03 , 0x00", " , 0x04 , 0x00").replace(clusters, clusters + ", 0x0019 ")


def test_a_device_upgrade_request_starts_the_ota_of_that_device(start_daemon, host, root, sim):
    from test_ota import image
    os.makedirs(root.file("/home/qdu/ipc/ota"), exist_ok=True)
    with open(root.file("/home/qdu/ipc/ota/lamp.ota"), "wb") as f:
        f.write(image())
    root.write(DEVICE_FILE, ota_sensor_line())
    # A live record: the backup refuses an empty bind table, and a start drops lines marked deleted.
    root.write(BIND_FILE, bind_line([(0, 6, "%s , 0x01" % colons(LAMP))]))
    d = start_daemon("-o", "1", "-s", "veth0", env=ENV)
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    d.wait_for_line("mapping table rebuilt", timeout=20)
    since = sim.mark()
    # The device is named by its MAC, in upper case: the match ignores case.
    rid = host.request("/user/ipc/custom/driver/device/upgrade/request", {"objects": {
        "oid": MAC.upper(), "imageId": "22136", "imagePath": "/home/qdu/ipc/ota", "imageName": "lamp.ota"}})
    assert reply_code(host, "/user/ipc/custom/driver/device/upgrade/request_reply", rid) == "200"
    # Load, stop, start: the stop's abort reaches the device before the start's Image Notify.
    sim.wait_for(lambda f: f.cluster == 0x0019 and f.address == NWK and f.command == 0x00, 15, since)
    ota = [f.command for f in sim.frames()[since:] if f.cluster == 0x0019 and f.address == NWK]
    assert ota.index(0x05) < ota.index(0x00), ota


def test_restore_data_without_its_archive_still_replays_the_template(start_daemon, host, root):
    start(start_daemon, host, root)
    since = host.mark()
    rid = host.request("/user/ipc/custom/device/restore/data/request", {"object": {"target_file": "/home/qdu/ipc/no.zip"}})
    assert reply_code(host, "/user/ipc/custom/device/restore/data/request_reply", rid, since) == "200"
    up = host.wait_topic("/user/ipc/custom/device/restore/progress/up", timeout=30, since=since)
    assert set(up.json["object"]) == {"percent", "message", "remain_time"}
