"""The alarm system as an app sees it: the administrator login, a door sensor that joins and is enrolled, a zone,
arming with its exit and entry delays, the alarm with the siren and the pushes, disarming with a user password and
with the duress password, the armed mode kept over a restart, and bad requests answered without changing records."""
import json
import os
import sys
import time

import pytest

from alarm_client import LiveApp
from conftest import wait_until
from test_zcl import DEVICE_FILE, device_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import build_sent  # noqa: E402
from ias_models import SimDoorSensor, SimSiren  # noqa: E402

SENSOR_MAC, SENSOR_NWK = "00124b00d0000001", 0x4D01
SIREN_MAC, SIREN_NWK = "00124b00d0000002", 0x4D02
TOKEN = "8c1f6e2a-4b7d-4e0a-9d3c-2f5b6a7e8d90"  # a UUID, longer than 32 characters
CLOUD_PUSH_LINE = "[(Zmqtt_client)MqttClient_PublishMessageTx]cloud link down, not sent: Security/PushInfo"
ZONE_FILE = "/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat"
MODE_FILE = "/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat"
USER_FILE = "/home/qdu/qzkDat/ZbGwSecurityUserInfoFile.dat"


def admin(app, command, data, topic):
    return app.request(command, dict(data, LoginToken=TOKEN), topic)


def siren_task(data1, data2):
    return {"Type": 0, "DeviceAddr": SIREN_MAC, "Epoint": 1,
            "TaskList": [{"TaskType": 8, "Data1": data1, "Data2": data2}]}


def warning_frame(sim, since, first_byte):
    return sim.wait_for(lambda f: f.address == SIREN_NWK and f.cluster == 0x0502 and f.command == 0x00
                        and f.data[:1] == bytes([first_byte]), timeout=15, since=since)


def pushes(daemon):
    return sum(1 for line in daemon.lines if CLOUD_PUSH_LINE in line)


@pytest.fixture
def siren_stored(root):
    root.write(DEVICE_FILE, device_line(SIREN_MAC, SIREN_NWK, 1, 0x0403, "Siren"))


