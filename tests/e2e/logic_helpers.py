"""Helpers of the logic-rule tests: a broker client that stays connected while the test drives it, and the device
lines of the switch and the light the rules use."""
import calendar
import json
import subprocess
import time

from broker_helpers import HERE, popen_in_netns
from conftest import mac_id
from test_device_control import light_line

LOGIC_FILE = "/home/qdu/qzkDat/ZbGwLogiclistFile.dat"
SITE_FILE = "/home/qdu/qzkDat/ZbGwSite.dat"
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
SWITCH_MAC, SWITCH_NWK = "00124b0000001111", 0x1111
LIGHT_MAC, LIGHT_NWK = "00124b0000002222", 0x2222

_SESSION = r'''
import sys, json
sys.path.insert(0, %r)
from broker_helpers import PahoApp, json_of
app = PahoApp(%r)
app.subscribe("#")
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    cmd = json.loads(line)
    if "publish" in cmd:
        app.publish(%r + "/req", json.dumps(cmd["publish"]).encode(), qos=1)
        print(json.dumps({"ok": True}), flush=True)
    else:
        suffix, count, match = "/" + cmd["topic"], cmd["count"], cmd["match"].encode()
        ok = lambda t, p: t.endswith(suffix) and match in p
        import time
        deadline = time.monotonic() + cmd["timeout"]
        while app.count(ok) < count and time.monotonic() < deadline:
            app.wait_for(lambda t, p: False, 0.05)
        print(json.dumps([json_of(p) for t, p in list(app.messages) if ok(t, p)]), flush=True)
'''


class AppSession:
    """A paho client in the daemon's namespace, subscribed to everything, that the test asks step by step."""

    def __init__(self, daemon, name):
        code = _SESSION % (HERE, name, mac_id())
        self.proc = popen_in_netns(daemon, ["/usr/bin/python3", "-u", "-c", code], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        assert json.loads(self.proc.stdout.readline()).get("ready"), "client did not subscribe"

    def _ask(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        assert line, "client ended"
        return json.loads(line)

    def request(self, command, data):
        self._ask({"publish": {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2,
                               "Data": data}})

    def messages(self, topic, count=1, timeout=10.0, match=""):
        """Every message of the topic (its tail) whose text holds match, waiting until there are count of them."""
        return self._ask({"topic": topic, "count": count, "timeout": timeout, "match": match})

    def runs(self, count=1, timeout=20.0):
        """The end-of-run events so far, waiting for count of them."""
        return self.messages("Logic/Execute_Respon", count, timeout, match='"Actiontype":255')

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def store_switch_and_light(root):
    root.write(DEVICE_FILE, light_line(SWITCH_MAC, SWITCH_NWK, name="Switch") + light_line(LIGHT_MAC, LIGHT_NWK))


def on_report_turns_light_on(logic_id=0, extra=None):
    """Command 2000: when the switch reports on, turn the light on."""
    data = {"LogicId": logic_id, "IsEnable": 1, "Relationship": 1, "LogicName": "switch drives light",
            "TimeAttribute": {"Repeat": 2},
            "Conditions": [{"Type": 1, "MacAddr": SWITCH_MAC, "Epoint": 1, "Cluster_ID": 6, "AttriButeId": 0,
                            "AttriButeData1": 1, "AttriButeData2": 0, "Range": 1}],
            "Actions": [{"LinkType": 0, "DeviceAddr": LIGHT_MAC, "Epoint": 1,
                         "TaskList": [{"TaskType": 1, "Data1": 1, "Data2": 0}]}]}
    data.update(extra or {})
    return data


def live_logic_lines(root):
    return [l for l in root.read(LOGIC_FILE, "").splitlines() if l and not l.startswith(";")]




ZONE_OFFSET = 8 * 3600  # the daemons of these tests run in zone CST-8: no daylight saving time, no zone files


def start_rules_daemon(start_daemon, clock=None, scale=None):
    env = {"TZ": "CST-8"}
    if clock:
        env["MESHHUBD_CLOCK_START"] = clock
    if scale:
        env["MESHHUBD_TIME_SCALE"] = scale
    d = start_daemon("-o", "1", "-s", "veth0", env=env)
    d.wait_ready()
    return d


def local(text):
    """Seconds since the epoch of a local time of the tests' zone."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S")) - ZONE_OFFSET


def local_text(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds + ZONE_OFFSET))


def on_frame(f):
    """The light's On frame."""
    return f.address == LIGHT_NWK and f.cluster == 0x0006 and f.command == 1


def rule_line(logic_id, name, conditions, actions):
    """A logic's record line as the logic file lays it out: conditions and actions are lists of field texts."""
    head = ["0x04", "0x0000", "0x%04X" % logic_id, "0x0000", "0x0000", "0x01", "0x01", '"%s"' % name, '""', "0x00",
            "0x00", "0x02", "0x0000", "0x00", "0x00000000", "0x0000"] + ["0x00000000"] * 12
    head += ["0x%04x" % len(conditions), "0x%04x" % len(actions)]
    return "        " + " , ".join(head + [f for c in conditions for f in c] + [f for a in actions for f in a])


LIGHT_ON_ACTION = ["0x00", "00:12:4b:00:00:00:22:22", "0x01", "0x0000", "0x01", "0x01", "0x00000001", "0x00000000"]


def time_point_fields(hour, minute, date_type=0):
    return ["0x0001", "0x00", "0x01", "0x00", "0x%02X" % date_type, "0x%02x" % hour, "0x%02x" % minute, "0x00",
            "0x00000000", "0x0000", "0x00", "0x0000", "0x00000000"]
