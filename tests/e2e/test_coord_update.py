"""Coordinator firmware, NV and driver-package updates as a client sees them, against the simulator's boot loaders:
CC2538 blocks written and verified, the NV region read back, MG21 XMODEM-CRC, the loader's faults, hostile paths."""
import json
import os
import stat
import sys
import zipfile

import pytest

from broker_helpers import in_netns
from conftest import mac_id, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from bootloader_sim import FIRMWARE_START, NV_START, NV_SIZE, BootLoader, attach  # noqa: E402

# The watchdogs' 5 s and 2 s passes become 250 ms and 100 ms: a stall ends in about a second, while a block's round
# trip stays far inside one pass.
TIME_SCALE = "0.05"
CC2538_IMAGE = bytes([0x00, 0x80, 0x00, 0x20]) + bytes((i * 13 + 7) & 0xFF for i in range(5 * 128 + 26))
MG21_IMAGE = bytes([0xEB, 0x17, 0xA6, 0x03]) + bytes((i * 5 + 1) & 0xFF for i in range(296))  # 300 bytes

CLIENT = r'''
P = json.loads(%r)
app = PahoApp("updater")
app.subscribe("#")
results = []
for req in P["requests"]:
    mark = len(app.messages)
    app.publish(P["gw"] + "/req", json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0,
                                             "Command": req["cmd"], "SendMode": 2, "Data": req["data"]}).encode(),
                qos=1)
    ends = [e.encode() for e in req["until"]]
    got = app.wait_for(lambda t, p: any(e in p for e in ends), req.get("timeout", 20), mark)
    results.append(got is not None)
with app.cond:
    msgs = [[t, p.decode("utf-8", "replace")] for t, p in app.messages
            if b'"Data_ID":50' in p or t.endswith("Upgrade_Respon")]
emit({"results": results, "msgs": msgs})
'''

# Requests are ignored outside run mode 0: the first answered presence check shows the transfer has ended.
PROBE = r'''
app = PahoApp("probe")
app.subscribe("#")
answered = False
for i in range(80):
    mark = len(app.messages)
    app.publish(%r + "/req", json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": 506,
                                        "SendMode": 2, "Data": {"ImageName": "none", "ImagePath": "/tmp"}}).encode(),
                qos=1)
    if app.wait_for(lambda t, p: b'"Data_ID":506' in p, 0.5, mark):
        answered = True
        break
emit({"answered": answered})
'''


def client(daemon, *requests):
    out = in_netns(daemon, CLIENT % json.dumps({"gw": mac_id(), "requests": list(requests)}), timeout=90)
    return out["results"], [(t, parsed(p)) for t, p in out["msgs"]]


