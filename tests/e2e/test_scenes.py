"""Scenes as a home uses them: two lamps and a pause are made into a scene, listed, renamed and run; lamps that
miss answers get the command again; every client hears the scene open, it stays open across a restart and closes
when a lamp is switched by hand. Deleting a scene takes it out of logics and binds and cancels its delayed run;
bad requests get the scene answers and change nothing."""
import json
import os
import subprocess
import sys
import time

import pytest

from broker_helpers import dispatcher_is_standin, popen_in_netns
from conftest import mac_id, wait_until
from coordsim import build_sent
from device_models import SimLight
from scene_models import LateLight
from test_device_control import light_line
from test_zcl import _broker_listening

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
SCENE_FILE = "/home/qdu/qzkDat/ZbGwScenelistFile.dat"
LOGIC_FILE = "/home/qdu/qzkDat/ZbGwLogiclistFile.dat"
BIND_FILE = "/home/qdu/qzkDat/ZbGwBindlistFile.dat"
EXECUTED = "/home/qdu/qzkDat/ExecutedScene"
LAMP_A, NWK_A = "00124b0001020304", 0x1234
LAMP_B, NWK_B = "00124b00010203aa", 0x5678
SWITCH, NWK_SWITCH = "00124b00010203cc", 0x9ABC

CLIENT = r'''
import sys, json
sys.path.insert(0, %r)
from broker_helpers import *
apps = [PahoApp("scene-a"), PahoApp("scene-b")]
for a in apps:
    a.subscribe("#")
emit({"ready": True})
for line in sys.stdin:
    cmd = json.loads(line)
    suffix = "/" + (cmd.get("topic") or "")
    if cmd["op"] == "request":
        marks = [len(a.messages) for a in apps]
        apps[0].publish(%r + "/req", json.dumps(cmd["body"]).encode(), qos=1)
        m = apps[0].wait_for(lambda t, p: t.endswith(suffix), cmd["timeout"], marks[0]) if cmd.get("topic") else None
        emit({"reply": json_of(m[1]) if m else None, "marks": marks})
    elif cmd["op"] == "wait":
        out = []
        for a, mark in zip(apps, cmd["marks"]):
            m = a.wait_for(lambda t, p: t.endswith(suffix), cmd["timeout"], mark)
            out.append(json_of(m[1]) if m else None)
        emit(out)
    elif cmd["op"] == "marks":
        emit([len(a.messages) for a in apps])
    elif cmd["op"] == "seen":
        with apps[0].cond:
            emit([json_of(p) for t, p in apps[0].messages[cmd["marks"][0]:] if t.endswith(suffix)])
'''


