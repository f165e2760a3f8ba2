"""Radio settings, identity and login files, time and the information report as a client sees them: replies with
their keys and values, the coordinator frames byte-exact at the simulator, files that survive a restart, board
commands in the log, and a device secret that never leaves the gateway."""
import json
import os
import stat
import sys
import threading

from test_gateway_settings_led import ask, gw
from test_zcl import DEVICE_FILE, MAC, device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import build_sent  # noqa: E402

VTR = "/home/vtr"
SECRET = "s3cr3t-device-key-0042"


def radio(command, data=None):
    return {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0xFC00, "Command": command, "SendMode": 2,
            "Data": data or {}}


def coord_frame(command, data=b"", addr_mode=2, address=0, endpoint=0):
    return build_sent(0, 0, address, endpoint, addr_mode, 1, 0xFC00, command, data)


def is_coord(command):
    return lambda f: f.cluster == 0xFC00 and f.command == command


def test_radio_settings_reach_the_coordinator_and_come_back(daemon, sim):
    mark = sim.mark()
    out = ask(daemon, [
        (radio(9, {"Channel": 15}), "ZbGw/ChangeChannel_Respon"),
        (radio(9, {"Channel": 30}), "ZbGw/ChangeChannel_Respon"),
        (radio(8), "ZbGw/GetChannel_Respon"),
        (radio(11, {"Power": 300}), "ZbGw/SetPower_Respon"),
        (radio(10), "ZbGw/GetPower_Respon"),
        (radio(12), "ZbGw/GetPanId_Respon"),
    ])
    assert [json.loads(o) if o else None for o in out] == [
        {"Data_ID": 3009, "Data": {"Status": 0, "Channel": 15}},
        {"Data_ID": 3009, "Data": {"Status": 1, "Channel": 15}},
        {"Data_ID": 3008, "Data": {"Channel": 15}},
        {"Data_ID": 3011, "Data": {"Status": 0, "Power": 44}},
        {"Data_ID": 3010, "Data": {"Power": 44}},
        {"Data_ID": 3012, "Data": {"PANID": sim.pan_id}},
    ]
    sent = [f.raw for f in sim.frames()[mark:] if f.cluster == 0xFC00 and 8 <= f.command <= 12]
    assert sent == [coord_frame(9, b"\x0f"), coord_frame(9, bytes([30])), coord_frame(8), coord_frame(11, bytes([44])),
                    coord_frame(10), coord_frame(12)]


def test_install_code_is_sent_reversed_and_never_logged(daemon, sim, root):
    code = "0102030405060708090a0b0c0d0e0f101112"
    out = ask(daemon, [
        (radio(7, {"InstallCode": code, "InstallCodeAddr": 1234}), None),
        (radio(7, {"InstallCode": code, "InstallCodeAddr": MAC}), "ZbGw/InstallCode_Respon"),
    ])
    assert json.loads(out[1]) == {"Data_ID": 3007, "Data": {"Status": "0"}}
    frames = [f for f in sim.frames() if is_coord(7)(f)]
    assert [f.raw for f in frames] == [
        coord_frame(7, bytes.fromhex(code)[::-1] + bytes.fromhex(MAC)[::-1], addr_mode=0)]
    assert code.upper() not in daemon.output.upper()
    logs = [root.read("/tmp/ZbGwDebug/ZbGwDebug.log", ""), root.read("/home/qdu/qzkDat/ZbCoordinatorDebug.log", "")]
    assert not any(code in text.lower() for text in logs)


def test_identity_and_login_files_survive_a_restart(start_daemon, sim, root):
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    out = ask(d, [
        (gw(304, {}), None),  # the debug mirror on: requests are echoed to every client
        (gw(86, {"GwSN": "SN-0001"}), "GwSetGwSN_Respon"),
        (gw(82, {"HomeId": "home-1", "AccountId": "acct-1"}), "GwSetHomeId_Respon"),
        (gw(161, {"HttpsLoginType": 1, "HttpsLoginUrl": "https://cloud.example/login"}), "GwSetHttpsLoginUrl_Respon"),
        (gw(161, {"HttpsLoginType": 0, "HttpsLoginUrl": "http://cloud.example/login"}), "GwSetHttpsLoginUrl_Respon"),
        (gw(163, {"PrivateKey": SECRET}), "GwSetHttpsLoginPrivateKey_Respon"),
    ])
    assert json.loads(out[1]) == {"Data_ID": 86, "Data": {"GwSN": "SN-0001"}}
    assert json.loads(out[2]) == {"Data_ID": 82, "Data": {"HomeId": "home-1", "AccountId": "acct-1"}}
    url = {"HttpsLoginType": 1, "HttpsLoginUrl": "https://cloud.example/login"}
    assert json.loads(out[3]) == {"Data_ID": 161, "Data": dict(Result=0, **url)}
    assert json.loads(out[4]) == {"Data_ID": 161, "Data": dict(Result=1, **url)}
    assert json.loads(out[5]) == {"Data_ID": 163, "Data": {"Result": 0}}
    gw_id = root.read(VTR + "/qzkDat/ZbGwId.dat").splitlines()[0]
    assert root.read(VTR + "/qzkDat/ZbGwId.dat") == "%s\nhome-1\nSN-0001\nacct-1\n" % gw_id
    assert root.read(VTR + "/qzkDat/HttpsNewLoginUrl") == "1\nhttps://cloud.example/login\n"
    assert root.read(VTR + "/config/HttpsNewLoginPrivateKey") == SECRET + "\n"
    assert stat.S_IMODE(os.stat(root.file(VTR + "/config/HttpsNewLoginPrivateKey")).st_mode) == 0o600
    d.stop()
    assert SECRET not in d.output
    for log in ("/tmp/ZbGwDebug/ZbGwDebug.log", "/home/qdu/qzkDat/ZbCoordinatorDebug.log", "/tmp/stdout.log"):
        assert SECRET not in root.read(log, ""), log

    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    info = json.loads(ask(again, [(gw(95, {}), "GetZbGwInfo_Respon")])[0])["Data"]
    assert (info["HomeId"], info["GWSN"], info["AccountId"]) == ("home-1", "SN-0001", "acct-1")
    assert root.read(VTR + "/config/HttpsNewLoginPrivateKey") == SECRET + "\n"
    assert SECRET not in again.output


