"""Local "cmd" requests by sid, as a panel sends them to the broker: a read becomes Read Attributes of the kind's
attribute, a write becomes the rule file's command to the lamp and is acknowledged, a connect is answered."""
from broker_helpers import in_netns
from conftest import mac_id
from test_device_control import DEVICE_FILE, MAC, NWK, light_line

SID = "00004b0001020304" "0201" "0001" "0000"


def board_files(root):
    root.write("/home/qdu/sid/ZBtoSid", '["%s 01 00 0006 00000000","%s"]\n' % (MAC, SID))
    root.write("/home/qdu/sid/OidType", '["switch","0201","0x0000"]\n')
    root.write("/etc/sid/write/0x0201", '["0","","on_off","string","","on","on","1"]\n'
                                        '["0","","on_off","string","","off","off","0"]\n')


def ask(daemon, request, tails):
    return in_netns(daemon, r'''
app = PahoApp("panel")
app.subscribe("#")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
got = {}
for tail in %r:
    m = app.wait_for(lambda t, p: t.endswith("/" + tail), 15)
    got[tail] = json_of(m[1])
emit(got)
''' % (mac_id(), request, tails))


def test_sid_read_write_and_connect(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line())
    board_files(root)
    daemon = start_daemon("-o", "1", "-s", "veth0")
    daemon.wait_ready()

    since = sim.mark()
    got = ask(daemon, {"cmd": "connect", "name": "panel-1"}, ["wistal/test/connect_ack"])
    assert got["wistal/test/connect_ack"] == {"cmd": "connect_ack", "name": "panel-1", "result": 0}
    got = ask(daemon, {"cmd": "write", "device": {"sid": SID, "attrs": [{"name": "on_off", "data_type": "string",
                                                                         "value": "on"}]}},
              ["wistal/test/write", "wistal/test/write_ack"])
    assert got["wistal/test/write"] == {"DeviceAddr": MAC, "Epoint": 1, "Cluster_ID": 6, "Command": 1, "SendMode": 2}
    assert got["wistal/test/write_ack"] == {"cmd": "write_ack", "sid": SID, "result": 0}
    on = sim.wait_for(lambda f: f.cluster == 0x0006 and f.address == NWK and f.specific == 1, 10, since)
    assert on.command == 0x01

    since = sim.mark()
    in_netns(daemon, r'''
app = PahoApp("panel")
app.publish(%r + "/req", json.dumps(%r).encode(), qos=1)
emit(True)
''' % (mac_id(), {"cmd": "read", "device": {"sid": [SID]}}))
    # Read Attributes of the kind's one attribute (the start's own reads ask for several).
    sim.wait_for(lambda f: f.cluster == 0x0006 and f.address == NWK and f.specific == 0 and f.command == 0x00
                 and f.data.endswith(b"\x00\x00") and len(f.data) <= 3, 10, since)
