"""Backup and restore of the data directory through the cloud's HTTPS peer, both cloud generations: the archive the
backup script made reaches the cloud byte for byte, a restore brings the directory back as it was, an error page
served as the archive restores nothing, and the daily backup runs once at 04:30:30."""
import io
import json
import os
import tarfile
import time

from broker_helpers import in_netns
from cloud_helpers import API_PORT, cloud_env, cloud_peer, identity_file, login_files, pki_dir  # noqa: F401
from conftest import mac_id, wait_until
from test_device_control import DEVICE_FILE, light_line
from test_gateway_settings_led import ask, gw
from test_unix_socket import UdsPeer, frame

ARCHIVE = "/home/qdu/qzkDat.tgz"
OLD = "https://localhost:%d/old/backup/" % API_PORT
OLD_KEYS = {"RequestVersion": "2.0", "LoginAccessToken": "token-1", "BackupClassId": "class-1",
            "GatewayUniqueId": "unique-1", "IsGatewayAutoBackup": 0, "IsOtherAccountCtrl": 0}


def run(daemon, request, done_topic, done, timeout=60):
    """Sends one request; every (topic tail, Data) until done(topic tail, Data) holds."""
    return in_netns(daemon, r'''
app = PahoApp("backup")
app.subscribe("#")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
def finished(t, p):
    m = json_of(p) or {}
    return t.endswith("/" + %r) and eval(%r, {"d": m.get("Data", {})})
app.wait_for(finished, %d)
emit([[t.split("/", 1)[1], (json_of(p) or {}).get("Data")] for t, p in app.messages if json_of(p) is not None])
''' % (mac_id(), request, done_topic, done, timeout), timeout=timeout + 30)


def uds_run(root, request, data_id):
    """Sends one request over the Unix-domain socket (whose apps keep their link through a reboot request); the Data
    of every JSON message with that Data_ID until one carries a non-zero Status."""
    app = UdsPeer(root.file("/tmp/UNIX.domain"))
    app.send(frame(4))
    assert app.read_frame() == (4, b"")
    app.send(frame(5, json.dumps(request).encode()))
    seen = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        got = app.read_frame(timeout=deadline - time.monotonic(), skip_ids=(3,))
        assert got is not None, "no answer: %r" % seen
        try:
            message = json.loads(got[1]) if got[0] == 5 else {}
        except ValueError:
            message = {}  # the debug lines every app gets
        if message.get("Data_ID") == data_id:
            seen.append(message["Data"])
            if message["Data"].get("Status"):
                break
    app.close()
    return seen


def start(start_daemon, root, pki, kind, **env):
    root.write(DEVICE_FILE, light_line())
    identity_file(root)
    login_files(root, kind)
    d = start_daemon("-o", "1", "-s", "veth0", env=cloud_env(pki, **env))
    d.wait_ready()
    return d


