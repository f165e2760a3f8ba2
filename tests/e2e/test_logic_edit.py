"""Changing rules as a home does: disabling, enabling and deleting a rule decides whether the switch's report fires
it, a condition's validity can be switched or made one-time, a deleted device leaves every rule, and refused edits
change no record. The periodic check polls the attributes rules watch and sends a device back to the state of a
true rule when it reports otherwise."""
import time

import pytest

from coordsim import FrameTimeout
from device_helpers import gateway_request
from device_models import SimLight
from logic_helpers import (LIGHT_MAC, LIGHT_NWK, LOGIC_FILE, SWITCH_MAC, SWITCH_NWK, AppSession, live_logic_lines,
                           on_frame, on_report_turns_light_on, start_rules_daemon, store_switch_and_light)


@pytest.fixture
def rule(root, start_daemon, sim):
    store_switch_and_light(root)
    daemon = start_rules_daemon(start_daemon)
    sim.models.append(SimLight(LIGHT_NWK))
    app = AppSession(daemon, "phone")
    app.request(2000, on_report_turns_light_on(1))
    app.messages("Logic/AddLogic_Respon")
    yield daemon, app
    app.close()


def press(sim):
    sim.inject_report(SWITCH_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x01")])


def fired(sim, app, runs_before):
    """Whether the press made a run (its end event), given the runs seen before it."""
    return len(app.runs(runs_before + 1, timeout=1)) > runs_before


def answer(app, topic, count):
    return app.messages(topic, count)[count - 1]["Data"]


def test_disabling_enabling_and_deleting_a_rule_decide_whether_it_fires(rule, sim, root):
    daemon, app = rule
    app.request(2001, {"LogicId": 1, "IsEnable": 0})
    assert answer(app, "Logic/ReviseAttribute_Respon", 1)["IsEnable"] == 0
    press(sim)
    assert not fired(sim, app, 0)
    app.request(2001, {"LogicId": 1, "IsEnable": 1})
    answer(app, "Logic/ReviseAttribute_Respon", 2)
    press(sim)
    assert fired(sim, app, 0)
    app.request(2009, {"LogicId": 1})
    assert answer(app, "Logic/DelLogic_Respon", 1)["Result"] == 0
    press(sim)
    assert not fired(sim, app, 1)
    assert live_logic_lines(root) == []


def test_condition_validity_switches_and_one_time_conditions_fire_once(rule, sim):
    daemon, app = rule
    app.request(2006, {"LogicId": 1, "ConditionId": 1, "Operation": 0})
    assert answer(app, "Logic/SetCondition_Respon", 1)["Result"] == 0
    press(sim)
    assert not fired(sim, app, 0)
    app.request(2006, {"LogicId": 1, "ConditionId": 1, "Operation": 2})
    answer(app, "Logic/SetCondition_Respon", 2)
    press(sim)
    assert fired(sim, app, 0)
    app.request(2002, {"LogicId": 1})
    assert answer(app, "Logic/GetLogicInfo_Respon", 1)["Conditions"][0]["IsValid"] == 0
    press(sim)
    assert not fired(sim, app, 1)


def test_a_deleted_device_leaves_every_rule(rule, sim, root):
    daemon, app = rule
    app.request(99, {"DeviceAddrList": [{"DeviceAddr": LIGHT_MAC}], "CompelClear": 0})
    app.messages("RemoveDeviceRespon")
    app.request(2002, {"LogicId": 1})
    logic = answer(app, "Logic/GetLogicInfo_Respon", 1)
    assert logic["Actions"] == [] and len(logic["Conditions"]) == 1
    assert LIGHT_MAC[-4:] not in " ".join(live_logic_lines(root)).replace(":", "")


REFUSED = [
    (2001, {"LogicId": 9, "IsEnable": 0}, "Logic/ReviseAttribute_Respon", 1),
    (2005, {"LogicId": 1, "ConditionId": 7, "Type": 4, "Time": 5}, "Logic/ChangeCondition_Respon", 1),
    (2005, {"LogicId": 1, "Type": 1, "MacAddr": "00124b00000033ff", "Epoint": 1}, "Logic/ChangeCondition_Respon", 2),
    (2006, {"LogicId": 1, "ConditionId": 7, "Operation": 1}, "Logic/SetCondition_Respon", 1),
    (2007, {"LogicId": 1, "LinkType": 3, "DeviceAddr": 1}, "Logic/ChangeAction_Respon", 4),
    (2008, {"LogicId": 1, "Type": 7, "DelayTime": 3}, "Logic/DelAction_Respon", 1),
    (2011, {"LogicId": 1, "ConditionId": 1}, "Logic/TimeDelayTrigger_Respon", 2),
    (2013, {"Longitude": 20000, "Latitude": 3000}, "Logic/SetSite_Respon", 1),
]


def test_refused_edits_change_no_record(rule, root):
    daemon, app = rule
    before = root.read(LOGIC_FILE)
    for n, (command, data, topic, result) in enumerate(REFUSED, start=1):
        app.request(command, data)
        counted = len([c for c in REFUSED[:n] if c[2] == topic])
        assert answer(app, topic, counted)["Result"] == result, (command, data)
    app.request(2000, "not an object")  # malformed: nothing happens
    app.request(2014, {})
    assert answer(app, "Logic/ReadSite_Respon", 1) == {"Longitude": 11327, "Latitude": 2315}
    assert root.read(LOGIC_FILE) == before


def test_the_periodic_check_polls_and_keeps_a_true_rule_in_force(root, start_daemon, sim):
    store_switch_and_light(root)
    daemon = start_rules_daemon(start_daemon)
    lamp = SimLight(LIGHT_NWK)
    sim.models.append(lamp)
    app = AppSession(daemon, "phone")
    # True as soon as the check sees nobody's presence pushed yet (state 2), and never cleared by it.
    app.request(2000, {"LogicId": 2, "IsEnable": 1, "Relationship": 1, "TimeAttribute": {"Repeat": 2},
                       "Conditions": [{"Type": 7, "AtHome": 2}],
                       "Actions": [{"LinkType": 0, "DeviceAddr": LIGHT_MAC, "Epoint": 1,
                                    "TaskList": [{"TaskType": 1, "Data1": 1, "Data2": 0}]}]})
    app.request(2000, on_report_turns_light_on(3))
    app.messages("Logic/AddLogic_Respon", 2)
    mark = sim.mark()
    # The switch's watched attribute is read (nothing else reads it after the start's reads).
    sim.wait_for(lambda f: f.address == SWITCH_NWK and f.cluster == 0x0006 and f.specific == 0 and f.command == 0, 20,
                 mark)
    # The rule is true once a pass has seen the presence: from then on a report of off is answered with On.
    deadline = time.monotonic() + 20
    frame = None
    while frame is None and time.monotonic() < deadline:
        mark = sim.mark()
        sim.inject_report(LIGHT_NWK, 1, 0x0006, [(0x0000, 0x10, b"\x00")])
        try:
            frame = sim.wait_for(on_frame, 0.5, mark)
        except FrameTimeout:
            pass
    assert frame is not None, "no enforcing frame"
    assert frame.response == 1 and frame.addr_mode == 2
    app.close()
