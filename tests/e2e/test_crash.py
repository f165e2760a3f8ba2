"""Power-cut safety seen from outside: the daemon is killed (SIGKILL) at random moments while a client pipelines
endpoint, device and gateway renames, serial-number changes, logic rules replaced and edited, group renames and
door-lock user names, and the devices send group answers that rewrite the same endpoint and group lines. After every
kill each record line parses (but a last one the kill cut short), every acknowledged value is on disk, no value goes
back to an older one, no identity or name file is empty, and after the next start every record has exactly one live
line.

The short form stops at a time budget; MESHHUBD_CRASH_KILLS=<n> runs n kills whatever they take (the long form)."""
import os
import random
import re
import threading
import time

from broker_helpers import in_netns
from conftest import mac_id, wait_until
from device_helpers import store_devices
from test_zcl import DEVICE_FILE

# Few endpoints: the start reads each one's attributes at the protocol's pace, and every round starts once.
DEVICES = [("00124b00c0de0001", 0x1101, [1, 2])]
ENDPOINTS = [(mac, ep) for mac, _, eps in DEVICES for ep in eps]
NWK = {mac: nwk for mac, nwk, _ in DEVICES}
ID_FILE = "/home/vtr/qzkDat/ZbGwId.dat"
NAME_FILE = "/home/qdu/qzkDat/ZbGwName"
LOGIC_FILE = "/home/qdu/qzkDat/ZbGwLogiclistFile.dat"
GROUP_FILE = "/home/qdu/qzkDat/ZbGwGrouplistFile.dat"
USER_FILE = "/home/qdu/qzkDat/doorlockUserInfoFile.dat"
LOGICS = [1, 2, 3]
# Groups the endpoints join and leave; each keeps a member of its own, so it never empties.
GROUPS = [10, 11, 12]
KEEPER = "00:12:4B:00:FF:FF:00:01"
# Users of a lock: the first endpoint serves as one.
LOCK_MAC, LOCK_EP = ENDPOINTS[0]
USERS = [1, 2, 3]
ROUNDS = 30
# Each round starts the daemon once: on a loaded machine the rounds stop at this budget (but not below the minimum),
# so the file stays well under a minute.
BUDGET_SECONDS = 35
MIN_ROUNDS = 10
CLUSTER_GROUPS = 0x0004
KINDS = 8

# The client: pipelines changes, each value carrying its sequence number, and reports which were acknowledged and
# in which order it sent the door-lock renames (their answers carry no name).
CLIENT = r'''
import os
import time
import threading
app = PahoApp("crash")
app.subscribe("#")
gone = threading.Event()
app.client.on_disconnect = lambda *a: gone.set()
gw = %(gw)r
endpoints = %(endpoints)r
logics, groups, users = %(logics)r, %(groups)r, %(users)r
lock_mac, lock_ep = %(lock)r
seq = %(first)d
sent = 0
user_renames = []
open(%(marker)r, "w").close()
deadline = time.monotonic() + 20
try:
    while time.monotonic() < deadline and not gone.is_set():
        # A few requests in flight at a time, so the kill falls anywhere inside their handling.
        while sent - len(app.messages) < 8:
            seq += 1
            mac, ep = endpoints[seq %% len(endpoints)]
            kind = seq %% %(kinds)d
            if kind == 0:
                r = {"DeviceAddr": mac, "Epoint": ep, "Cluster_ID": 0, "Command": 96, "Data": {"DeviceName": "e%%d" %% seq}}
            elif kind == 1:
                r = {"DeviceAddr": mac, "Epoint": ep, "Cluster_ID": 0, "Command": 100, "Data": {"MacName": "m%%d" %% seq}}
            elif kind == 2:
                r = {"Cluster_ID": 0, "Command": 91, "Data": {"GwName": "g%%d" %% seq}}
            elif kind == 3:
                r = {"Cluster_ID": 0, "Command": 86, "Data": {"GwSN": "s%%d" %% seq}}
            elif kind == 4:
                # A rule replaced under its id.
                r = {"Cluster_ID": 0, "Command": 2000, "Data": {"LogicId": logics[seq %% len(logics)], "IsEnable": 1,
                     "Relationship": 1, "LogicName": "l%%d" %% seq, "Conditions": []}}
            elif kind == 5:
                r = {"Cluster_ID": 0, "Command": 2001, "Data": {"LogicId": logics[seq %% len(logics)],
                     "LogicName": "l%%d" %% seq}}
            elif kind == 6:
                r = {"DeviceAddr": groups[seq %% len(groups)], "Cluster_ID": 0, "Command": 203,
                     "Data": {"GroupName": "r%%d" %% seq}}
            else:
                user = users[seq %% len(users)]
                r = {"DeviceAddr": lock_mac, "Epoint": lock_ep, "Cluster_ID": 0, "Command": 6101,
                     "Data": {"UserId": user, "UserName": "u%%d" %% seq, "Accounts": []}}
                user_renames.append([user, seq])
            app.client.publish(gw + "/req", json.dumps(r).encode(), qos=0)
            sent += 1
        gone.wait(0.005)
except Exception:
    pass
emit({"seq": seq, "users": user_renames,
      "acks": [[t.split("/", 1)[1], p.decode("utf-8", "replace")] for t, p in list(app.messages)]})
os._exit(0)  # no reconnect attempts of the client's loop thread
'''


