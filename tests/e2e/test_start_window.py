"""Requests a phone sends the moment the broker accepts it, while the start has not yet loaded the tables only a
master keeps (logics, scenes, alarm users): each is answered as after a full start, and a stop then still ends the
daemon cleanly."""
import json
import subprocess
import time

from broker_helpers import HERE, popen_in_netns
from conftest import mac_id
from device_models import SimLight
from logic_helpers import LIGHT_MAC, LIGHT_NWK, local, store_switch_and_light

CLOCK_START = "2024-06-21 07:29:38"  # the process starts here, the broker about 11 s later
POINT_AFTER_START = local("2024-06-21 07:30:00") - local(CLOCK_START)
TOKEN = "early-phone"

# Connects the moment the broker accepts, sends the requests it is given at once, then keeps every message with
# the time it came and answers the test's questions about them, or publishes one request more.
EARLY_CLIENT = r'''
import sys, json, time
sys.path.insert(0, %r)
from broker_helpers import PahoApp, json_of
requests = json.loads(sys.stdin.readline())
deadline = time.monotonic() + 60
while True:
    try:
        app = PahoApp("early-phone")
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.005)
stamps = []
def keep(client, userdata, msg):
    with app.cond:
        stamps.append(time.time())
        app.messages.append((msg.topic, msg.payload))
        app.cond.notify_all()
app.client.on_message = keep
app.subscribe("#")
for body in requests:
    app.client.publish(%r + "/req", json.dumps(body).encode(), qos=1)
print("{}", flush=True)
for line in sys.stdin:
    cmd = json.loads(line)
    if "publish" in cmd:
        app.publish(%r + "/req", json.dumps(cmd["publish"]).encode(), qos=1)
        print("{}", flush=True)
        continue
    suffix, match, until = "/" + cmd["topic"], cmd["match"].encode(), time.monotonic() + cmd["timeout"]
    ok = lambda t, p: t.endswith(suffix) and match in p
    with app.cond:
        while sum(1 for t, p in app.messages if ok(t, p)) < cmd["count"] and time.monotonic() < until:
            app.cond.wait(0.05)
        got = [[s, json_of(p)] for s, (t, p) in zip(stamps, app.messages) if ok(t, p)]
    print(json.dumps(got), flush=True)
'''


def request(command, data):
    return {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2, "Data": data}


ON = [{"TaskType": 1, "Data1": 1, "Data2": 0}]
MORNING = request(2000, {"LogicId": 0, "IsEnable": 1, "Relationship": 0, "LogicName": "morning",
                         "TimeAttribute": {"Repeat": 2},
                         "Conditions": [{"Type": 0, "StartHour": 7, "StartMin": 30, "RemindTime": 5}],
                         "Actions": [{"LinkType": 0, "DeviceAddr": LIGHT_MAC, "Epoint": 1, "TaskList": ON}]})
# A scene whose run (a pause of 3 s) outlasts the rest of the start.
EVENING = [request(800, {"ScenesName": "Evening"}),
           request(820, {"Type": 2, "MemberNumber": 1, "ScenesId": 1, "DelayTime": 3}),
           request(808, {"ScenesId": 1, "DelayTime": 0})]
ADMIN_LOGIN = request(4001, {"Password": "qutep", "LoginToken": TOKEN})


class EarlyPhone:
    def __init__(self, daemon, requests):
        daemon.wait_for_line("welcome")  # the daemon's namespace exists
        self.proc = popen_in_netns(daemon, ["/usr/bin/python3", "-u", "-c",
                                            EARLY_CLIENT % (HERE, mac_id(), mac_id())],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._ask(requests)

    def _ask(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        assert line, "the early phone ended"
        return json.loads(line)

    def publish(self, body):
        self._ask({"publish": body})

    def messages(self, topic, count=1, timeout=10.0, match=""):
        """(time received, message) of every message of the topic holding match, waiting for count of them."""
        return self._ask({"topic": topic, "count": count, "timeout": timeout, "match": match})

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def test_a_logic_a_scene_run_and_a_login_of_the_first_second_behave_as_after_a_full_start(start_daemon, root, sim):
    store_switch_and_light(root)
    sim.models.append(SimLight(LIGHT_NWK))
    started = time.time()
    # Time scale 1: the second between the broker's start and the tables' load lasts a second.
    daemon = start_daemon("-o", "1", "-s", "veth0",
                          env={"TZ": "CST-8", "MESHHUBD_CLOCK_START": CLOCK_START, "MESHHUBD_TIME_SCALE": "1"})
    phone = EarlyPhone(daemon, [MORNING] + EVENING + [ADMIN_LOGIN])
    daemon.wait_ready(60)

    wrong = []  # every behaviour is checked: one fault does not hide another
    login = [m for _, m in phone.messages("Security/AdminLogin_Respon")]
    if login != [{"Data_ID": 4001, "Data": {"Result": 0, "Remark": "AdminLoginSuccess"}}]:
        wrong.append("the default administrator's login: %r" % login)

    opened = [m["Data"]["Result"] for _, m in phone.messages("Scene/Open_Respon")]
    executed = [m["Data"]["IsOpen"] for _, m in phone.messages("Scene/Exec_Respon", timeout=15)]
    phone.publish(request(805, {}))
    listed = [(s["ScenesId"], s["IsOpen"]) for s in phone.messages("Scene/GetInfo_Respon")[0][1]["Data"]["ScenesList"]]
    if opened != [1] or executed != [1] or listed != [(1, 1)]:
        wrong.append("the scene run: opened %r, executed %r, listed afterwards %r" % (opened, executed, listed))

    added = [m["Data"]["LogicId"] for _, m in phone.messages("Logic/AddLogic_Respon")]
    point = started + POINT_AFTER_START  # the daemon's clock starts a little after this process's
    runs = [t for t, _ in phone.messages("Logic/Execute_Respon", count=2, match='"Actiontype":255',
                                         timeout=max(1.0, point + 4 - time.time()))]
    if added != [1] or len(runs) != 1 or runs[0] < point - 0.5:
        wrong.append("the logic: added %r, its time point ran at %r s from its moment"
                     % (added, [round(t - point, 1) for t in runs]))
    phone.close()
    assert not wrong, "\n".join(wrong)


def test_sigterm_while_a_request_waits_for_the_tables_stops_cleanly(start_daemon, root):
    daemon = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_TIME_SCALE": "1"})
    phone = EarlyPhone(daemon, [ADMIN_LOGIN])
    daemon.wait_for_line("waits for the start's tables")
    assert daemon.stop() == 0
    assert phone.messages("Security/AdminLogin_Respon", timeout=0) == [], "a stop drops what waits"
    phone.close()
