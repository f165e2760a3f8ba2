"""Door locks as a user sees them: lock and unlock with exact frames and the lock's answers and events, the private
protocol's follow-ups with a lock that speaks it, no PIN or key in any log or on "DebugRsp", and a user name linked
to an account that survives a restart."""
import glob
import json
import os
import re
import threading

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until
from coordsim import build_sent
from test_device_control import light_line
from test_zcl import _broker_listening
from zcl_models import SimDoorLock

LOCK_MAC, LOCK_NWK = "00124b00010203bb", 0x2468
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
USER_FILE = "/home/qdu/qzkDat/doorlockUserInfoFile.dat"
TEST_K = 0xA1B2C3D4
PIN, CODE, KEY = "4321", "9876", 0x5EC0E7A9


def lock_lines():
    return (light_line(mac=LOCK_MAC, nwk=LOCK_NWK, endpoint=1, device_id=0x000A, name="Door") +
            light_line(mac=LOCK_MAC, nwk=LOCK_NWK, endpoint=200, device_id=0x000A, name="Door"))


def user_line(user_id, name):
    mac = ":".join(LOCK_MAC[i:i + 2] for i in range(0, 16, 2))
    return ('        0x02 , 0x%04x , "%s" , 0x00 , 0x01 , 0x00 , 0x02 , 0x00 , 0x00000000 , %s , 0x01\n'
            % (user_id, name, mac))


@pytest.fixture
def lock_gateway(start_daemon, root, sim):
    def start():
        d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_LOCK_KEY": "%08X" % TEST_K})
        d.wait_ready()
        if not _broker_listening(d) or dispatcher_is_standin(d):
            pytest.skip("no local broker and command dispatcher yet")
        return d
    root.write(DEVICE_FILE, lock_lines())
    lock = SimDoorLock(LOCK_NWK, TEST_K, pin=PIN, key=KEY)
    sim.models.append(lock)
    return start, lock


CLIENT = r'''
import os, time
app = PahoApp(%(name)r)
app.subscribe("#")
open(%(marker)r, "w").close()
got = []
for text, tail in %(steps)r:
    start = len(app.messages)
    if text:
        app.publish(%(gw)r + "/req", text.encode(), qos=1)
    if tail:
        m = app.wait_for(lambda t, p: t.endswith("/" + tail), 20, start)
        got.append(m[1].decode("utf-8", "replace") if m else None)
deadline = time.monotonic() + 20
while not os.path.exists(%(done)r) and time.monotonic() < deadline:
    time.sleep(0.05)
debug = [p.decode("utf-8", "replace") for t, p in app.messages if t.endswith("/DebugRsp")]
emit({"got": got, "debug": debug})
'''


def run_client(daemon, root, name, steps):
    marker, done = root.file("/tmp/%s_on" % name), root.file("/tmp/%s_done" % name)
    code = CLIENT % {"name": name, "marker": marker, "done": done, "gw": mac_id(),
                     "steps": [(json.dumps(r) if r else "", tail) for r, tail in steps]}
    result = {}
    t = threading.Thread(target=lambda: result.update(out=in_netns(daemon, code, 90)))
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")
    return t, result, done


def lock_req(command, data, endpoint=1):
    return {"DeviceAddr": LOCK_MAC, "Epoint": endpoint, "Cluster_ID": 257, "Command": command, "SendMode": 2,
            "Data": data}


def secrets_in(text):
    # The four-digit codes count only as a whole number: a free-space figure or a hex dump holds any four digits
    # by chance.
    codes = [c for c in (PIN, CODE) if re.search(r"(?<![0-9A-Fa-f])%s(?![0-9A-Fa-f])" % c, text)]
    needles = [PIN.encode().hex().upper(), CODE.encode().hex().upper(),
               KEY.to_bytes(4, "little").hex().upper(), KEY.to_bytes(4, "little").hex()]
    return codes + [n for n in needles if n in text]