def split_fields(line):
    """The comma-separated fields of a record line (quoted texts hold no quote), state character dropped."""
    fields, cur, quoted = [], "", False
    for c in line[1:]:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            fields.append(cur.strip())
            cur = ""
        else:
            cur += c
    fields.append(cur.strip())
    return fields


def parse_device_line(line):
    """(mac, endpoint, mac name, endpoint name) of a whole device line; fails when it is not one."""
    assert line.endswith("\n"), "a torn line: %r" % line
    f = split_fields(line.rstrip("\n"))
    assert re.fullmatch(r"([0-9A-F]{2}:){7}[0-9A-F]{2}", f[5]), line
    n_in, n_out = int(f[19], 16), int(f[20], 16)
    tail = 21 + n_in + n_out
    groups = int(f[tail + 7], 16)
    assert len(f) == tail + 8 + 9 * groups, "field count of %r" % line
    assert all(re.fullmatch(r'"[^"]*"', f[i]) for i in (14, 15, tail + 2, tail + 3, tail + 4)), line
    return f[5].replace(":", "").lower(), int(f[8], 16), f[14].strip('"'), f[15].strip('"')


def quoted(field, line):
    assert re.fullmatch(r'"[^"]*"', field), line
    return field.strip('"')


def parse_logic_line(line):
    """(logic id, name) of a whole logic line."""
    f = split_fields(line.rstrip("\n"))
    assert int(f[0], 16) == 4, "logic line version: %r" % line
    return int(f[2], 16), quoted(f[7], line)


def parse_group_line(line):
    """(group id, name) of a whole group line, its member count matching its members."""
    f = split_fields(line.rstrip("\n"))
    assert len(f) == 4 + 2 * int(f[3], 16), "field count of %r" % line
    return int(f[1], 16), quoted(f[2], line)


def parse_user_line(line):
    """((user id, lock mac, endpoint), name) of a whole door-lock user line."""
    f = split_fields(line.rstrip("\n"))
    assert f[0] == "0x02" and len(f) >= 11, line
    return (int(f[1], 16), f[9].replace(":", "").lower(), int(f[10], 16)), quoted(f[2], line)


def whole_lines(root, path):
    """The file's live lines; a last line a kill cut short (the append of a change not yet acknowledged) is
    left out: the next start keeps the whole line before it."""
    lines = (root.read(path, "") or "").splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines.pop()
    live = []
    for line in lines:
        if line.startswith(";"):
            continue
        assert not line.startswith("?"), "a line the daemon could not read back in %s: %r" % (path, line)
        live.append(line)
    return live


def latest(root, path, parse):
    """key -> value of the file's later live line of each key (the one the next start keeps)."""
    out = {}
    for line in whole_lines(root, path):
        key, value = parse(line)
        out[key] = value
    return out


def seq_of(text):
    m = re.fullmatch(r"[a-z](\d+)", text or "")
    return int(m.group(1)) if m else -1


