"""Downloads from the cloud's HTTPS peer as a client sees them: a file lands at its target with a progress event at
every tenth, a truncated or refused transfer leaves no target file, a target outside the download roots or behind a
symlink is refused as a target that cannot be created, and the version queries answer."""
import json
import os

import pytest

from broker_helpers import in_netns
from cloud_helpers import API_PORT, cloud_env, cloud_peer, pki_dir  # noqa: F401
from conftest import mac_id, wait_until
from test_gateway_settings_led import gw

DATA = bytes(range(256)) * 800  # 200 kB


def start(start_daemon, pki, **extra):
    env = cloud_env(pki, MESHHUBD_CLOUD_FILE_STORAGE="localhost:%d" % API_PORT,
                    MESHHUBD_CLOUD_FIRMWARE_HOST="localhost:%d" % API_PORT, **extra)
    d = start_daemon("-o", "1", "-s", "veth0", env=env)
    d.wait_ready()
    return d


def download(daemon, command, mark, path, name):
    """Asks for one download; every result and progress message until the final progress (or a refusal)."""
    return in_netns(daemon, r'''
app = PahoApp("downloads")
app.subscribe("#")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
def done(t, p):
    m = json_of(p) or {}
    d = m.get("Data", {})
    return (t.endswith("/DownloadFile_Progress") and d.get("Status") != 1) or \
        (t.endswith("/DownloadFile_Respon") and d.get("Result") in (1, 5, 6))
app.wait_for(done, 30)
emit([[t.rsplit("/", 1)[1], json_of(p)["Data"]] for t, p in app.messages
      if t.endswith("/DownloadFile_Respon") or t.endswith("/DownloadFile_Progress")])
''' % (mac_id(), gw(command, {"DistributeMark": mark, "DownloadPath": path, "FileName": name})))


@pytest.mark.parametrize("command", [6000, 6001], ids=["firmware-post", "file-get"])
def test_a_file_lands_at_its_target_with_progress_every_tenth(start_daemon, root, pki_dir, cloud_peer, command):
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    peer.put_file("dl-fw-1", DATA)
    out = download(daemon, command, "fw-1", "/tmp", "fw.bin")
    results = [d for t, d in out if t == "DownloadFile_Respon"]
    progress = [d for t, d in out if t == "DownloadFile_Progress"]
    assert results == [{"Result": 0, "DistributeMark": "fw-1", "Error": 0}]
    steps = [p["DownloadPercent"] for p in progress if p["Status"] == 1]
    assert steps and steps == sorted(set(steps)) and all(s % 10 == 0 for s in steps)
    final = progress[-1]
    assert final["Status"] == 0 and final["TotalSize"] == len(DATA)
    assert final["DownloadPercent"] == steps[-1]
    with open(root.file("/tmp/fw.bin"), "rb") as f:
        assert f.read() == DATA
    assert not os.path.exists(root.file("/tmp/fw.bin.part"))
    request = peer.requests("/fileStorage/download/" if command == 6001 else "/DownloadPlatformUploadFirmware")[0]
    if command == 6000:
        assert json.loads(request["body"])["DistributedMark"] == "fw-1"


@pytest.mark.parametrize("mode, result", [("truncate", 4), ("error", 2)])
def test_a_broken_transfer_leaves_no_target_file(start_daemon, root, pki_dir, cloud_peer, mode, result):
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    peer.put_file("dl-fw-2", DATA)
    peer.script({"download": mode})
    out = download(daemon, 6001, "fw-2", "/tmp", "fw.bin")
    results = [d["Result"] for t, d in out if t == "DownloadFile_Respon"]
    assert results[-1] == result
    assert [d["Status"] for t, d in out if t == "DownloadFile_Progress"][-1] == 2
    assert not os.path.exists(root.file("/tmp/fw.bin"))
    assert not os.path.exists(root.file("/tmp/fw.bin.part"))


