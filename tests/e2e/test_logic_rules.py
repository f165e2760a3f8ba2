"""Logic rules as a home uses them: a rule added with command 2000 fires on the simulator's report and switches the
light, every client hears the execute events, unanswered commands are resent until the Default Response comes, and
malformed rules keep only what is whole."""
import pytest

from coordsim import build_sent
from device_models import SimLight
from logic_helpers import (LIGHT_MAC, LIGHT_NWK, SWITCH_MAC, SWITCH_NWK, AppSession, LIGHT_ON_ACTION, live_logic_lines, on_frame, rule_line,
                           on_report_turns_light_on, start_rules_daemon, store_switch_and_light)
from logic_models import LateLight

SWITCH_ON_CONDITION = ["0x0001", "0x01", "0x01", "00:12:4b:00:00:00:11:11", "0x01", "0x0006", "0x0000", "0x00000001",
                       "0x00000000", "0x01", "0x0000"]


@pytest.fixture
def home(root):
    store_switch_and_light(root)
    return root


def test_switch_report_turns_the_light_on_and_every_client_hears_it(home, start_daemon, sim):
    # The light's Default Response must come within the frame's 80 ms pause and the first 200 ms round, both scaled
    # (3 ms at the default scale): a miss resends the command and repeats its execute event.
    daemon = start_rules_daemon(start_daemon, scale="0.5")
    sim.models.append(SimLight(LIGHT_NWK))
    phone, panel = AppSession(daemon, "phone"), AppSession(daemon, "panel")
    phone.request(2000, on_report_turns_light_on())
    added = phone.messages("Logic/AddLogic_Respon")
    assert len(added) == 1
    data = added[0]["Data"]
    assert data["LogicId"] == 1 and data["Conditions"][0]["MacAddr"] == SWITCH_MAC
    assert data["Actions"][0]["DeviceAddr"] == LIGHT_MAC and data["Actions"][0]["TaskList"][0]["Data1"] == 1
    assert live_logic_lines(home) == [rule_line(1, "switch drives light", [SWITCH_ON_CONDITION], [LIGHT_ON_ACTION])]

    mark = sim.mark()
    sim.inject_report(SWITCH_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x01")])
    frame = sim.wait_for(on_frame, 10, mark)
    assert frame.raw == build_sent(frame.frame_id, 1, LIGHT_NWK, 1, 2, 1, 0x0006, 0x01)
    for app in (phone, panel):
        app.runs(1)
        events = [e["Data"] for e in app.messages("Logic/Execute_Respon")]
        assert [e["ActionData"]["Actiontype"] for e in events] == [0, 255]
        assert events[0]["ActionData"]["MacStr"] == LIGHT_MAC and events[0]["ActionData"]["TaskType"] == 1
        assert all(e["LogicId"] == 1 and e["LogicName"] == "switch drives light" for e in events)
    # A report of off does not match the rule: the light gets nothing more.
    mark = sim.mark()
    sim.inject_report(SWITCH_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x00")])
    assert len(phone.messages("DeviceStatusReport/%s/1/6/0" % SWITCH_MAC, 2)) == 2
    assert not [f for f in sim.frames()[mark:] if on_frame(f)]
    phone.close()
    panel.close()


def test_unanswered_commands_are_resent_until_the_default_response(home, start_daemon, sim):
    # Scaled rounds stay long enough (20 ms and more) for the simulator's answer to arrive within one.
    daemon = start_rules_daemon(start_daemon, scale="0.1")
    silent = LateLight(LIGHT_NWK)
    sim.models.append(silent)
    app = AppSession(daemon, "phone")
    app.request(2000, on_report_turns_light_on())
    app.messages("Logic/AddLogic_Respon")
    sim.inject_report(SWITCH_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x01")])
    app.runs(1)
    sent = [f for f in sim.frames() if on_frame(f)]
    assert len(sent) == 9, "the first frame and eight resends"
    assert len({f.frame_id for f in sent}) == 9

    silent.answer_from = len(sent) + 3  # the third frame of the next run is answered
    sim.inject_report(SWITCH_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x01")])
    app.runs(2)
    # The answer to the third frame ends the resends; a loaded machine may have begun one more round.
    assert len([f for f in sim.frames() if on_frame(f)]) - len(sent) in (3, 4), "no resend after the answer"
    app.close()


def test_malformed_rules_are_answered_as_the_rules_say_and_the_daemon_serves_on(home, start_daemon, sim):
    daemon = start_rules_daemon(start_daemon)
    app = AppSession(daemon, "phone")
    app.request(2000, {"IsEnable": 1, "Relationship": 1})  # no conditions: nothing stored, nothing answered
    bad = on_report_turns_light_on()
    bad["Conditions"].append({"Type": 1, "MacAddr": "00124b00000033ff", "Epoint": 1, "Cluster_ID": 6,
                              "AttriButeId": 0, "AttriButeData1": 1, "AttriButeData2": 0, "Range": 1})
    bad["Actions"].append({"LinkType": 9, "DeviceAddr": "00124b000000222211", "Epoint": 1,
                           "QueryDeviceStatusString": "q", "ExpectDeviceStatusString": "e", "PushString": "p"})
    app.request(2000, bad)
    added = app.messages("Logic/AddLogic_Respon", 2, timeout=3)
    assert len(added) == 1
    assert len(added[0]["Data"]["Conditions"]) == 1 and len(added[0]["Data"]["Actions"]) == 1
    assert len(live_logic_lines(home)) == 1
    app.close()