def acknowledged(out, counts):
    """The highest acknowledged sequence number per value; counts gains the acknowledged changes per kind."""
    best = {}

    def note(key, value):
        best[key] = max(best.get(key, -1), seq_of(value) if isinstance(value, str) else value)
        counts[key[0]] = counts.get(key[0], 0) + 1

    user_renames = list(out["users"])
    for topic, text in out["acks"]:
        obj = json_object(text)
        if obj is None:
            continue
        data = obj.get("Data") or {}
        if topic == "DeviceRenameRespon":
            note(("ep", obj.get("DeviceAddr"), obj.get("Epoint")), data.get("DeviceName"))
        elif topic == "MacRename_Respon":
            note(("mac", obj.get("DeviceAddr")), data.get("MacName"))
        elif topic == "GwReName_Respon":
            note(("gwname",), data.get("GwName"))
        elif topic == "GwSetGwSN_Respon":
            note(("sn",), data.get("GwSN"))
        elif topic in ("Logic/AddLogic_Respon", "Logic/ReviseAttribute_Respon"):
            if data.get("Result", 0) == 0 and data.get("LogicId") is not None:
                note(("logic", data["LogicId"]), data.get("LogicName"))
        elif topic == "Group/Rename_Respon":
            note(("group", obj.get("DeviceAddr")), data.get("GroupName"))
        elif topic == "Doorlock/ModifydoorlockUserInfoByMACEPUserIdRsp":
            # The answers come in the order of the requests of one client.
            user, seq = user_renames.pop(0)
            if data.get("Result") == 0:
                note(("user", user), seq)
    return best


def json_object(text):
    import json
    try:
        obj = json.loads(text, strict=False)
    except ValueError:
        return None
    return obj if isinstance(obj, dict) else None


class Tally:
    """The highest value each record held on disk so far: a later kill may show it or a newer one, never less."""

    def __init__(self):
        self.seen = {}
        self.kinds = {}

    def check(self, key, value, acked, what):
        seq = seq_of(value)
        assert seq >= acked.get(key, -1), "acknowledged %s lost: holds %r, acknowledged %d" % (
            what, value, acked[key])
        assert seq >= self.seen.get(key, -1), "%s went back from %d to %r" % (what, self.seen[key], value)
        self.seen[key] = seq


def check_after_kill(root, acked, tally):
    def device(line):
        mac, ep, mac_name, ep_name = parse_device_line(line)
        return (mac, ep), (mac_name, ep_name)

    devices = latest(root, DEVICE_FILE, device)
    assert set(devices) == set(ENDPOINTS), "endpoints on disk: %s" % sorted(devices)
    for key, seq in acked.items():
        if key[0] == "ep":
            assert seq_of(devices[(key[1], key[2])][1]) >= seq, "acknowledged endpoint name %s lost" % (key,)
        elif key[0] == "mac":
            for (mac, ep), (mac_name, _) in devices.items():
                if mac == key[1]:
                    assert seq_of(mac_name) >= seq, "acknowledged device name of %s lost" % mac
    for (mac, ep), (mac_name, ep_name) in devices.items():
        tally.check(("mac", mac, ep), mac_name, {}, "device name of %s/%d" % (mac, ep))
        tally.check(("ep", mac, ep), ep_name, {}, "endpoint name of %s/%d" % (mac, ep))
    identity = root.read(ID_FILE, "")
    assert identity, "the identity file is empty"
    lines = identity.split("\n")
    assert lines[0] == mac_id(), identity
    if ("sn",) in acked:
        assert seq_of(lines[2]) >= acked[("sn",)], "acknowledged serial number lost: %r" % identity
    name = root.read(NAME_FILE, "")
    assert name, "the gateway name file is empty"
    if ("gwname",) in acked:
        assert seq_of(name) >= acked[("gwname",)], "acknowledged gateway name lost: %r" % name

    logics = latest(root, LOGIC_FILE, parse_logic_line)
    for key in [k for k in acked if k[0] == "logic"]:
        assert key[1] in logics, "acknowledged logic %d lost" % key[1]
    for logic, name in logics.items():
        tally.check(("logic", logic), name, acked, "logic %d" % logic)
    groups = latest(root, GROUP_FILE, parse_group_line)
    assert set(GROUPS) <= set(groups), "groups on disk: %s" % sorted(groups)
    for group in GROUPS:
        tally.check(("group", group), groups[group], acked, "group %d" % group)
    users = latest(root, USER_FILE, parse_user_line)
    assert set(users) == {(u, LOCK_MAC, LOCK_EP) for u in USERS}, "door-lock users on disk: %s" % sorted(users)
    for (user, _, _), name in users.items():
        tally.check(("user", user), name, acked, "door-lock user %d" % user)