def test_an_alarm_from_login_to_restart(siren_stored, start_daemon, sim, root):
    siren, sensor = SimSiren(SIREN_NWK), SimDoorSensor(SENSOR_NWK)
    sim.models += [siren, sensor]
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    app, panel = LiveApp(daemon, "alarm-app"), LiveApp(daemon, "wall-panel")
    try:
        # The administrator login: a wrong password, then the default one.
        assert app.request(4001, {"Password": "wrong", "LoginToken": TOKEN}, "Security/AdminLogin_Respon") == \
            {"Result": 1, "Remark": "AdminLoginFailsure"}
        assert app.request(4001, {"Password": "qutep", "LoginToken": TOKEN}, "Security/AdminLogin_Respon") == \
            {"Result": 0, "Remark": "AdminLoginSuccess"}

        # The door sensor joins; the interview writes the coordinator's address as its CIE and enrolls it.
        mark, m = sim.mark(), app.mark()
        sim.join(sensor.device(SENSOR_MAC))
        app.wait("Device/DeviceJoinEnd_Respon", since=m, timeout=60)
        cie = sim.wait_for(lambda f: f.address == SENSOR_NWK and f.cluster == 0x0500 and f.specific == 0
                           and f.command == 0x02, since=mark)
        assert cie.raw == build_sent(0, 0, SENSOR_NWK, 1, 2, 0, 0x0500, 0x02, b"\x10\x00\xf0" + sim.mac)
        enroll = sim.wait_for(lambda f: f.address == SENSOR_NWK and f.cluster == 0x0500 and f.specific == 1
                              and f.command == 0x00, since=mark)
        assert enroll.raw == build_sent(0, 0, SENSOR_NWK, 1, 2, 1, 0x0500, 0x00, b"\x00\x00")
        assert sensor.cie_address == sim.mac and sensor.enrolled == (0, 0)

        # Users, short delays, the sensor in the entry/exit zone, the siren as its alarm and the duress number.
        assert admin(app, 4025, {"UserId": 1, "Password": "1111"}, "Security/SetUserPassword_Respon")["Result"] == 0
        assert admin(app, 4025, {"UserId": 5, "Password": "5555"}, "Security/SetUserPassword_Respon")["Result"] == 0
        assert admin(app, 4020, {"EntranceDelayTime": 1, "GoOutDelayTime": 3}, "Security/SetDelayTime_Respon") == \
            {"EntranceDelayTime": 1, "GoOutDelayTime": 3}
        added = admin(app, 4003, {"ZoneId": 3, "DeviceList": [{"MacAddr": SENSOR_MAC, "Epoint": 1, "MomentStatus": 0,
                                                             "TriggerZoneStatus": 1}]}, "Security/AddEqToZone_Respon")
        assert added["Result"] == 0 and added["DeviceList"][0]["Status"] == 0
        assert admin(app, 4030, {"ActionType": 6, "Actions": [siren_task(0x020101, 0x01320000 | 60)]},
                     "Security/AddZoneAction_Respon")["Actions"][0]["Status"] == 0
        assert admin(app, 4007, {"ModeId": 1, "ActionType": 3, "Actions": [siren_task(0, 0)]},
                     "Security/AddModeActon_Respon")["Actions"][0]["Status"] == 0
        admin(app, 4030, {"ActionType": 253, "Actions": [{"Type": 2, "PushTarget": [{"PushNumber": "13800000000"}]}]},
              "Security/AddZoneAction_Respon")

        # Arming starts the exit delay: the door opening now is reported and starts nothing.
        armed = app.request(4012, {"ModeId": 1, "UserPassword": "1111", "Setting": 1}, "Security/EnableMode_Respon")
        assert armed == {"Result": 0, "ModeId": 1, "ModeName": "", "Setting": 1, "BypassZoneList": []}
        m = app.mark()
        sensor.open(sim)
        trigger = app.wait("Security/ZoneTriggerReport", since=m)[0]["Data"]
        assert trigger == {"ZoneId": 3, "ForceToWithdraw": 0, "MacAddr": SENSOR_MAC, "Epoint": 1, "ZoneStatus": 1}
        assert app.wait("IASInfoReport", since=m)[0]["Data"]["Alarm1"] == 1
        app.none("Security_ModeTriggerReport", since=m, quiet=2.5)

        # After the exit delay the door starts the entry delay, and its end raises the alarm.
        mark, m, p, before = sim.mark(), app.mark(), panel.mark(), pushes(daemon)
        deadline = time.monotonic() + 10
        alarm = []
        while not alarm:
            assert time.monotonic() < deadline, "no alarm after the exit delay"
            sensor.close(sim)
            sensor.open(sim)
            alarm = app._call({"wait": "Security_ModeTriggerReport", "since": m, "count": 1, "timeout": 2.5})["got"]
        report = json.loads(alarm[0][1])["Data"]
        assert list(report) == ["ModeId", "ModeName", "ZoneId", "ForceToWithdraw", "MacAddr", "Epoint", "DeviceName",
                                "ZoneStatus"]
        assert (report["ModeId"], report["ZoneId"], report["MacAddr"], report["ZoneStatus"]) == (1, 3, SENSOR_MAC, 1)
        assert panel.wait("Security_ModeTriggerReport", since=p)[0]["Data"] == report  # every client has it
        start = warning_frame(sim, mark, 0x16)
        assert start.raw == build_sent(start.frame_id, 1, SIREN_NWK, 1, 2, 1, 0x0502, 0x00,
                                       bytes([0x16, 60, 0x00, 0x32, 0x01]))
        assert start.frame_id != 0
        wait_until(lambda: siren.sounding, 10, "the siren did not sound")
        push = [x for x in app.wait("Security/PushInfo", since=m) if x["Data_ID"] == 4022]
        assert push and "LoginAccessToken" not in push[0] and json.loads(push[0]["DataJsonStr"]) == report
        wait_until(lambda: pushes(daemon) > before, 10, "the alarm push did not reach the cloud publisher")

        # A user password disarms, and the withdraw action stops the siren.
        mark = sim.mark()
        disarmed = app.request(4013, {"UserPassword": "1111"}, "Security/WithdrawMode_Respon")
        assert disarmed == {"Result": 0, "ModeId": 1, "ModeName": "", "PasswordType": 0}
        warning_frame(sim, mark, 0x00)
        wait_until(lambda: not siren.sounding, 10, "the siren did not stop")

        # The duress password disarms like a user password and sends the duress push.
        assert app.request(4012, {"ModeId": 1, "UserPassword": "1111", "Setting": 1},
                           "Security/EnableMode_Respon")["Result"] == 0
        m, before = app.mark(), pushes(daemon)
        assert app.request(4013, {"UserPassword": "5555"}, "Security/WithdrawMode_Respon") == \
            {"Result": 0, "ModeId": 1, "ModeName": "", "PasswordType": 1}
        duress = [x for x in app.wait("Security/PushInfo", since=m, count=3) if "PhoneNumList[0]" in x]
        assert duress and duress[0]["PhoneNumList[0]"] == "13800000000" and "LoginAccessToken" not in duress[0]
        assert duress[0]["SnsTemplateParamValList[3]"] == "胁迫密码撤防"
        silent = app.wait("Security_ModeTriggerReport", since=m)[0]["Data"]
        assert silent["ZoneId"] == 2 and silent["ForceToWithdraw"] == 1
        wait_until(lambda: pushes(daemon) >= before + 2, 10, "the duress push did not reach the cloud publisher")

        # The armed mode survives a restart.
        assert app.request(4012, {"ModeId": 1, "UserPassword": "1111", "Setting": 1},
                           "Security/EnableMode_Respon")["Result"] == 0
    finally:
        app.close()
        panel.close()
    assert daemon.stop() == 0
    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    app = LiveApp(again, "alarm-app-2")
    try:
        using = app.request(4011, {}, "Security/GetModeUsing_Respon")
        assert using == {"Result": 0, "ModeId": 1, "ModeName": "", "Setting": 1, "BypassZoneList": []}
        # Tokens live in memory only: the administrator logs in again.
        assert admin(app, 4024, {}, "Security/Error_Respon") == {"Error": 2, "Remark": "IsNotDominantOrIsNotAdminLogin"}
    finally:
        app.close()


