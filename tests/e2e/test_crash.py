"""Power-cut safety seen from outside: the daemon is killed (SIGKILL) at random moments while a client pipelines
endpoint, device and gateway renames and serial-number changes and the devices send group answers. After every
kill each record line parses (but a last one the kill cut short), every acknowledged value is on disk, no identity or name file is empty, and after the
next start every endpoint has exactly one live line."""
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
ROUNDS = 30
# Each round starts the daemon once: on a loaded machine the rounds stop at this budget (but not below the minimum),
# so the file stays well under two minutes.
BUDGET_SECONDS = 75
MIN_ROUNDS = 10
CLUSTER_GROUPS = 0x0004

# The client: pipelines changes, each value carrying its sequence number, and reports which were acknowledged.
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
seq = %(first)d
sent = 0
open(%(marker)r, "w").close()
deadline = time.monotonic() + 20
try:
    while time.monotonic() < deadline and not gone.is_set():
        # A few requests in flight at a time, so the kill falls anywhere inside their handling.
        while sent - len(app.messages) < 8:
            seq += 1
            mac, ep = endpoints[seq %% len(endpoints)]
            kind = seq %% 4
            if kind == 0:
                r = {"DeviceAddr": mac, "Epoint": ep, "Cluster_ID": 0, "Command": 96, "Data": {"DeviceName": "e%%d" %% seq}}
            elif kind == 1:
                r = {"DeviceAddr": mac, "Epoint": ep, "Cluster_ID": 0, "Command": 100, "Data": {"MacName": "m%%d" %% seq}}
            elif kind == 2:
                r = {"Cluster_ID": 0, "Command": 91, "Data": {"GwName": "g%%d" %% seq}}
            else:
                r = {"Cluster_ID": 0, "Command": 86, "Data": {"GwSN": "s%%d" %% seq}}
            app.client.publish(gw + "/req", json.dumps(r).encode(), qos=0)
            sent += 1
        gone.wait(0.005)
except Exception:
    pass
emit({"seq": seq, "acks": [[t.split("/", 1)[1], p.decode("utf-8", "replace")] for t, p in list(app.messages)]})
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


def seq_of(text):
    m = re.fullmatch(r"[a-z](\d+)", text or "")
    return int(m.group(1)) if m else -1


def acknowledged(acks):
    """The highest acknowledged sequence number per value: endpoint names, device names, gateway name and SN."""
    best = {}

    def note(key, value):
        best[key] = max(best.get(key, -1), seq_of(value))

    for topic, text in acks:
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
    return best


def json_object(text):
    import json
    try:
        obj = json.loads(text, strict=False)
    except ValueError:
        return None
    return obj if isinstance(obj, dict) else None


def check_after_kill(root, acked):
    lines = (root.read(DEVICE_FILE, "") or "").splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        # A kill can cut a write short at a page boundary: the append of a change not yet acknowledged. The next
        # start must keep the whole line before it (checked there).
        lines.pop()
    latest = {}
    for line in lines:
        if line.startswith(";"):
            continue
        assert not line.startswith("?"), "a line the daemon could not read back: %r" % line
        mac, ep, mac_name, ep_name = parse_device_line(line)
        latest[(mac, ep)] = (mac_name, ep_name)  # the later line is the one that counts
    assert set(latest) == set(ENDPOINTS), "endpoints on disk: %s" % sorted(latest)
    for key, seq in acked.items():
        if key[0] == "ep":
            assert seq_of(latest[(key[1], key[2])][1]) >= seq, "acknowledged endpoint name %s lost" % (key,)
        elif key[0] == "mac":
            for (mac, ep), (mac_name, _) in latest.items():
                if mac == key[1]:
                    assert seq_of(mac_name) >= seq, "acknowledged device name of %s lost" % mac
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


def one_live_line_each(root):
    live = [l for l in (root.read(DEVICE_FILE, "") or "").splitlines(keepends=True) if not l.startswith(";")]
    keys = [parse_device_line(l)[:2] for l in live]
    return sorted(keys) == sorted(ENDPOINTS)


def group_answers(sim, stop, rng):
    """Add Group and Remove Group answers from the devices while the client runs: each rewrites an endpoint line."""
    while not stop.is_set():
        mac, ep = rng.choice(ENDPOINTS)
        group = rng.randint(1, 6)
        command = rng.choice([0x00, 0x03])
        sim.inject_frame(1, NWK[mac], ep, 1, CLUSTER_GROUPS, command, bytes([0, group & 0xFF, group >> 8]))
        stop.wait(rng.uniform(0.005, 0.03))


def test_kills_at_random_moments_lose_no_acknowledged_change(start_daemon, root, sim):
    rng = random.Random(2027)
    store_devices(root, DEVICES)
    acked_total = 0
    first = 0
    began = time.monotonic()
    rounds = 0
    for round_no in range(ROUNDS):
        if round_no >= MIN_ROUNDS and time.monotonic() - began > BUDGET_SECONDS:
            break
        rounds += 1
        d = start_daemon("-o", "1", "-s", "veth0")
        d.wait_ready()
        # The previous kill may have left an old and a new line: the open keeps one per endpoint.
        assert one_live_line_each(root), "round %d: duplicate or missing lines after the start:\n%s" % (
            round_no, root.read(DEVICE_FILE))
        marker = root.file("/tmp/crash-client-%d" % round_no)
        code = CLIENT % {"gw": mac_id(), "endpoints": ENDPOINTS, "first": first, "marker": marker}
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
        acked = acknowledged(result["out"]["acks"])
        acked_total += len(result["out"]["acks"])
        check_after_kill(root, acked)
    assert acked_total > 3 * rounds, "too few acknowledged changes to judge: %d in %d rounds" % (acked_total, rounds)