def one_live_line_each(root):
    """After a start: one live line per endpoint, logic, group and door-lock user (the open heals the rest)."""
    problems = []
    for path, parse, want in ((DEVICE_FILE, lambda l: parse_device_line(l)[:2], sorted(ENDPOINTS)),
                              (LOGIC_FILE, lambda l: parse_logic_line(l)[0], None),
                              (GROUP_FILE, lambda l: parse_group_line(l)[0], None),
                              (USER_FILE, lambda l: parse_user_line(l)[0], None)):
        keys = sorted(parse(l) for l in (root.read(path, "") or "").splitlines(keepends=True) if not l.startswith(";"))
        if len(keys) != len(set(keys)) or (want is not None and keys != want):
            problems.append("%s:\n%s" % (path, root.read(path)))
    return problems


def store_tables(root):
    store_devices(root, DEVICES)
    root.write(GROUP_FILE, "".join('        0x00 , 0x%04X , "r0" , 0x01 , %s , 0x01\n' % (g, KEEPER) for g in GROUPS))
    mac = ":".join(LOCK_MAC[i:i + 2] for i in range(0, 16, 2))
    root.write(USER_FILE, "".join('        0x02 , 0x%04x , "u0" , 0x00 , 0x01 , 0x00 , 0x02 , 0x00 , 0x00000000 , '
                                  '%s , 0x%02x\n' % (u, mac, LOCK_EP) for u in USERS))


def group_answers(sim, stop, rng):
    """Add Group and Remove Group answers from the devices while the client runs: each rewrites an endpoint line
    and the group's line."""
    while not stop.is_set():
        mac, ep = rng.choice(ENDPOINTS)
        group = rng.choice(GROUPS)
        command = rng.choice([0x00, 0x03])
        sim.inject_frame(1, NWK[mac], ep, 1, CLUSTER_GROUPS, command, bytes([0, group & 0xFF, group >> 8]))
        stop.wait(rng.uniform(0.005, 0.03))


def test_kills_at_random_moments_lose_no_acknowledged_change(start_daemon, root, sim):
    rng = random.Random(2027)
    store_tables(root)
    kills = int(os.environ.get("MESHHUBD_CRASH_KILLS", "0"))
    acked_total = 0
    per_kind = {}
    first = 0
    began = time.monotonic()
    rounds = 0
    tally = Tally()
    for round_no in range(kills or ROUNDS):
        if not kills and round_no >= MIN_ROUNDS and time.monotonic() - began > BUDGET_SECONDS:
            break
        rounds += 1
        d = start_daemon("-o", "1", "-s", "veth0")
        d.wait_ready()
        # The previous kill may have left an old and a new line: the open keeps one per record.
        problems = one_live_line_each(root)
        assert not problems, "round %d: duplicate or missing lines after the start:\n%s" % (round_no,
                                                                                          "\n".join(problems))
        marker = root.file("/tmp/crash-client-%d" % round_no)
        code = CLIENT % {"gw": mac_id(), "endpoints": ENDPOINTS, "first": first, "marker": marker, "kinds": KINDS,
                         "logics": LOGICS, "groups": GROUPS, "users": USERS, "lock": (LOCK_MAC, LOCK_EP)}
        result = {}
        client = threading.Thread(target=lambda: result.update(out=in_netns(d, code, 60)))
        client.start()
        wait_until(lambda: os.path.exists(marker), 20, "client did not start")
        stop = threading.Event()
        answers = threading.Thread(target=group_answers, args=(sim, stop, rng))
        answers.start()
        time.sleep(rng.uniform(0.05, 0.8))  # the kill moment is what varies; nothing waits for the daemon here
        d.kill()
        stop.set()
        answers.join()
        client.join(60)
        assert "out" in result, "the client gave nothing"
        first = result["out"]["seq"] + 1
        acked = acknowledged(result["out"], per_kind)
        acked_total += len(result["out"]["acks"])
        check_after_kill(root, acked, tally)
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    problems = one_live_line_each(root)
    assert not problems, "after the last kill: duplicate or missing lines:\n%s" % "\n".join(problems)
    print("\n%d kills; acknowledged changes: %s; lost 0, reverted 0, duplicated 0"
          % (rounds, ", ".join("%s %d" % kv for kv in sorted(per_kind.items()))))
    assert acked_total > 3 * rounds, "too few acknowledged changes to judge: %d in %d rounds" % (acked_total, rounds)
    for kind in ("ep", "mac", "logic", "group", "user"):
        assert per_kind.get(kind, 0) > 0, "no acknowledged %s change in %d rounds" % (kind, rounds)
