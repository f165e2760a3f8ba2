"""A stored sunset rule fires at the site's sunset: 120 E, 30 N on 2024-06-21 sets at 19:04 (zone +8). The moment
is computed here a second time, from the published formulas, to the second."""
import math

import pytest

from device_models import SimLight
from logic_helpers import (LIGHT_NWK, LOGIC_FILE, LIGHT_ON_ACTION, SITE_FILE, AppSession, local, local_text, on_frame,
                           rule_line, start_rules_daemon, store_switch_and_light, time_point_fields)

RAD = 206264.80624709636


def sunset_seconds(y, m, d, lon, lat):
    """Seconds after local midnight of the site's zone at which the sun sets (the iteration of the sun times)."""
    def norm(x):
        x = math.fmod(x, 2 * math.pi)
        return x - 2 * math.pi if x > math.pi else x + 2 * math.pi if x <= -math.pi else x

    yy, mm = (y - 1, m + 12) if m <= 2 else (y, m)
    date = math.floor(365.25 * (yy + 4716)) + math.floor(30.60001 * (mm + 1)) - 13 + d - 1524.5 - 2451544.5
    tz = int((lon if lon > 0 else lon + 360) / 15 + 0.5) / 24
    lo, la = -lon * math.pi / 180, lat * math.pi / 180
    noon = 0.0
    for _ in range(10):
        date -= tz
        t = date / 36525
        t2 = t + (32 * (t + 1.8) ** 2 - 20) / 86400 / 36525
        L = (48950621.66 + 6283319653.318 * t2 + 53 * t2 * t2 - 994 + 334166 * math.cos(4.669257 + 628.307585 * t2)
             + 3489 * math.cos(4.6261 + 1256.61517 * t2) + 2060.6 * math.cos(2.67823 + 628.307585 * t2) * t2) / 1e7
        e = (84381.406 - 46.836769 * t) / RAD
        alpha = math.atan2(math.cos(e) * math.sin(L), math.cos(L))
        delta = math.asin(math.sin(e) * math.sin(L))
        c0 = (math.sin(-3000 / RAD) - math.sin(la) * math.sin(delta)) / (math.cos(la) * math.cos(delta))
        S = (date * 1.00273781191135 + 0.779057273264) * 2 * math.pi + (0.014506 + 4612.15739966 * t
                                                                          + 1.39667721 * t * t) / RAD - lo - alpha
        noon = date - norm(S) / (2 * math.pi) + tz
        date = date - norm(S + math.acos(c0)) / (2 * math.pi) + tz
    sunset = 2 * noon - date
    f = (sunset + 0.5 - int(sunset + 0.5)) * 24
    h = int(f)
    f = (f - h) * 60
    mi = int(f)
    return h * 3600 + mi * 60 + int((f - mi) * 60)


@pytest.fixture
def home(root):
    store_switch_and_light(root)
    root.write(SITE_FILE, "12000\r\n3000\r\n")
    root.write(LOGIC_FILE, rule_line(1, "evening", [time_point_fields(0, 0, date_type=2)], [LIGHT_ON_ACTION]) + "\n")
    return root


def test_sunset_rule_fires_at_the_sites_sunset(home, start_daemon, sim):
    sunset = local("2024-06-21 00:00:00") + sunset_seconds(2024, 6, 21, 120, 30)
    assert local_text(sunset).startswith("2024-06-21 19:04:")
    sim.models.append(SimLight(LIGHT_NWK))
    daemon = start_rules_daemon(start_daemon, clock=local_text(sunset - 25))
    app = AppSession(daemon, "phone")
    reminders = app.messages("Logic/TimingWillArrive", timeout=45)
    assert reminders, "no reminder of the sunset (a start slower than the margin arms tomorrow's)"
    moment = reminders[0]["Data"]["TriggerTime"]
    assert abs(moment - sunset) <= 1, "sunset at %s, expected %s" % (local_text(moment), local_text(sunset))
    frame = sim.wait_for(on_frame, 5)
    assert frame.response == 1
    app.close()