def test_bad_requests_change_no_record_and_the_daemon_keeps_serving(siren_stored, start_daemon, sim, root):
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    app = LiveApp(daemon, "alarm-bad")
    try:
        assert app.request(4001, {"Password": "qutep", "LoginToken": TOKEN}, "Security/AdminLogin_Respon")["Result"] == 0
        for user in range(1, 5):
            assert admin(app, 4025, {"UserId": user, "Password": "%d%d%d%d" % ((user,) * 4)},
                         "Security/SetUserPassword_Respon")["Result"] == 0
        files = [root.read(f) for f in (ZONE_FILE, MODE_FILE, USER_FILE)]
        cases = [
            (4003, {"ZoneId": 99, "DeviceList": []}, "Security/AddEqToZone_Respon", {"Result": 1, "ZoneId": 99}),
            (4005, {"ModeId": 99, "ZoneList": [{"ZoneId": 3}]}, "Security/ZoneJoinMode_Respon",
             {"Result": 1, "ModeId": 99}),
            (4014, {"ModeId": 2}, "Security/RemoveMode_Respon", {"Result": 2, "ModeId": 2}),
            (4026, {"UserId": 0}, "Security/DelUserPassword_Respon", {"Result": 1, "UserId": 0}),
            (4025, {"UserId": 0, "Password": "9999"}, "Security/SetUserPassword_Respon", {"Result": 1, "UserId": 0}),
            (4025, {"UserId": 2, "Password": "1111"}, "Security/SetUserPassword_Respon", {"Result": 3, "UserId": 2}),
            (4007, {"ModeId": 1, "ActionType": 1, "Actions": [{"Type": 1, "ScenesId": s} for s in range(1, 40)]},
             "Security/AddModeActon_Respon", None),
            (4003, {"ZoneId": 3, "DeviceList": [{"MacAddr": "%016x" % i, "Epoint": 1, "MomentStatus": 0,
                                                 "TriggerZoneStatus": 1} for i in range(60)]},
             "Security/AddEqToZone_Respon", None),
        ]
        for command, data, topic, expected in cases:
            answer = admin(app, command, data, topic)
            if expected is not None:
                assert answer == expected, (command, data)
            else:
                statuses = {e["Status"] for e in answer.get("Actions", answer.get("DeviceList", []))}
                assert statuses == {1}, (command, statuses)
        # Without the login: the error reply, nothing else.
        assert app.request(4003, {"ZoneId": 3, "DeviceList": []}, "Security/Error_Respon") == \
            {"Error": 2, "Remark": "IsNotDominantOrIsNotAdminLogin"}
        assert [root.read(f) for f in (ZONE_FILE, MODE_FILE, USER_FILE)] == files

        # Malformed JSON is answered, a short zone status notification is dropped, and the daemon goes on.
        m = app.mark()
        app.publish('{"Cluster_ID":0,"Command":4001,"Data":{"Password":')
        assert app.wait("Error_Respon", since=m)[0] == {"Data_ID": 404, "Data": {"Error": 1}}
        sim.inject_frame(1, SIREN_NWK, 1, 1, 0x0500, 0x00, b"\x02\x00\x00\x00\x00")
        sim.inject_frame(1, SIREN_NWK, 1, 1, 0x0500, 0x00, b"\x01\x00\x00\x00\x00\x00")
        reports = app.wait("IASInfoReport", since=m)
        assert reports[0]["DeviceAddr"] == SIREN_MAC and reports[0]["Data"]["ZoneStatus"] == 1
        assert app.request(4019, {}, "Security/CatDelayTime_Respon") == {"EntranceDelayTime": 10, "GoOutDelayTime": 10}
    finally:
        app.close()
