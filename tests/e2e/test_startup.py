"""Start-up as a user of the gateway sees it: directories, single instance, options, start order, board commands."""
import os
import stat
import subprocess
import time

import pytest

from conftest import mac_id, ordered, wait_until

REFUSED = "已有程序正在运行"


def test_creates_its_directories_and_pid_file(daemon, root):
    for d in ("/home/qdu", "/tmp/ZbGwDebug", "/home/qdu/qzkDat", "/home/qdu/qzk"):
        mode = os.stat(root.file(d)).st_mode
        assert stat.S_ISDIR(mode), d
        assert not mode & stat.S_IWOTH, "%s is world-writable" % d
    assert root.read("/tmp/meshhubd.pid") == str(daemon.proc.pid)
    assert root.read("/home/qdu/qzkDat/ZbVersion.txt") == "V10628-231122\n"
    assert root.read("/home/qdu/qzkDat/ZbGwAppVersion") == "2.0"


def test_second_instance_is_refused_while_the_first_lives(daemon, start_daemon, root):
    second = start_daemon("-o", "1", "-s", "veth0")
    assert second.wait_exit(20) == 0
    assert REFUSED in second.output
    assert "main_SafeFork" not in second.output
    assert root.read("/tmp/meshhubd.pid") == str(daemon.proc.pid)


def finished_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return str(p.pid)


@pytest.mark.parametrize("content", ["stale", "", "0", "-5"])
def test_start_replaces_a_stale_pid_file(start_daemon, root, content):
    root.write("/tmp/meshhubd.pid", finished_pid() if content == "stale" else content)
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    assert root.read("/tmp/meshhubd.pid") == str(d.proc.pid)


def test_a_live_process_in_the_pid_file_stops_the_start(start_daemon, root):
    root.write("/tmp/meshhubd.pid", str(os.getpid()))
    d = start_daemon("-o", "1")
    assert d.wait_exit(20) == 0
    assert REFUSED in d.output
    assert root.read("/tmp/meshhubd.pid") == str(os.getpid())


def test_an_unknown_option_ends_the_process(start_daemon):
    d = start_daemon("-o", "1", "-x")
    assert d.wait_exit(20) != 0
    assert "Unkown option : x" in d.output
    assert "main_SafeFork" not in d.output


def test_start_sequence_runs_its_steps_in_order(daemon):
    steps = [
        "[(Zzmain)main]welcome V10628-231122!",
        "[(Zzmain)main]sleep(10)",
        "[(Zzmain)main]ConfigTable_ReadAllTable",
        "[(Zzmain)main_SafeFork]lo_RomSize=",
        "main_safefork:GwType_MiniGW-0",
        "main_safefork:GwType_GWOVARO-0",
        ":GwType_GWZigbee=0",
        ":ZBGwImageType-0",
        "else:mscom_open;CommDev=",
        "mscom_open success",
        "Get MAC address and IP address veth0",
        "[(Zzmain)main_SafeFork]g_GWId:",
        "[(Zzmain)main_SafeFork]Mac:",
        "[(Zzmain)main]GwName:",
        "[(Zzmain)main]zbcoord HeartbeatTime=80",
        "[(Zzmain)main_SafeFork]main:while(1)",
    ]
    positions = ordered(daemon.lines, steps)
    assert positions == sorted(positions), list(zip(steps, positions))


def test_gateway_takes_the_interface_mac_as_id_and_default_name(daemon, root):
    gw_id = mac_id()
    assert root.read("/home/vtr/qzkDat/ZbGwId.dat").splitlines() == [gw_id, "", "0" * 20, ""]
    assert root.read("/home/qdu/qzkDat/ZbGwName") == "Name-" + gw_id
    assert "[(Zzmain)main_SafeFork]Mac:%s" % gw_id in daemon.output


def test_a_stored_name_and_id_are_kept(start_daemon, root):
    root.write("/home/vtr/qzkDat/ZbGwId.dat", "a1b2c3d4e5f6\nhome-1\nSN1\nacct\n")
    root.write("/home/qdu/qzkDat/ZbGwName", "Kitchen")
    d = start_daemon("-o", "1", "-s", "lo", "-n")  # lo has an all-zero MAC: the stored id stays
    d.wait_ready()
    assert root.read("/home/vtr/qzkDat/ZbGwId.dat") == "a1b2c3d4e5f6\nhome-1\nSN1\nacct\n"
    assert root.read("/home/qdu/qzkDat/ZbGwName") == "Kitchen"
    assert "[(Zzmain)main]GwName:Kitchen" in d.output


# The information report at start reads the station SSID too, before the station key is read.
@pytest.mark.parametrize("board_type, args, ssid, expect", [
    ("", ["-n"], None, ["wifimode ap", "uci get wireless.sta.ssid", "uci get wireless.sta.key"]),
    ("", [], "", ["uci get wireless.sta.ssid", "wifimode ap", "uci get wireless.sta.ssid", "uci get wireless.sta.key"]),
    ("", [], "UplinkAp", ["uci get wireless.sta.ssid", "wifimode ap", "uci get wireless.sta.ssid",
                          "uci get wireless.sta.key"]),
    ("31", ["-n"], None, ["uci get wireless.sta.ssid", "uci get wireless.sta.key"]),  # Ovaro: never access point
])
def test_giving_up_the_address_is_recorded_not_run(start_daemon, root, board_type, args, ssid, expect):
    root.write("/home/qdu/LinuxVersionInfo", board_type + "\n" if board_type else "")
    if ssid is not None:
        root.answer("uci get wireless.sta.ssid", ssid)
    d = start_daemon("-o", "1", *args, with_veth=False)  # no wlan0 in the namespace
    d.wait_ready()
    assert root.board_commands() == expect
    attempts = d.output.count("Get MAC address and IP address WLAN_IFNAME wlan0")
    assert attempts == (1 if "-n" in args else 2)


def test_a_configured_station_keeps_retrying(start_daemon, root):
    root.answer("uci get wireless.sta.ssid", "HomeNet\n")
    d = start_daemon("-o", "1", with_veth=False, env={"MESHHUBD_TIME_SCALE": "0.001"})
    d.wait_ready(60)
    assert d.output.count("Get MAC address and IP address WLAN_IFNAME wlan0") == 46
    assert root.board_commands() == ["uci get wireless.sta.ssid", "wifimode ap", "uci get wireless.sta.ssid",
                                     "uci get wireless.sta.key"]


def test_sigterm_during_the_start_pause_ends_cleanly(start_daemon, root):
    d = start_daemon("-o", "1", env={"MESHHUBD_TIME_SCALE": "1"})
    d.wait_for_line("pid文件写入成功")
    started = time.monotonic()
    assert d.stop() == 0
    assert time.monotonic() - started < 5
    assert "main_SafeFork" not in d.output


def test_a_segmentation_fault_ends_with_status_zero_and_a_log_line(start_daemon, root):
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    d.proc.send_signal(11)
    assert d.wait_exit(10) == 0
    assert "[(Zzmain)main_SegmentFault]exit(0)" in root.read("/home/qdu/qzkDat/ZbCoordinatorDebug.log", "")