def parsed(text):
    """A JSON answer as its object; the install step's command texts as they are."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def back_in_run_mode_0(daemon):
    return in_netns(daemon, PROBE % mac_id(), timeout=90)["answered"]


def req(cmd, name, path, until, timeout=20):
    return {"cmd": cmd, "data": {"ImageName": name, "ImagePath": path}, "until": until, "timeout": timeout}


def on(msgs, suffix):
    return [m for t, m in msgs if t.endswith(suffix)]


@pytest.fixture
def updater(start_daemon, root, sim):
    """A daemon whose coordinator is of the given image type, with the loader attached to the simulator."""

    def start(image_type=2, **knobs):
        sim.image_type = image_type
        loader = attach(sim, BootLoader(kind="cc2538" if image_type == 2 else "mg21", **knobs))
        root.write("/home/qdu/qzkDat/GWZBCoordImageType.dat", "%d\r\n1\r\n256\r\n" % image_type)
        os.makedirs(root.file("/tmp"), exist_ok=True)
        d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_TIME_SCALE": TIME_SCALE})
        d.wait_ready()
        return d, loader

    return start


def put(root, name, data, mode=0o644):
    path = root.file("/tmp/" + name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


def test_cc2538_image_is_written_block_by_block_and_executed(updater, root):
    d, loader = updater()
    put(root, "coord.bin", CC2538_IMAGE)
    results, msgs = client(d, req(502, "coord.bin", "/tmp/", ['"Flag":0}']))
    assert results == [True], msgs
    blocks = len(CC2538_IMAGE) // 128 + 1
    assert [a for a, _ in loader.writes] == [FIRMWARE_START + 128 * i for i in range(blocks)]
    padded = CC2538_IMAGE + b"\xff" * (blocks * 128 - len(CC2538_IMAGE))
    for i, (_, data) in enumerate(loader.writes):
        assert data == padded[128 * i:128 * (i + 1)], "block %d" % i
    assert [f["cmd1"] for f in loader.frames][-1] == 0x03
    assert {"Data_ID": 502, "Data": {"Result": 0, "Remark": "binislegal"}} in on(msgs, "DebugRsp")
    assert on(msgs, "Upgrade_Respon") == [{"Data_ID": 502, "Data": {"Flag": 2, "Percent": 0}},
                                          {"Data_ID": 502, "Data": {"Flag": 0}}]
    assert back_in_run_mode_0(d)


def test_nv_backup_reads_the_whole_region_into_an_owner_only_file(updater, root):
    d, loader = updater()
    results, msgs = client(d, req(500, "nv.bin", "/tmp/", ['"Data_ID":500'], timeout=40))
    assert results == [True], msgs
    assert on(msgs, "SaveNVFile_Respon") == [{"Data_ID": 500, "Data": {"Flag": 0}}]
    path = root.file("/tmp//nv.bin")
    with open(path, "rb") as f:
        assert f.read() == loader.nv
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert loader.reads[0] == (NV_START, 128) and len(loader.reads) == NV_SIZE // 128
    assert back_in_run_mode_0(d)


def test_nv_backup_that_stalls_reports_failure(updater, root):
    d, loader = updater(stall_after=3)
    results, msgs = client(d, req(500, "nv.bin", "/tmp", ['"Data_ID":500'], timeout=40))
    assert results == [True], msgs
    assert on(msgs, "SaveNVFile_Respon") == [{"Data_ID": 500, "Data": {"Flag": 2}}]
    assert [f["cmd1"] for f in loader.frames][-1] == 0x03
    assert [f["cmd1"] for f in loader.frames].count(0x02) > 4  # the stalled request went again
    assert back_in_run_mode_0(d)


def test_mg21_image_goes_over_xmodem_crc(updater, root):
    d, loader = updater(image_type=5)
    put(root, "mg21.gbl", MG21_IMAGE)
    results, msgs = client(d, req(502, "mg21.gbl", "/tmp", ['"Flag":0}']))
    assert results == [True], msgs
    assert [b["seq"] for b in loader.blocks] == [1, 2, 3]
    assert all(b["crc_ok"] and b["complement_ok"] for b in loader.blocks)
    assert loader.image() == MG21_IMAGE + b"\x1a" * 84
    assert loader.control == [0x04, 0x32]
    results = on(msgs, "Upgrade_Respon")
    assert results[-2:] == [{"Data_ID": 502, "Data": {"Flag": 2, "Percent": 100}}, {"Data_ID": 502, "Data": {"Flag": 0}}]
    assert back_in_run_mode_0(d)


@pytest.mark.parametrize("image_type, knobs, until, result", [
    # A refused handshake ends silently, without execute.
    (2, {"refuse_handshake": True}, ['binislegal'], None),
    # The loader stops answering: the current block is sent again, then the fourth stall fails with execute.
    (2, {"stall_after": 2}, ['"Flag":8'], {"Data_ID": 502, "Data": {"Flag": 8}}),
    # A NAK is not answered by a resend: the transfer stalls out.
    (5, {"nak_at": 1}, ['"Flag":3'], {"Data_ID": 502, "Data": {"Flag": 3}}),
    (5, {"can_at": 0}, ['"Flag":3'], {"Data_ID": 502, "Data": {"Flag": 3}}),
])
def test_loader_faults_end_the_transfer(updater, root, image_type, knobs, until, result):
    d, loader = updater(image_type=image_type, **knobs)
    image = CC2538_IMAGE if image_type == 2 else MG21_IMAGE
    put(root, "img.bin", image)
    results, msgs = client(d, req(502, "img.bin", "/tmp", until))
    assert results == [True], msgs
    if result is None:
        loader.wait(lambda l: any(f["cmd1"] == 0x04 for f in l.frames))
    assert back_in_run_mode_0(d)
    ends = [m for m in on(msgs, "Upgrade_Respon") if "Percent" not in m["Data"]]
    assert ends == ([result] if result else []), msgs
    sent = [f["cmd1"] for f in loader.frames]
    if image_type == 2:
        assert (0x03 in sent) == (result is not None)
    if "stall_after" in knobs:
        assert sent.count(0x01) > knobs["stall_after"] + 1  # the stalled block went again
    if "nak_at" in knobs:
        assert len(loader.blocks) == 2


def package(root, name, entries):
    path = root.file("/tmp/pkg/" + name)
    with zipfile.ZipFile(path, "w") as z:
        for entry, data in entries:
            z.writestr(entry, data)
    return path


def test_driver_package_is_unpacked_made_runnable_installed_and_reboots(updater, root):
    d, loader = updater()
    os.makedirs(root.file("/tmp/pkg"))
    package(root, "drv.zip", [("vantrel_dev/", b""), ("vantrel_dev/vantrel_install.sh", b"echo hi\n"),
                              ("vantrel_dev/helper.bin", b"\x00\x01")])
    # The reboot closes every broker client right after the last reply; what the package did shows on the board.
    client(d, {"cmd": 507, "data": {"ImageName": "drv.zip", "ImagePath": "/tmp/pkg/"},
               "until": ["/usr/sbin/reboot;sleep(6)"], "timeout": 10})
    wait_until(lambda: "/usr/sbin/reboot" in root.board_commands(), 20, "no reboot asked for")
    installed = root.file("/tmp/pkg/vantrel_dev/")
    for name in ("vantrel_install.sh", "helper.bin"):
        assert stat.S_IMODE(os.stat(installed + name).st_mode) == 0o755, name
    commands = root.board_commands()
    assert "sh /tmp/pkg/vantrel_dev/vantrel_install.sh" in commands
    assert commands.index("sh /tmp/pkg/vantrel_dev/vantrel_install.sh") < commands.index("/usr/sbin/reboot")
    i = d.wait_for_line("Device_GWZBCoordRebootLinux]:Device_ZBDriverUpdate")
    assert i > 0


@pytest.mark.parametrize("entries", [
    [("vantrel_dev/", b""), ("../escape.sh", b"x"), ("vantrel_dev/vantrel_install.sh", b"x")],
    [("vantrel_dev/", b""), ("/tmp/abs.sh", b"x"), ("vantrel_dev/vantrel_install.sh", b"x")],
    [("vantrel_dev/", b""), ("vantrel_dev/readme", b"no script")],
])
def test_driver_package_that_escapes_or_lacks_its_script_runs_nothing(updater, root, entries):
    d, _ = updater()
    os.makedirs(root.file("/tmp/pkg"))
    package(root, "bad.zip", entries)
    results, msgs = client(d, {"cmd": 507, "data": {"ImageName": "bad.zip", "ImagePath": "/tmp/pkg/"},
                               "until": ["\"Percent\":-1"]})
    assert results == [True], msgs
    assert not os.path.exists(root.file("/tmp/escape.sh")) and not os.path.exists(root.file("/tmp/abs.sh"))
    assert not any(c.startswith("sh ") or "reboot" in c for c in root.board_commands())
    assert {"Data_ID": 507, "Data": {"Flag": 1, "Percent": -1}} in on(msgs, "KlipperVtrPlugin/Upgrade_Respon")


def test_client_paths_outside_the_upload_directory_are_refused(updater, root, sim):
    d, loader = updater()
    os.makedirs(root.file("/etc"), exist_ok=True)
    with open(root.file("/etc/coord.bin"), "wb") as f:
        f.write(CC2538_IMAGE)
    os.symlink(root.file("/etc/coord.bin"), root.file("/tmp/link.bin"))
    results, msgs = client(
        d,
        req(502, "coord.bin", "/etc", ["cannotfindbin"]),
        req(502, "link.bin", "/tmp", ["cannotfindbin"]),
        req(502, "coord.bin", "/tmp/../etc", ["cannotfindbin"]),
        req(500, "x;reboot", "/tmp", ['"Data_ID":500,"Data":{"Flag":1}']),
        req(500, "passwd", "/etc", ['"Data_ID":500,"Data":{"Flag":1}']),
        req(501, "a b", "/tmp", ['"Data_ID":501,"Data":{"Flag":1}']),
        {"cmd": 507, "data": {"ImageName": "p.zip", "ImagePath": "/tmp/$(id)/"}, "until": ["cannotfind"]},
    )
    assert results == [True] * 7, msgs
    assert not os.path.exists(root.file("/etc/passwd"))
    assert not any(f.cluster == 0xFC00 and f.command == 0x05 for f in sim.frames())
    assert loader.entries == 0