def archive_names(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        return t.getnames()


def statuses(messages, topic):
    return [d.get("Status") for t, d in messages if t == topic and d]


def test_new_cloud_backup_and_restore_bring_the_directory_back(start_daemon, root, pki_dir, cloud_peer):
    daemon = start(start_daemon, root, pki_dir, 1)
    peer = cloud_peer(daemon)
    ask(daemon, [(gw(82, {"HomeId": "home-1", "AccountId": "a"}), None)])
    daemon.wait_for_line("login succeeded", timeout=20)
    wait_until(lambda: peer.requests("/folder/add"), 10, "no backup folder made")

    out = run(daemon, gw(6200, {"gatewayId": "gw-cloud-1", "folderId": "folder-1"}), "BackupGwDataFile_Respon",
              "d.get('Status') != 0")
    assert statuses(out, "BackupGwDataFile_Respon") == [0, 2]
    with open(root.file(ARCHIVE), "rb") as f:
        made = f.read()
    assert peer.file("file-1") == made
    assert "qzkDat/ZbGwDevicelistFile.dat" in archive_names(made)
    upload = peer.requests("/file/add")[0]
    assert upload["query"] == {"folderId": "folder-1", "gatewayId": "gw-cloud-1", "fileName": "qzkDat.tgz"}

    before = root.read(DEVICE_FILE)
    with open(root.file(DEVICE_FILE), "a") as f:
        f.write(light_line(mac="00124b00aabbccdd", nwk=0x2222))
    root.write("/home/qdu/qzkDat/added-later.txt", "x")

    # An error page served as the archive restores nothing.
    peer.script({"download": "error"})
    out = run(daemon, gw(6203, {"folderId": "folder-1", "fileId": "file-1"}), "RestoreDataFileProgress_Respon",
              "d.get('Status') != 0")
    assert statuses(out, "RestoreDataFileProgress_Respon")[-1] == 1
    assert "/home/qdu/qzk/restore.sh" not in root.board_commands()
    assert root.read(DEVICE_FILE) != before

    peer.script({})
    seen = uds_run(root, gw(6203, {"folderId": "folder-1", "fileId": "file-1"}), 6203)
    assert [d.get("RestoreDataPercent") for d in seen[:-1]] == [0, 30, 60, 90]
    assert seen[-1] == {"Status": 2}
    assert root.read(DEVICE_FILE) == before
    assert not os.path.exists(root.file("/home/qdu/qzkDat/added-later.txt"))
    wait_until(lambda: "/usr/sbin/reboot" in root.board_commands(), 10, "no reboot after the restore")
    commands = root.board_commands()
    assert commands.index("/home/qdu/qzk/restore.sh") < commands.index("/usr/sbin/reboot")


def bomb(size):
    """A backup archive of the data directory whose one file is size zero bytes: a thousand to one."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=9) as t:
        info = tarfile.TarInfo("qzkDat/ZbGwDevicelistFile.dat")
        info.size = size
        t.addfile(info, io.BytesIO(bytes(size)))
    return out.getvalue()


def test_a_backup_archive_that_would_unpack_past_the_bound_restores_nothing(start_daemon, root, pki_dir, cloud_peer):
    daemon = start(start_daemon, root, pki_dir, 1)
    peer = cloud_peer(daemon)
    ask(daemon, [(gw(82, {"HomeId": "home-1", "AccountId": "a"}), None)])
    daemon.wait_for_line("login succeeded", timeout=20)
    peer.put_file("file-9", bomb(40 * 1024 * 1024))
    before = root.read(DEVICE_FILE)
    names = sorted(os.listdir(root.file("/home/qdu/qzkDat")))
    out = run(daemon, gw(6203, {"folderId": "folder-1", "fileId": "file-9"}), "RestoreDataFileProgress_Respon",
              "d.get('Status') != 0")
    assert statuses(out, "RestoreDataFileProgress_Respon")[-1] == 1
    assert root.read(DEVICE_FILE) == before
    assert sorted(os.listdir(root.file("/home/qdu/qzkDat"))) == names
    assert not os.path.exists(root.file(ARCHIVE))
    assert not os.path.exists(root.file("/home/qdu/qzkDat.restore"))
    assert "/home/qdu/qzk/restore.sh" not in root.board_commands()
    assert "/usr/sbin/reboot" not in root.board_commands()


def test_old_cloud_backup_list_and_restore_through_the_urls_given(start_daemon, root, pki_dir, cloud_peer):
    daemon = start(start_daemon, root, pki_dir, 0)
    peer = cloud_peer(daemon)
    refused = run(daemon, gw(6200, dict(OLD_KEYS, url="https://192.0.2.77/upload", ManualBackupType=2)),
                  "BackupGwDataFile_Respon", "d.get('Status') != 0")
    assert statuses(refused, "BackupGwDataFile_Respon")[-1] == 1

    out = run(daemon, gw(6200, dict(OLD_KEYS, url=OLD + "upload", ManualBackupType=2)), "BackupGwDataFile_Respon",
              "d.get('Status') != 0")
    assert statuses(out, "BackupGwDataFile_Respon") == [0, 2]
    assert [d for t, d in out if t == "BackupGwDataFileProgress_Respon"] == [{"Status": 0, "BackupPercent": 100}]
    with open(root.file(ARCHIVE), "rb") as f:
        assert peer.file("old-qzkDat.tgz") == f.read()
    form = json.loads(peer.file("old-form.json"))
    assert (form["LoginAccessToken"], form["ManualBackupType"], form["HomeId"]) == \
        ("token-1", "2", "5f0c8e7a-0000-4000-8000-00000000c10d")

    before = root.read(DEVICE_FILE)
    with open(root.file(DEVICE_FILE), "a") as f:
        f.write(light_line(mac="00124b00aabbccdd", nwk=0x2222))
    out = run(daemon, gw(6202, dict(OLD_KEYS, url=OLD + "list")), "GetDataFileList_Respon", "True")
    assert statuses(out, "GetDataFileList_Respon") == [0]
    out = run(daemon, gw(6203, dict(OLD_KEYS, url=OLD + "download")), "RestoreDataFileProgress_Respon",
              "d.get('Status') != 0")
    assert statuses(out, "RestoreDataFileProgress_Respon")[-1] == 2
    assert root.read(DEVICE_FILE) == before
    assert "/usr/sbin/reboot" not in root.board_commands()
    mode = os.stat(root.file("/tmp/blackup")).st_mode & 0o777
    assert mode == 0o600


def test_the_daily_backup_runs_once_at_four_thirty_thirty(start_daemon, root, pki_dir, cloud_peer):
    root.write("/home/qdu/LinuxVersionInfo", "1\n2.0\n")  # a ZigBee-gateway board uploads its daily backup
    daemon = start(start_daemon, root, pki_dir, 1, MESHHUBD_CLOCK_START="2026-12-27 04:30:24")
    peer = cloud_peer(daemon)
    ask(daemon, [(gw(82, {"HomeId": "home-1", "AccountId": "a"}), None)])
    daemon.wait_for_line("login succeeded", timeout=20)
    assert peer.requests("/file/add") == []
    wait_until(lambda: peer.requests("/file/add"), 30, "no daily upload")
    with open(root.file(ARCHIVE), "rb") as f:
        made = f.read()
    # The peer records a request before it stores the file.
    wait_until(lambda: peer.file("file-1") == made, 10, "the archive was not what the cloud stored")
    assert os.path.exists(root.file("/home/qdu/qzkDat/coord_info.json"))
    # The rule must not fire again in the rest of its second: let the clock run past it.
    time.sleep(1.5)
    assert root.board_commands().count("/home/qdu/qzk/backup.sh") == 1
    assert len(peer.requests("/file/add")) == 1
