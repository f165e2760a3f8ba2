"""The thing-model host sets device properties: "/down" is acknowledged at once, the command goes out as the
device's ZCL frame, the device's answer and report complete it with a property up; a silent device is resent to
and timed out; each kind's keys become their exact frames."""
import os
import sys
import time

import pytest

from conftest import wait_until
from test_thing_property import bridge, host, join, start_bridge, status_of  # noqa: F401  (fixtures)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import Endpoint, build_sent  # noqa: E402
from device_models import SimCovering, SimLight  # noqa: E402
from thing_devices import text  # noqa: E402

DOWN = "/base/gw_id/thing/property/down"
UP = "/base/gw_id/thing/property/up"
BOOLEAN, UINT8, BITMAP16, ENUM8 = 0x10, 0x20, 0x19, 0x30

SWITCH_MAC, SWITCH_NWK = "00124b0000000301", 0x6301
COLOUR_MAC, COLOUR_NWK = "00124b0000000302", 0x6302
CURTAIN_MAC, CURTAIN_NWK = "00124b0000000303", 0x6303
HEAT_MAC, HEAT_NWK = "00124b0000000304", 0x6304


def down(host, sid, *pairs):
    """Sends one "/down" for the sid; the reply the host got at once."""
    since = host.mark()
    host.send(DOWN, {"id": "41", "time_stamp": "1", "objects": [
        {"sid": sid, "status": [{"key": k, "value": v} for k, v in pairs]}]})
    return host.wait_for(lambda r: r.topic == DOWN + "_reply", 5, since).json


def commands_to(sim, nwk, since):
    return [f for f in sim.frames()[since:] if f.address == nwk and f.crc_ok and f.specific == 1]


def exact(f, nwk, cluster, command, data=b""):
    """The frame's bytes equal the simulator's own encoding of that command."""
    return f.raw == build_sent(f.frame_id, f.response, nwk, 1, 2, 1, cluster, command, data)


def ups(host, sid, since, timeout):
    return [o for r in host.frames()[since:] if r.topic == UP and (r.json.get("tag") == "timeout") == timeout
            for o in r.json.get("objects", []) if o.get("sid") == sid]


def test_a_lamp_is_switched_confirmed_and_timed_out_when_silent(bridge, host, sim):
    switch, _ = join(sim, host, SWITCH_MAC, SWITCH_NWK, Endpoint(0x0100, 0x0104, [0x0000, 0x0003, 0x0006]),
                     {(0x0006, 0x0000): (BOOLEAN, b"\x00"), (0x0000, 0x0005): text("SW-1")})
    sid = switch["sid"]
    assert sid[16:20] == "0201"
    lamp = SimLight(SWITCH_NWK, 1)
    sim.models.append(lamp)

    mark, since = sim.mark(), host.mark()
    reply = down(host, sid, ("on_off", "on"))
    assert reply["code"] == "200" and reply["id"] == "41" and int(reply["bufferZoneSize"]) > 0
    on = sim.wait_for(lambda f: f.address == SWITCH_NWK and f.cluster == 0x0006 and f.command == 0x01, 10, mark)
    assert exact(on, SWITCH_NWK, 0x0006, 0x01) and on.response == 1
    # The answer and the report complete the request: one property up, no time-out.
    wait_until(lambda: any(status_of(o).get("on_off") == "on" for o in ups(host, sid, since, False)), 10, "success up")

    # The lamp goes silent: the command is resent at 45 ticks and the request ends with the time-out up.
    sim.models.remove(lamp)
    mark, since = sim.mark(), host.mark()
    down(host, sid, ("on_off", "off"))
    wait_until(lambda: ups(host, sid, since, True), 10, "time-out up")
    offs = [f for f in commands_to(sim, SWITCH_NWK, mark) if f.cluster == 0x0006 and f.command == 0x00]
    assert len(offs) == 2 and all(exact(f, SWITCH_NWK, 0x0006, 0x00) for f in offs)
    gap = offs[1].time - offs[0].time
    assert 0.3 < gap < 2.0, gap
    assert not ups(host, sid, since, False)


@pytest.fixture
def idle_bridge(start_daemon, host, root):
    """The bridge with link checks 300 ms apart: between them its idle timer sleeps, as a new request finds it."""
    return start_bridge(start_daemon, host, root, time_scale="0.3")


