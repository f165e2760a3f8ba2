"""The join window as a client sees it: command 94 opens and closes it, the coordinator frames arrive byte-exact,
the countdown re-opens the window after a coordinator restart and closes it in the end."""
import json
import os
import threading

from broker_helpers import in_netns
from conftest import mac_id, wait_until

import sys
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import build_sent  # noqa: E402


def permit_frame(seconds):
    return build_sent(0, 0, 0x0000, 0, 2, 1, 0xFC00, 0x00, bytes([seconds]))


def is_permit(f):
    return f.cluster == 0xFC00 and f.command == 0x00 and f.address == 0 and f.addr_mode == 2


def test_client_opens_the_window_and_the_countdown_closes_it(daemon, sim, root):
    marker = root.file("/tmp/permit_sent")
    result = {}
    start = sim.mark()

    def client():
        result["out"] = in_netns(daemon, r'''
app = PahoApp("join")
app.subscribe("#")
app.publish(%r + "/req", json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": 94,
                                     "SendMode": 2, "Data": {"Time": 300}}).encode(), qos=1)
open(%r, "w").close()
rsp = app.wait_for(lambda t, p: t.endswith("/Device/SearchNewDevice"), 15)
note = app.wait_for(lambda t, p: t.endswith("/ZBCoord/PermitDeviceJoinRsp"), 30)
emit({"rsp": json_of(rsp[1]) if rsp else None, "note": json_of(note[1]) if note else None})
''' % (mac_id(), marker))

    t = threading.Thread(target=client)
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "request not sent")
    first = sim.wait_for(is_permit, timeout=10, since=start)
    second = sim.wait_for(is_permit, timeout=10, since=sim.frames().index(first) + 1)
    # 300 s keeps its low byte: a window of 44 s.
    assert first.raw == second.raw == permit_frame(44)
    # Their 2 ms spacing is the serial writer's, timed under a fake clock in its unit test: arrival times here
    # carry the simulator's own read delays (two frames can even come in one read).
    # A coordinator restart during the window: the task re-opens it for the remaining seconds and says so.
    mark = sim.mark()
    sim.inject_coord(0x4B)
    reopen = sim.wait_for(lambda f: is_permit(f) and f.data[0] not in (0, 44), timeout=20, since=mark)
    assert reopen.crc_ok and reopen.length_ok
    t.join(60)
    out = result.get("out")
    assert out and out["rsp"] and out["note"], out
    assert out["rsp"] == {"Data_ID": 94, "Data": {"time": 44}}
    assert out["note"] == {"Device_PermitDeviceJoinThread time": reopen.data[0]}
    # The window runs out (the time scale shortens its seconds): two close frames.
    mark = sim.frames().index(reopen) + 1
    close = sim.wait_for(lambda f: is_permit(f) and f.data == b"\x00", timeout=30, since=mark)
    assert close.raw == permit_frame(0)
    sim.wait_for(lambda f: is_permit(f) and f.data == b"\x00", timeout=5, since=sim.frames().index(close) + 1)


def test_status_and_joining_mode(daemon, sim, root):
    out = in_netns(daemon, r'''
app = PahoApp("join")
app.subscribe("#")
def req(cmd, data):
    app.publish(%r + "/req", json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": cmd,
                                         "SendMode": 2, "Data": data}).encode(), qos=1)
req(94, {"Time": 0})
req(171, {})
st = app.wait_for(lambda t, p: t.endswith("/Device/SearchNewDeviceStatusRsp"), 15)
req(180, {"mode": "1"})
mode = app.wait_for(lambda t, p: t.endswith("/SetJoiningMode_Respon"), 15)
emit({"st": json_of(st[1]) if st else None, "mode": mode[1].decode() if mode else None})
''' % mac_id())
    assert out["st"] == {"Data_ID": 171, "Data": {"DevicePermitJoinStatus": 0}}
    assert out["mode"] == '{"Data_ID":180,"Data":{"Result":0,"mode":"1"}}'