class SceneApp:
    """Two broker clients in the daemon's namespace: the first sends requests, both keep every message."""

    def __init__(self, daemon):
        self.proc = popen_in_netns(daemon, ["/usr/bin/python3", "-c", CLIENT % (HERE, mac_id())],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.ask(None) == {"ready": True}

    def ask(self, cmd):
        if cmd is not None:
            self.proc.stdin.write(json.dumps(cmd) + "\n")
            self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        assert line, "client ended"
        return json.loads(line)

    def request(self, command, data, topic=None, timeout=10, addr="", epoint=0):
        body = {"DeviceAddr": addr, "Epoint": epoint, "Cluster_ID": 0, "Command": command, "SendMode": 2,
                "Data": data}
        out = self.ask({"op": "request", "body": body, "topic": topic, "timeout": timeout})
        if topic:
            assert out["reply"] is not None, "no %s after command %d" % (topic, command)
        return out["reply"], out["marks"]

    def wait_all(self, topic, marks, timeout=20):
        """The first message of the topic since the marks, as every client got it."""
        got = self.ask({"op": "wait", "topic": topic, "marks": marks, "timeout": timeout})
        assert all(got), "not every client got %s: %r" % (topic, got)
        return got

    def marks(self):
        return self.ask({"op": "marks"})

    def seen(self, topic, marks):
        return self.ask({"op": "seen", "topic": topic, "marks": marks})

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def device_member(scene, mac, tasks, number=0):
    return {"Type": 0, "MemberNumber": number, "ScenesId": scene, "DeviceAddr": mac, "Epoint": 1, "TaskList": tasks}


ON = [{"TaskType": 1, "Data1": 1, "Data2": 0}]


def live_lines(root, path):
    return [l for l in root.read(path, "").splitlines() if l and not l.startswith(";")]


@pytest.fixture
def home(start_daemon, root, sim):
    """Two lamps and a wall switch in the device file; the daemon with its broker."""
    def start(files=()):
        root.write(DEVICE_FILE, light_line(LAMP_A, NWK_A, name="Lamp A") + light_line(LAMP_B, NWK_B, name="Lamp B")
                   + light_line(SWITCH, NWK_SWITCH, name="Switch"))
        for path, text in files:
            root.write(path, text)
        d = start_daemon("-o", "1", "-s", "veth0")
        d.wait_ready()
        if not _broker_listening(d) or dispatcher_is_standin(d):
            pytest.skip("no local broker and command dispatcher yet")
        return d
    return start


def test_a_scene_of_two_lamps_and_a_pause_runs_opens_survives_a_restart_and_breaks(home, start_daemon, root, sim):
    daemon = home()
    lamp_a, lamp_b = SimLight(NWK_A), LateLight(NWK_B, unanswered=2)
    sim.models.extend([lamp_a, lamp_b])
    app = SceneApp(daemon)
    created, _ = app.request(800, {"ScenesName": "Evening"}, "Scene/GetNewId_Respon")
    scene = created["Data"]["NewScenesId"]
    steps = [device_member(scene, LAMP_A, ON + [{"TaskType": 3, "Data1": 200, "Data2": 0}], 1),
             {"Type": 2, "MemberNumber": 2, "ScenesId": scene, "DelayTime": 1},
             device_member(scene, LAMP_B, ON, 3)]
    for data in steps:
        reply, _ = app.request(820, data, "Scene/AddMember_Respon")
        assert reply["Data_ID"] == 820 and reply["Data"]["Result"] == 1, reply
    renamed, _ = app.request(804, {"ScenesId": scene, "ScenesName": "Abend"}, "Scene/Rename_Respon")
    assert renamed["Data"] == {"Result": 1, "ScenesId": scene, "ScenesName": "Abend"}
    listed, _ = app.request(805, {}, "Scene/GetInfo_Respon")
    assert [(s["ScenesId"], s["ScenesName"], s["IsOpen"]) for s in listed["Data"]["ScenesList"]] == [
        (scene, "Abend", 0)]

    mark = sim.mark()
    opened, marks = app.request(808, {"ScenesId": scene, "DelayTime": 0}, "Scene/Open_Respon")
    assert opened["Data"] == {"ScenesId": scene, "DelayTime": 0, "Result": 1}
    events = app.wait_all("Scene/Exec_Respon", marks)
    for e in events:
        assert e == {"Data_ID": 812, "Data": {"ScenesId": scene, "IsOpen": 1, "ScenesName": "Abend",
                                              "Remark": "SceneExec"}}
    sent = [f for f in sim.frames()[mark:] if f.specific == 1 and f.cluster in (0x0006, 0x0008)]
    to_a = [f for f in sent if f.address == NWK_A]
    to_b = [f for f in sent if f.address == NWK_B]
    assert [f.raw for f in to_a] == [build_sent(to_a[0].frame_id, 1, NWK_A, 1, 2, 1, 0x0006, 0x01),
                                     build_sent(to_a[1].frame_id, 1, NWK_A, 1, 2, 1, 0x0008, 0x04, bytes([200, 0, 0]))]
    assert len(to_b) == 3, "two lost answers: sent again until answered"
    for f in to_b:
        assert f.raw == build_sent(f.frame_id, 1, NWK_B, 1, 2, 1, 0x0006, 0x01)
    assert len({f.frame_id for f in to_b}) == 3 and 0 not in {f.frame_id for f in to_a + to_b}
    assert to_b[0].time - to_a[1].time >= 1.0, "the pause sits between the lamps"
    assert root.read(EXECUTED) == "%d\n" % scene
    app.close()

    # After a restart the open scene asks its lamps for the states its tasks set.
    assert daemon.stop() == 0
    mark = sim.mark()
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()
    for nwk, cluster in ((NWK_A, 0x0006), (NWK_A, 0x0008), (NWK_B, 0x0006)):
        sim.wait_for(lambda f: f.address == nwk and f.cluster == cluster and f.specific == 0 and f.command == 0x00
                     and f.data == b"\x00\x00", timeout=30, since=mark)

    # Lamp A switched off by hand: the scene closes, once.
    app = SceneApp(daemon)
    marks = app.marks()
    sim.inject_report(NWK_A, 1, 0x0006, [(0x0000, 0x10, b"\x00")])
    broken = app.wait_all("Scene/Break_Respon", marks)
    assert broken[0] == {"Data_ID": 809, "Data": {"ScenesId": scene, "ScenesName": "Abend", "Remark": "SceneBreak"}}
    wait_until(lambda: root.read(EXECUTED) == "", 10, "the closed scene stays in the open-scene record")
    sim.inject_report(NWK_A, 1, 0x0006, [(0x0000, 0x10, b"\x00")])
    listed, _ = app.request(805, {}, "Scene/GetInfo_Respon")
    assert listed["Data"]["ScenesList"][0]["IsOpen"] == 0
    assert len(app.seen("Scene/Break_Respon", marks)) == 1
    app.close()


LOGIC_LINE = ('        0x04 , 0x0000 , 0x0003 , 0x0000 , 0x0000 , 0x00 , 0x00 , "Night" , "" , 0x00 , 0x00 , 0x00 , '
              '0x0000 , 0x00 , 0x00000000 , 0x0000' + ' , 0x00000000' * 12 + ' , 0x0000 , 0x0002 , 0x02 , 0x0001 , '
              '0x02 , 0x0002\n')
BIND_LINE = '        0x02 , "" , %s , 0x01 , 0x01 , 0x02 , 0x0006 , 0x0001\n' % ":".join(
    SWITCH[i:i + 2] for i in range(0, 16, 2))


def test_deleting_a_scene_cleans_logics_and_binds_and_cancels_its_delayed_run(home, root, sim):
    daemon = home([(LOGIC_FILE, LOGIC_LINE), (BIND_FILE, BIND_LINE)])
    sim.models.append(SimLight(NWK_A))
    app = SceneApp(daemon)
    added, _ = app.request(810, device_member(0, LAMP_A, ON), "Scene/AddMember_Respon")
    assert added["Data"]["Result"] == 1 and added["Data"]["ScenesId"] == 1
    app.request(808, {"ScenesId": 1, "DelayTime": 2}, "Scene/Open_Respon")
    pending, _ = app.request(811, {}, "Scene/CatDelayScene_Respon")
    assert [p["ScenesId"] for p in pending["Data"]["DelayScenesList"]] == [1]

    mark = sim.mark()
    deleted, _ = app.request(803, {"ScenesId": 1}, "Scene/Remove_Respon")
    assert deleted["Data"] == {"Result": 1, "ScenesId": 1}
    cleared = build_sent(0, 0, NWK_SWITCH, 1, 2, 0, 0x0000, 0x02, b"\x10\x00\x42\x01")
    # The start's attribute reads may still reach the switch on a slow machine: only what else it gets counts.
    to_switch = [f.raw for f in sim.frames()[mark:]
                 if f.address == NWK_SWITCH and not (f.specific == 0 and f.command == 0x00)]
    assert to_switch == [cleared, cleared]
    logic = live_lines(root, LOGIC_FILE)
    assert len(logic) == 1 and logic[0].endswith(" , 0x0001 , 0x02 , 0x0002"), logic
    binds = live_lines(root, BIND_FILE)
    assert len(binds) == 1 and binds[0].endswith(" , 0x01 , 0x00"), binds
    assert live_lines(root, SCENE_FILE) == []
    pending, _ = app.request(811, {}, "Scene/CatDelayScene_Respon")
    assert pending["Data"]["DelayScenesList"] == []

    # The run would have been due by now: it never sends its On/Off frame (the start's attribute reads may still
    # reach the lamp on a slow machine).
    time.sleep(3.5)
    assert not [f for f in sim.frames()[mark:] if f.address == NWK_A and f.cluster == 0x0006]
    app.close()


def test_bad_scene_requests_get_the_scene_answers_and_change_nothing(home, root, sim):
    daemon = home()
    sim.models.append(SimLight(NWK_A))
    app = SceneApp(daemon)
    app.request(810, device_member(0, LAMP_A, ON), "Scene/AddMember_Respon")
    app.request(810, {"Type": 1, "ScenesId": 2, "ElseScenesId": 1}, "Scene/AddMember_Respon")
    before = live_lines(root, SCENE_FILE)
    cases = [
        (806, {"ScenesId": 9}, "Scene/GetDeviceList_Respon", None),
        (803, {"ScenesId": 9}, "Scene/Remove_Respon", 2),
        (804, {"ScenesId": 9, "ScenesName": "x"}, "Scene/Rename_Respon", 2),
        (808, {"ScenesId": 9}, "Scene/Open_Respon", 0),
        (802, {"ScenesId": 9, "DeviceList": []}, "Scene/RemoveMember_Respon", 1),
        (810, device_member(1, "00124b00010203ff", ON), "Scene/AddMember_Respon", 0),
        (810, {"Type": 1, "ScenesId": 1, "ElseScenesId": 2}, "Scene/AddMember_Respon", 2),
        (810, {"Type": 1, "ScenesId": 1, "ElseScenesId": 1}, "Scene/AddMember_Respon", 2),
        (810, {"Type": 0, "ScenesId": 1, "DeviceAddr": LAMP_A, "Epoint": 1, "TaskList": "on"},
         "Scene/AddMember_Respon", None),
    ]
    for command, data, topic, result in cases:
        if result is None:
            # No answer: the next request is answered and nothing came before it.
            _, marks = app.request(command, data)
            app.request(811, {}, "Scene/CatDelayScene_Respon")
            assert app.seen(topic, marks) == [], (command, data)
            continue
        reply, _ = app.request(command, data, topic, timeout=5)
        assert reply["Data"]["Result"] == result, (command, data, reply)
    assert live_lines(root, SCENE_FILE) == before

    # Lamp A in 33 scenes: every one is stored and the 33rd runs.
    for _ in range(33):
        app.request(810, device_member(0, LAMP_A, ON), "Scene/AddMember_Respon")
    listed, marks = app.request(805, {}, "Scene/GetInfo_Respon")
    assert listed["Data"]["ScenesSum"] == 35
    assert len(live_lines(root, SCENE_FILE)) == 35
    app.request(808, {"ScenesId": 35, "DelayTime": 0}, "Scene/Open_Respon")
    event = app.wait_all("Scene/Exec_Respon", marks)[0]
    assert event["Data"]["ScenesId"] == 35 and event["Data"]["IsOpen"] == 1
    app.close()
