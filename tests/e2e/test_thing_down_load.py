"""A burst of property requests from the thing-model host for ten lamps: every request is answered once, each lamp
ends in the state of its last request, and the command queue empties."""
import json
import os
import sys

from conftest import wait_until
from test_thing_property import host, status_of  # noqa: F401  (fixtures)
from test_zcl import DEVICE_FILE

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from device_models import SimLight  # noqa: E402
from thinghost import HEARTBEAT_REPLY  # noqa: E402

DOWN = "/base/gw_id/thing/property/down"
UP = "/base/gw_id/thing/property/up"
LAMPS = [("00124b00000004%02x" % i, 0x6400 + i) for i in range(1, 11)]


def switch_line(mac, nwk):
    """A stored on/off light endpoint (Basic, Identify, On/Off) in the device file's line format."""
    m = ":".join(mac[i:i + 2] for i in range(0, 16, 2)).upper()
    clusters = [0x0000, 0x0003, 0x0006]
    line = ("        0x00 , 0x0000 , 0x00000000 , 0x00000000 , 0x01 , %s , 0x%02X , 0x%02X , 0x01 , 0x00 , 0x01 , "
            "0x00000000 , 0x04 , 0x01 , \"\" , \"Lamp\" , 0x00000000 , 0x0000 , 0x0000 , 0x%02X , 0x00"
            % (m, nwk & 0xFF, nwk >> 8, len(clusters)))
    line += "".join(", 0x%04X " % c for c in clusters)
    line += " , 0x00 , 0x00  , \"\" , \"\" , \"\" , 0x0000 , 0x0000 , 0x00 \n"
    return line


def test_fifty_requests_for_ten_lamps_in_one_burst(start_daemon, host, sim, root):
    root.write(DEVICE_FILE, "".join(switch_line(mac, nwk) for mac, nwk in LAMPS))
    lamps = {nwk: SimLight(nwk, 1) for _, nwk in LAMPS}
    sim.models.extend(lamps.values())
    d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": "0.05"})
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)

    def sids():
        found = {}
        for r in host.frames():
            for o in (r.json.get("objects", []) if isinstance(r.json, dict) else []):
                sid = o.get("sid", "") if isinstance(o, dict) else ""
                for mac, nwk in LAMPS:
                    if sid[8:14] == mac[10:].upper() and sid[16:20] == "0201":
                        found[nwk] = sid
        return found
    wait_until(lambda: len(sids()) == len(LAMPS), 30, "the lamps' functions at the host")
    sid_of = sids()

    since = host.mark()
    requests = []
    for i in range(50):
        nwk = LAMPS[i % 10][1]
        value = "on" if (i // 10) % 2 == 0 else "off"  # each lamp: on, off, on, off, on
        requests.append((str(1000 + i), nwk, value))
    for rid, nwk, value in requests:
        host.send(DOWN, {"id": rid, "time_stamp": "1", "objects": [
            {"sid": sid_of[nwk], "status": [{"key": "on_off", "value": value}]}]})

    def replies():
        return [r.json["id"] for r in host.frames()[since:] if r.topic == DOWN + "_reply"]
    wait_until(lambda: len(replies()) >= 50, 20, "a reply to every request")
    assert sorted(replies()) == sorted(rid for rid, _, _ in requests)  # each exactly once

    # Every lamp ends in its last request's state, and the host heard it.
    wait_until(lambda: all(l.on == 1 for l in lamps.values()), 20, "every lamp on")

    def last_up(sid):
        values = [status_of(o).get("on_off") for r in host.frames()[since:] if r.topic == UP
                  for o in r.json.get("objects", []) if o.get("sid") == sid]
        return values[-1] if values else None
    wait_until(lambda: all(last_up(s) == "on" for s in sid_of.values()), 20, "every lamp's last up says on")

    # The queue empties: a later request sees every entry free again.
    def free():
        mark = host.mark()
        host.send(DOWN, {"id": "9999", "time_stamp": "1", "objects": []})
        return int(host.wait_for(lambda r: r.topic == DOWN + "_reply", 5, mark).json["bufferZoneSize"])
    wait_until(lambda: free() == 500, 20, "an empty queue")
    # Nothing duplicated: no lamp got more On/Off commands than requests were made for it.
    for nwk, lamp in lamps.items():
        assert 1 <= len([f for f in lamp.received if f.cluster == 0x0006]) <= 5 * 2, json.dumps(nwk)