def test_lock_and_unlock_with_exact_frames_events_and_no_secret_in_any_log(lock_gateway, sim, root):
    start, lock = lock_gateway
    daemon = start()
    mark = sim.mark()
    t, result, done = run_client(daemon, root, "door", [
        ({"Cluster_ID": 0, "Command": 304, "Data": {}}, None),  # debug mirror on: frames appear on DebugRsp
        (lock_req(1, {"PinCode": PIN}), "DoorLock/DoorLockOperatingEventNotificationCommand"),
        (lock_req(0, {"PinCode": "0000"}), "DoorLock/DoorLockLockUnlockDoorRespondCommand"),
        (lock_req(5, {"UserID": 3, "UserType": 0, "UserStatus": 1, "Code": CODE}), None),
    ])
    unlock = sim.wait_for(lambda f: f.cluster == 0x0101 and f.command == 0x01, timeout=20, since=mark)
    assert unlock.raw == build_sent(0, 0, LOCK_NWK, 1, 2, 1, 0x0101, 0x01, bytes([4]) + PIN.encode())
    setpin = sim.wait_for(lambda f: f.cluster == 0x0101 and f.command == 0x05, timeout=20, since=mark)
    assert setpin.data == bytes([3, 0, 1, 0, 4]) + CODE.encode()
    # The lock's own private frames: a key nobody asked for opens nothing; a volume report of 0 is answered with 170.
    lock.sim = sim
    lock.private_answer(bytes([0x09, 0x61, 0x04, 0x00, 0x05, 0x00]) + KEY.to_bytes(4, "little"))
    lock.private_answer(bytes([0x06, 0x56, 0x04, 0x00, 0x02, 0x00, 0x00]))
    volume = sim.wait_for(lambda f: f.cluster == 0xFC11, timeout=20, since=mark)
    assert volume.address == LOCK_NWK and volume.endpoint == 200 and volume.response == 1 and volume.frame_id != 0
    assert volume.data == bytes([0x3F, 0x12, 0x10, 0xFC, 0x00, 6, 0, 0x05, 0x55, 0x04, 0x01, 0x01, 0xAA])
    assert [op for op, _ in lock.private] == [0x0455], "the unasked key answer sent nothing"
    open(done, "w").close()
    t.join(90)
    out = result.get("out")
    assert out and all(out["got"]), out
    event, refused = [json.loads(x) for x in out["got"]]
    assert event["Data_ID"] == 2757 and event["DeviceAddr"] == LOCK_MAC
    assert (event["Data"]["OperationEventCode"], event["Data"]["UserID"]) == (2, 5)
    assert refused["Data_ID"] == 2750 and refused["Data"] == {"Status": 0}
    assert lock.locked is False
    assert any("MSComm" in d or "FC11" in d.upper() for d in out["debug"]), "the debug mirror was on"
    for d in out["debug"]:
        assert not secrets_in(d), d
    assert daemon.stop() == 0
    for path in glob.glob(root.path + "/**/*", recursive=True):
        if os.path.isfile(path) and (path.endswith(".log") or "ZbGwDebug" in path):
            with open(path, "r", encoding="latin-1") as f:
                found = secrets_in(f.read())
            assert not found, "%s holds %s" % (path, found)
    # The gateway's public RSA modulus is random hex, printed at start: a four-digit PIN turns up in it by chance.
    console = [l for l in daemon.output.splitlines() if "]rsa_n=" not in l]
    assert not [l for l in console if secrets_in(l)], [l for l in console if secrets_in(l)]


def test_user_name_linked_to_an_account_survives_a_restart(lock_gateway, sim, root):
    start, _ = lock_gateway
    root.write(USER_FILE, user_line(5, "") + user_line(6, "Other"))
    daemon = start()
    t, result, done = run_client(daemon, root, "users", [
        ({"DeviceAddr": LOCK_MAC, "Epoint": 1, "Cluster_ID": 0, "Command": 6101,
          "Data": {"UserId": 5, "UserName": "Front door", "Accounts": [{"Account": "anna@home", "Type": 1,
                                                                        "Status": 0}]}},
         "Doorlock/ModifydoorlockUserInfoByMACEPUserIdRsp"),
    ])
    open(done, "w").close()
    t.join(90)
    assert json.loads(result["out"]["got"][0])["Data"] == {"Result": 0}
    assert daemon.stop() == 0

    again = start()
    t, result, done = run_client(again, root, "users2", [
        ({"DeviceAddr": LOCK_MAC, "Epoint": 1, "Cluster_ID": 0, "Command": 6102, "Data": {"UserId": 5}},
         "Doorlock/GetdoorlockUserInfoByMACEPUserIdRsp"),
    ])
    open(done, "w").close()
    t.join(90)
    text = result["out"]["got"][0]
    # Keys repeat once per stored user in one object: the matching user's fields follow its "Result": 0.
    assert '"Result":\t0' in text or '"Result": 0' in text
    assert '"Front door"' in text and '"anna@home"' in text
    assert '"Other"' not in text
