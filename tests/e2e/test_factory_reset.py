"""Factory reset and system upgrade as a client sees them: the board command log holds the steps in order (they are
only recorded), the data files are left as the reset leaves them, and nothing outside the scratch root is named."""
import json
import os

from broker_helpers import in_netns
from conftest import mac_id, wait_until

DATA = "/home/qdu/qzkDat/"
EMPTIED = ["ZbGwQzkButtonBindFile.dat", "ZbGwElseDevicelistFile.dat", "ZbGwDevicelistFile.dat",
           "ZbGwBindlistFile.dat", "ZbGwLogiclistFile.dat", "ZbGwName", "ZbGwScenelistFile.dat",
           "ZbGwSecurityModeInfoFile.dat", "ZbGwSecurityUserInfoFile.dat", "ZbGwSecurityZoneInfoFile.dat",
           "ZbGwSite.dat", "zb", "DriveCodeFile.dat", "ImageType", "ExecutedScene",
           "qzkDatSTM32SerialPortVirtualDriverDriverID.dat", "qzkDatAISpeakerUDPBroadcatVirtualDriverDriverID.dat",
           "GWZBCoordImageType.dat", "MiniGwVirtualDevId.dat", "TemplateSetup.ini"]
KEPT = ["SpecicalBindFile.dat", "doorlockUserInfoFile.dat"]
MAGIC = bytes([0x27, 0x05, 0x19, 0x56])


def request(daemon, command, data, wait_topic, timeout=20):
    """Sends one gateway command from a raw client and collects what the broker publishes to it until wait_topic
    arrives or the broker closes the connection. A raw client, since the handler may run on the broker's reader
    thread until the reboot closes every client, so no QoS handshake completes meanwhile."""
    return in_netns(daemon, r'''
c = RawClient()
c.send(connect_packet("lifecycle"))
c.read_packet()
c.send(subscribe_packet(1, "#"))
while (c.read_packet() or b"\x90")[0] != 0x90:
    pass
c.send(publish_packet(%r + "/req", json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": %d,
                                               "SendMode": 2, "Data": %s}).encode()))
got, seen, deadline = None, [], time.monotonic() + %d
while got is None and time.monotonic() < deadline:
    p = c.read_packet(max(0.01, deadline - time.monotonic()))
    if p is None:
        break
    if p[0] >> 4 != 3:
        continue
    i = 1
    while p[i] & 0x80:
        i += 1
    tl = int.from_bytes(p[i + 1:i + 3], "big")
    topic = p[i + 3:i + 3 + tl].decode("utf-8", "replace")
    body = p[i + 3 + tl + (2 if (p[0] >> 1) & 3 else 0):]
    seen.append([topic, body.decode("utf-8", "replace")])
    if topic.endswith("/" + %r):
        got = json_of(body)
emit({"payload": got, "all": seen})
''' % (mac_id(), command, json.dumps(data), timeout, wait_topic), timeout=timeout + 30)


def commands_after(root, first_prefix):
    cmds = root.board_commands()
    starts = [i for i, c in enumerate(cmds) if c.startswith(first_prefix)]
    assert starts, "no %r in %s" % (first_prefix, cmds)
    return cmds[starts[-1]:]


def test_client_reset_runs_every_step_in_order_and_leaves_the_files_empty(daemon, root, sim):
    for name in ("ZbGwSite.dat", "ImageType", "TemplateSetup.ini", "MiniGwVirtualDevId.dat", "ZbGwName"):
        root.write(DATA + name, "something\n")
    root.write("/home/vtr/qzkDat/HttpsNewLoginUrl", "1\nhttps://cloud.example/login\n")
    kept = {name: root.read(DATA + name) for name in KEPT}
    mark = sim.mark()

    out = request(daemon, 160, {"DelAllInfo": 1}, "GwReboot_Respon")
    assert out["payload"] == {"Data_ID": 83, "Data": {"Result": 0, "Remark": "reboot"}}, out["all"][-10:]
    notes = [p for t, p in out["all"] if t.endswith("/DebugRsp")]
    assert '{"Device_ResetGwByApp":{"Remark":""}}' in notes
    assert "[(ZDevice_Mgr)Device_ResetGwByApp]lo_TimeoutCount;break" in notes  # no thing-model host here

    wait_until(lambda: "/usr/sbin/reboot" in root.board_commands(), 20, "no reboot recorded")
    r = root.path
    assert commands_after(root, "mv ") == [
        "mv %s/home/qdu/qzkDat.tgz %s/home/qdu/qzkDat_Backup.tgz" % (r, r),
        "uci set wireless.sta.ssid=", "uci set wireless.sta.key=", "uci commit wireless",
        "rm -rf %s/qzkFamily/NOXGW/config/device/" % r, "rm -rf %s/corvex-gw/db/" % r,
        "/usr/sbin/reboot"]
    # Every path a reset command names lies in the scratch root.
    for cmd in root.board_commands():
        for word in cmd.split()[1:]:
            assert not word.startswith("/") or word.startswith(r + "/"), cmd

    for name in EMPTIED:
        assert root.read(DATA + name) == "", name
    for name in KEPT:
        assert root.read(DATA + name) == kept[name], name
    assert root.read("/home/vtr/qzkDat/HttpsNewLoginUrl") == ""
    ids = root.read("/home/vtr/qzkDat/ZbGwId.dat").split("\n")
    assert ids[0] == "" and ids[1] == "", ids

    # The coordinator was told to forget its network.
    fnew = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0x01 and f.addr_mode == 0, 10, since=mark)
    assert fnew.crc_ok and fnew.length_ok and len(fnew.raw) == 17


def test_system_upgrade_with_a_good_image_records_the_tool_and_its_path(daemon, root):
    os.makedirs(root.file("/tmp"), exist_ok=True)
    with open(root.file("/tmp/fw.bin"), "wb") as f:
        f.write(MAGIC + b"\0" * 60)
    image = root.file("/tmp/fw.bin")
    expected = "/sbin/sysupgrade " + image

    out = request(daemon, 503, {"ImagePath": "/tmp", "ImageName": "fw.bin"}, "ZbGwOperation/LinuxUpgrade_Respon")
    assert out["payload"]["Data"]["Result"] == 0
    wait_until(lambda: expected in root.board_commands(), 20, "no upgrade recorded: %s" % root.board_commands())
    assert root.board_commands().count(expected) == 1


def test_system_upgrade_with_a_hostile_path_runs_nothing(daemon, root):
    os.makedirs(root.file("/tmp"), exist_ok=True)
    with open(root.file("/tmp/fw.bin"), "wb") as f:
        f.write(MAGIC + b"\0" * 60)
    for data in ({"ImagePath": "/tmp", "ImageName": "fw.bin;reboot"},
                 {"ImagePath": "/tmp/../tmp", "ImageName": "fw.bin"}):
        out = request(daemon, 503, data, "ZbGwOperation/LinuxUpgrade_Respon")
        assert out["payload"] == {"Data_ID": 503, "Data": {"Result": 1, "Size": "binfile can not find"}}, data
    assert not any("sysupgrade" in c for c in root.board_commands())
