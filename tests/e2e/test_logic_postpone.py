"""Postponing a time point after its reminder (command 2011): the point passes quietly, a new reminder comes, and the
rule fires at the moved moment. The daemon's clock starts shortly before the reminder."""
import pytest

from device_models import SimLight
from logic_helpers import (LIGHT_NWK, LOGIC_FILE, LIGHT_ON_ACTION, AppSession, local, on_frame, rule_line,
                           start_rules_daemon, store_switch_and_light)

# 07:30 with a 10 s reminder, postponements allowed, 20 s each.
POINT = ["0x0001", "0x00", "0x01", "0x00", "0x00", "0x07", "0x1e", "0x00", "0x00000000", "0x000A", "0x01", "0x0014",
         "0x00000000"]


@pytest.fixture
def home(root):
    store_switch_and_light(root)
    root.write(LOGIC_FILE, rule_line(1, "morning", [POINT], [LIGHT_ON_ACTION]) + "\n")
    return root


def test_a_postponed_time_point_fires_at_the_moved_moment(home, start_daemon, sim):
    sim.models.append(SimLight(LIGHT_NWK))
    daemon = start_rules_daemon(start_daemon, clock="2024-06-21 07:29:25")
    app = AppSession(daemon, "phone")
    reminder = app.messages("Logic/TimingWillArrive", timeout=40)
    assert reminder and reminder[0]["Data"]["TriggerTime"] == local("2024-06-21 07:30:00")
    app.request(2011, {"LogicId": 1, "ConditionId": 1})
    postponed = app.messages("Logic/TimeDelayTrigger_Respon")[0]["Data"]
    assert postponed["Result"] == 0 and postponed["TriggerTime"] == local("2024-06-21 07:30:20")
    second = app.messages("Logic/TimingWillArrive", 2, timeout=30)
    assert len(second) == 2, "a new reminder before the moved moment"
    assert not [f for f in sim.frames() if on_frame(f)], "nothing at 07:30"
    sim.wait_for(on_frame, 20)
    app.close()
