"""More connections than the daemon has descriptors for: the broker and the Unix-domain socket stop taking them
without spinning or flooding the logs, keep serving who is connected, and take a client again once others close."""
import json
import os
import resource
import subprocess
import time

import pytest

from broker_helpers import nsenter_prefix
from conftest import wait_until

LIMIT = 160           # the daemon's descriptor limit in these tests
SILENT = 250          # connections that send nothing, well past the limit
HOLD = 3.0            # seconds over which the daemon is watched while they stay
UDS_PATH = "/tmp/UNIX.domain"

# Runs in the daemon's namespace: opens the silent connections, says so, closes them when told, then checks that a
# new client is served. Prints one JSON line per step.
CLIENT = r'''
import json, resource, socket, sys, time
kind, count, uds = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# The client's own descriptors must not be what runs short, whatever soft limit the test was started under.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if hard == resource.RLIM_INFINITY or hard > soft:
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard != resource.RLIM_INFINITY else max(soft, 4096), hard))

def connect():
    if kind == "broker":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        s.connect(("127.0.0.1", 1883))
    else:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(5)
        s.connect(uds)
    return s

def served(s, deadline):
    # The broker answers CONNECT then PINGREQ; the Unix-domain socket answers an app login (heartbeats may come first).
    if kind == "broker":
        s.sendall(b"\x10\x10\x00\x04MQTT\x04\x02\x00\x3c\x00\x04late" + b"\xc0\x00")
        want = b"\x20\x02\x00\x00\xd0\x00"
    else:
        s.sendall(b"\xf9\x04\x00\x00")
        want = b"\xf8\x04\x00\x00"
    got = b""
    while time.monotonic() < deadline and want not in got:
        s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    return want in got

# The Unix-domain socket refuses at once what its short queue cannot hold, also while the daemon is merely slower
# than this loop: a refused connect is tried again until the daemon has taken none for STALL seconds, and from then
# on every refusal counts.
STALL = 5.0
held, errors, stalled = [], {}, False
for _ in range(count):
    give_up = time.monotonic() + STALL
    while True:
        try:
            held.append(connect())
            break
        except BlockingIOError as e:
            if not stalled and time.monotonic() < give_up:
                time.sleep(0.01)
                continue
            stalled = True
            failure = e
        except OSError as e:
            failure = e
        key = type(failure).__name__ + ":" + str(failure.errno)
        errors[key] = errors.get(key, 0) + 1
        break
print(json.dumps({"opened": len(held), "errors": errors,
                  "limit": resource.getrlimit(resource.RLIMIT_NOFILE)}), flush=True)
sys.stdin.readline()
for s in held:
    s.close()
deadline = time.monotonic() + 15
ok = False
while not ok and time.monotonic() < deadline:
    try:
        c = connect()
    except OSError:
        time.sleep(0.2)
        continue
    ok = served(c, min(deadline, time.monotonic() + 4))
    c.close()
print(json.dumps({"served": ok}), flush=True)
'''


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def start_with_limit(start_daemon, limit):
    """The daemon inherits a lowered soft limit; the test process gets its own back at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < SILENT + 64:
        pytest.skip("this machine's descriptor hard limit (%d) is below what the test client must open" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    try:
        return start_daemon("-o", "1", "-s", "veth0")
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_sizes(root):
    return [os.path.getsize(root.file(p)) if os.path.exists(root.file(p)) else 0
            for p in ("/tmp/ZbGwDebug/ZbGwDebug.log", "/home/qdu/qzkDat/ZbCoordinatorDebug.log")]


@pytest.mark.parametrize("kind, server", [("broker", "the broker"), ("unix", "the Unix-domain socket")])
def test_connections_past_the_limit_neither_spin_nor_flood_and_a_client_is_served_after(start_daemon, root, kind,
                                                                                        server):
    d = start_with_limit(start_daemon, LIMIT)
    d.wait_ready()
    client = subprocess.Popen(nsenter_prefix(d) + ["/usr/bin/python3", "-c", CLIENT, kind, str(SILENT),
                                                   root.file(UDS_PATH)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        report = json.loads(client.stdout.readline())
        opened = report["opened"]
        # More than the daemon's cap (half the limit) must be open; the broker's queue holds the rest.
        assert opened == SILENT or kind == "unix" and opened > LIMIT // 2, \
            (report, "daemon descriptors: %d" % len(os.listdir("/proc/%d/fd" % d.proc.pid)),
             [line for line in d.output.splitlines() if "accepting on" in line])
        shut_line = "not accepting on %s" % server
        if not wait_for(lambda: shut_line in d.output, 10):
            pytest.fail("the shortage was not logged (%s); the daemon said:\n%s" % (report, d.output[-3000:]))
        time.sleep(1.0)  # the connections it could take are taken
        cpu, console, logs = cpu_seconds(d.proc.pid), len(d.output), log_sizes(root)
        time.sleep(HOLD)
        cpu_used = cpu_seconds(d.proc.pid) - cpu
        console_grew = len(d.output) - console
        logs_grew = [b - a for a, b in zip(logs, log_sizes(root))]
        assert cpu_used < 0.25 * HOLD, "the daemon used %.2f s of CPU in %.1f s" % (cpu_used, HOLD)
        assert console_grew < 16384, "console grew %d bytes in %.1f s" % (console_grew, HOLD)
        assert all(g < 16384 for g in logs_grew), "debug logs grew %s bytes in %.1f s" % (logs_grew, HOLD)
        assert d.output.count(shut_line) == 1

        client.stdin.write("close\n")
        client.stdin.flush()
        assert json.loads(client.stdout.readline()) == {"served": True}
        wait_until(lambda: "accepting on %s again" % server in d.output, 10, "the end of the shortage not logged")
    finally:
        client.kill()
        client.wait()
    assert d.proc.poll() is None