@pytest.mark.parametrize("mode, bound, results", [
    ("server-error", len(DATA), [2]),      # an error page labelled as a file is no file
    ("file", len(DATA) // 2, [0, 4]),      # more announced than the bound
    ("unsized", len(DATA) // 2, [0, 4]),   # no length announced: stopped once past the bound
], ids=["status-500", "over-the-bound-announced", "over-the-bound-unannounced"])
def test_an_error_status_or_a_file_over_the_bound_keeps_what_the_target_held(start_daemon, root, pki_dir, cloud_peer,
                                                                              mode, bound, results):
    daemon = start(start_daemon, pki_dir, MESHHUBD_DOWNLOAD_MAX_BYTES=str(bound))
    peer = cloud_peer(daemon)
    peer.put_file("dl-fw-4", DATA)
    peer.script({"download": mode})
    root.write("/tmp/fw.bin", "the file before")
    out = download(daemon, 6001, "fw-4", "/tmp", "fw.bin")
    assert [d["Result"] for t, d in out if t == "DownloadFile_Respon"] == results
    assert [d["Status"] for t, d in out if t == "DownloadFile_Progress"][-1] == 2
    assert root.read("/tmp/fw.bin") == "the file before"
    assert not os.path.exists(root.file("/tmp/fw.bin.part"))


def test_targets_outside_the_roots_or_behind_a_symlink_are_refused(start_daemon, root, pki_dir, cloud_peer):
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    peer.put_file("dl-fw-3", DATA)
    os.makedirs(root.file("/home/qdu/elsewhere"), exist_ok=True)
    os.symlink(root.file("/home/qdu/elsewhere"), root.file("/tmp/link"))
    before = set(os.listdir(root.file("/home/qdu")))
    for path, name in [("/tmp", "../home/qdu/x.bin"), ("/tmp/link", "fw.bin"), ("/home/qdu/qzk", "backup.sh"),
                       ("/home/qdu", "fw.bin"), ("/tmp/../home/qdu", "fw.bin")]:
        out = download(daemon, 6001, "fw-3", path, name)
        assert [d["Result"] for t, d in out if t == "DownloadFile_Respon"] == [1], (path, name)
    assert os.listdir(root.file("/home/qdu/elsewhere")) == []
    assert set(os.listdir(root.file("/home/qdu"))) == before
    assert not os.path.exists(root.file("/home/qdu/qzk/backup.sh"))
    assert peer.requests("/fileStorage/") == []


def test_the_gateways_own_files_are_refused_as_targets_and_stay_as_they_were(start_daemon, root, pki_dir,
                                                                             cloud_peer):
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    peer.put_file("dl-fw-5", DATA)
    owned = [("/tmp", "meshhubd.pid"), ("/tmp/ZbGwDebug", "ZbGwDebug.log"), ("/tmp", "time.txt"),
             ("/tmp", "ProcessThreadInfo.txt")]
    for path, name in owned:
        wait_until(lambda: os.path.exists(root.file(path + "/" + name)), 20, "no %s/%s" % (path, name))
    pid = root.read("/tmp/meshhubd.pid")
    for path, name in owned:
        out = download(daemon, 6001, "fw-5", path, name)
        assert [d["Result"] for t, d in out if t == "DownloadFile_Respon"] == [1], (path, name)
    for path, name in owned:
        with open(root.file(path + "/" + name), "rb") as f:
            assert DATA[:64] not in f.read(), (path, name)
    assert root.read("/tmp/meshhubd.pid") == pid
    assert peer.requests("/fileStorage/") == []


def test_version_queries_answer_with_the_cloud_reply(start_daemon, root, pki_dir, cloud_peer):
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    out = in_netns(daemon, r'''
app = PahoApp("versions")
app.subscribe("#")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
m = app.wait_for(lambda t, p: t.endswith("/DebugRsp") and b'"Data_ID"' in p and b"6002" in p, 20)
emit(json_of(m[1]) if m else None)
''' % (mac_id(), gw(6002, {"ImageId": "img-7", "HWVersion": "hw-2"})))
    assert out and out["Data_ID"] == 6002 and out["data"]["version"] == "1.2.3"
    assert json.loads(peer.requests("/select/version")[0]["body"]) == {"image_id": "img-7", "hw_version": "hw-2"}