def test_time_commands_use_the_board_layer(daemon, root):
    root.answer("hwclock -r", "Tue Nov 14 22:13:20 2023  0.000000 seconds\n")
    os.makedirs(root.file("/dev"), exist_ok=True)
    open(root.file("/dev/rtc0"), "w").close()
    out = ask(daemon, [
        (gw(308, {"CurrentTime": 1700000000}), "SetRtcTime_Respon"),
        (gw(307, {}), "GetSysTime_Respon"),
        (gw(310, {}), "GetRTCTime_Respon"),
        (gw(306, {}), "CheckSdDev_Respon"),
        (gw(309, {}), "CheckRTCDev_Respon"),
    ])
    assert json.loads(out[0]) == {"Data_ID": 308, "Data": {"Result": 0, "CurrentTime": 1700000000}}
    now = json.loads(out[1])["Data"]
    assert isinstance(now["CurrentTime"], int) and len(now["UTCTime"]) == 19
    assert json.loads(out[2]) == {"Data_ID": 310, "Data": {"utc": "Tue Nov 14 22:13:20 2023  0.000000 seconds\n"}}
    assert json.loads(out[3]) == {"Data_ID": 306, "Data": {"SdDevStatus": 0}}
    assert json.loads(out[4]) == {"Data_ID": 309, "Data": {"rtcDevStatus": 1}}
    commands = root.board_commands()
    assert commands.index("date -s @1700000000") < commands.index("hwclock -w")


def test_information_report_carries_its_fields(daemon, root):
    root.answer(" uci get wireless.sta.ssid", "HomeNet\n")
    report = json.loads(ask(daemon, [(gw(95, {}), "GetZbGwInfo_Respon")])[0])
    assert report["Data_ID"] == 95
    data = report["Data"]
    assert list(data) == ["GwId", "HomeId", "GWSN", "AccountId", "GwMac", "GwIP", "GwName", "ProductId", "MainImage",
                          "MainHWVersion", "MainFWVersion", "Gw_Ram", "Gw_Rom", "JoinMode", "ESSID",
                          "MqttClientEMQfd", "MqttClientId", "MqttBrokerUserName", "DriveCodeList"]
    assert data["GwMac"] == data["GwId"] and len(data["GwId"]) == 12
    assert (data["ProductId"], data["MainImage"], data["MainHWVersion"], data["MainFWVersion"]) == (
        "VELD500-vantrel-RK3308-STM32F407VET6-J58", 3, 3, 25246)
    assert data["ESSID"] == "HomeNet" and data["GWSN"] == "00000000000000000000"
    assert data["MqttClientEMQfd"] < 0 and data["DriveCodeList"] == []
    assert data["Gw_Ram"] > 0 and data["Gw_Rom"] > 0


def neighbour(i):
    return (bytes.fromhex("1122334455667788")[::-1] + bytes([i, 0, 0, 0, 0, 0x4B, 0x12, 0]) +
            (0x1000 + i).to_bytes(2, "little") + bytes([0x25, 2, 1, 100 + i]))


def test_link_quality_table_is_paged_and_reported_once(start_daemon, sim, root):
    root.write(DEVICE_FILE, device_line())
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    mark = sim.mark()
    seen = {}

    def answer_pages():
        first = sim.wait_for(lambda f: is_coord(0x56)(f) and f.data == b"\x00", timeout=20, since=mark)
        sim.inject_coord(0x56, bytes([0, 4, 0, 2]) + neighbour(0) + neighbour(1), address=0x1234)
        second = sim.wait_for(lambda f: is_coord(0x56)(f) and f.data == b"\x02", timeout=20, since=mark)
        sim.inject_coord(0x56, bytes([0, 4, 2, 2]) + neighbour(2) + neighbour(3), address=0x1234)
        seen.update(first=first.raw, second=second.raw)

    pager = threading.Thread(target=answer_pages)
    pager.start()
    out = ask(d, [({"DeviceAddr": MAC, "Epoint": 1, "Cluster_ID": 0, "Command": 183, "SendMode": 2,
                    "Data": {"StartIndex": 0}}, "Lqi/GetDeviceLqi_Respon")])
    pager.join(30)
    assert seen == {"first": coord_frame(0x56, b"\x00", address=0x1234),
                    "second": coord_frame(0x56, b"\x02", address=0x1234)}
    reply = json.loads(out[0])
    assert reply["DeviceAddr"] == MAC and reply["Data_ID"] == 183
    data = reply["Data"]
    assert (data["Result"], data["MaxNumItems"], data["StartIndex"], data["ReturnNum"]) == (0, 4, 2, 2)
    assert [e["MacAddress"] for e in data["TableList"]] == ["00124b000000000%d" % i for i in range(4)]
    assert data["TableList"][3] == {"ExtendedPan": "1122334455667788", "MacAddress": "00124b0000000003",
                                    "nwkAddr": 0x1003, "Description": 0x25, "Perimit": 2, "Depth": 1, "LQI": 103}
