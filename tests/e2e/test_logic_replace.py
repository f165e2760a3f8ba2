"""Replacing a stored rule with one whose record line would not fit the logic file is refused, and the refusal
leaves the old rule as it was: listed, stored and firing at its time point."""
from device_models import SimLight
from logic_helpers import (LIGHT_NWK, LOGIC_FILE, LIGHT_ON_ACTION, AppSession, live_logic_lines, local, on_frame,
                           rule_line, start_rules_daemon, store_switch_and_light, time_point_fields)

MARGIN = "07:29:35"  # room for a slow start before the stored rule's moment


def oversized_actions():
    """Twelve query actions whose texts together pass the record line's limit."""
    return [{"LinkType": 9, "DeviceAddr": "00124b0000009999", "Epoint": 1, "QueryDeviceStatusString": "q" * 500,
             "ExpectDeviceStatusString": "e", "PushString": "p"} for _ in range(12)]


def test_a_refused_oversized_replace_leaves_the_old_rule_working(root, start_daemon, sim):
    store_switch_and_light(root)
    root.write(LOGIC_FILE, rule_line(1, "morning", [time_point_fields(7, 30)], [LIGHT_ON_ACTION]) + "\n")
    sim.models.append(SimLight(LIGHT_NWK))
    daemon = start_rules_daemon(start_daemon, clock="2024-06-21 " + MARGIN)
    app = AppSession(daemon, "phone")
    stored = live_logic_lines(root)

    app.request(2000, {"LogicId": 1, "IsEnable": 1, "Relationship": 1, "LogicName": "too long",
                       "Conditions": [{"Type": 4, "Time": 60}], "Actions": oversized_actions()})
    assert app.messages("Logic/Error_Respon") == [{"Data_ID": 2020, "Data": {"Error": 1}}]

    app.request(2015, {})
    listed = app.messages("Logic/GetAllLogicListInfo_Respon")
    assert listed, "the old rule is gone from the list"
    listed = listed[0]["Data"]
    assert (listed["LogicId"], listed["LogicName"]) == (1, "morning")
    assert [c["Type"] for c in listed["Conditions"]] == [0]
    assert live_logic_lines(root) == stored

    reminders = app.messages("Logic/TimingWillArrive", timeout=40)
    assert reminders and reminders[0]["Data"]["TriggerTime"] == local("2024-06-21 07:30:00"), \
        "the stored rule's time point is still armed"
    sim.wait_for(on_frame, 5)
    assert len(app.runs()) == 1
    app.close()
