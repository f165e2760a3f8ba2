"""A stored daily time point fires at its moment, once, is armed again for the next day, and fires again the next
day after a restart. The daemon's clock starts shortly before the moment."""
import pytest

from device_models import SimLight
from logic_helpers import (LIGHT_NWK, LOGIC_FILE, LIGHT_ON_ACTION, AppSession, local, on_frame, rule_line,
                           start_rules_daemon, store_switch_and_light, time_point_fields)

MARGIN = "07:29:35"  # room for a slow start: the rule is armed when the tables load


@pytest.fixture
def home(root):
    store_switch_and_light(root)
    root.write(LOGIC_FILE, rule_line(1, "morning", [time_point_fields(7, 30)], [LIGHT_ON_ACTION]) + "\n")
    return root


def test_daily_time_point_fires_once_and_again_the_next_day(home, start_daemon, sim):
    sim.models.append(SimLight(LIGHT_NWK))
    daemon = start_rules_daemon(start_daemon, clock="2024-06-21 " + MARGIN)
    app = AppSession(daemon, "phone")
    reminders = app.messages("Logic/TimingWillArrive", timeout=40)
    assert reminders and reminders[0]["Data"]["TriggerTime"] == local("2024-06-21 07:30:00"), \
        "no reminder of today's moment (a start slower than the margin arms tomorrow's)"
    sim.wait_for(on_frame, 5)
    # After the run the point waits for tomorrow's moment, less than a day away.
    rearmed = app.messages("DebugRsp", match="TimeLogic_TimerCBTimePointOnLogicAction")
    assert 86390 <= rearmed[0]["TimeLogic_TimerCBTimePointOnLogicAction"]["TimeDelta"] < 86400
    assert len(app.runs(2, timeout=3)) == 1, "one run (its frame may be resent on a loaded machine)"
    app.close()
    assert daemon.stop() == 0

    mark = sim.mark()
    start_rules_daemon(start_daemon, clock="2024-06-22 " + MARGIN)
    sim.wait_for(on_frame, 40, mark)