def test_a_request_times_out_80_ticks_after_it_went_out_whenever_it_came(idle_bridge, host, sim):
    switch, _ = join(sim, host, SWITCH_MAC, SWITCH_NWK, Endpoint(0x0100, 0x0104, [0x0000, 0x0003, 0x0006]),
                     {(0x0006, 0x0000): (BOOLEAN, b"\x00"), (0x0000, 0x0005): text("SW-1")})
    sid = switch["sid"]
    # No lamp answers, so each request ends with its time-out up, 80 ticks of 10 ms after it went in flight, which
    # was after the host sent it. The pauses put the requests at different points of the timer's idle sleep.
    waited = []
    for pause in (0.05, 0.12, 0.19, 0.26):
        time.sleep(pause)  # the host's own pacing, not a wait for the gateway
        since, sent = host.mark(), time.monotonic()
        down(host, sid, ("on_off", "on"))
        up = host.wait_for(lambda r: r.topic == UP and r.json.get("tag") == "timeout"
                           and any(o.get("sid") == sid for o in r.json.get("objects", [])), 10, since)
        waited.append(round(up.at - sent, 3))
    assert min(waited) >= 0.8, waited


def test_each_kind_sends_its_exact_frames(bridge, host, sim):
    colour, _ = join(sim, host, COLOUR_MAC, COLOUR_NWK,
                     Endpoint(0x0102, 0x0104, [0x0000, 0x0003, 0x0006, 0x0008, 0x0300]),
                     {(0x0006, 0x0000): (BOOLEAN, b"\x01"), (0x0008, 0x0000): (UINT8, b"\x80"),
                      (0x0300, 0x400A): (BITMAP16, b"\x1f\x00"), (0x0000, 0x0005): text("RGB-1")})
    sim.models.append(SimLight(COLOUR_NWK, 1))
    rgb = colour["sid"]
    assert rgb[16:20] == "0204"
    cct = rgb[:16] + "0203" + rgb[20:]

    def sent(sid, pairs, cluster, command, data, nwk=COLOUR_NWK, specific=1):
        mark = sim.mark()
        assert down(host, sid, *pairs)["code"] == "200"
        f = sim.wait_for(lambda f: f.address == nwk and f.cluster == cluster and f.command == command
                         and f.specific == specific and f.data[:2] == data[:2], 10, mark)
        assert f.raw == build_sent(f.frame_id, f.response, nwk, 1, 2, specific, cluster, command, data), f.summary()

    # Brightness 50 %: Move to Level with On/Off, level 128, the fade time unchanged.
    sent(rgb, [("brightness", "50"), ("fade_time", "3")], 0x0008, 0x04, bytes([128, 3, 0]))
    # 2700 K is sent as 2600 K: 385 mireds.
    sent(cct, [("cct", "2700")], 0x0300, 0x0A, (385).to_bytes(2, "little") + b"\x00\x00")
    # Pure green: hue 84 of 254, full saturation.
    sent(rgb, [("rgb", "0,255,0")], 0x0300, 0x06, bytes([84, 254, 0, 0]))

    curtain, _ = join(sim, host, CURTAIN_MAC, CURTAIN_NWK, Endpoint(0x0202, 0x0104, [0x0000, 0x0003, 0x0102]),
                      {(0x0000, 0x0005): text("CUR-1")})
    sim.models.append(SimCovering(CURTAIN_NWK, 1))
    sent(curtain["sid"], [("percent", "30")], 0x0102, 0x05, bytes([30]), nwk=CURTAIN_NWK)

    heat, _ = join(sim, host, HEAT_MAC, HEAT_NWK, Endpoint(0x0301, 0x0104, [0x0000, 0x0003, 0x0201]),
                   {(0x0000, 0x0005): text("HEAT-1")})
    assert heat["sid"][16:20] == "0801"
    # Heating mode first, then its set point 21.5 degrees as hundredths (Write Attributes).
    sent(heat["sid"], [("mode_work", "heat"), ("set_temp", "21.5")], 0x0201, 0x02,
         b"\x12\x00\x29" + (2150).to_bytes(2, "little"), nwk=HEAT_NWK, specific=0)
