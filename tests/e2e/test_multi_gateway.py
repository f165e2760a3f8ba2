"""Gateways of one home: discovery on UDP 7624, the election, the slave's link to TCP 1874.

Each daemon runs in a network namespace the test makes (`ip netns add`), the two joined by one veth pair; the
namespaces, the pair and every process are removed by the fixtures even when a test fails. Broadcasts stay on that
pair. The master's side of the link opens no socket, so a listener of the test plays the master's port 1874.
"""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from broker_helpers import in_netns
from conftest import DEFAULT_TIME_SCALE, READY_LINE, ScratchRoot, wait_until, Daemon
from coordsim import CoordinatorSim

HOME = "home-e2e-0001"
OTHER_HOME = "home-e2e-0002"
NET = "192.0.2."
LINK_PORT = 1874
DISCOVERY_PORT = 7624
WON = "no gateway of the home answered: master"
LOST = "another gateway of the home answered"
ZIGBEE_BOARD = "1\n"  # board type 1: the ZigBee-gateway type, which runs the election

LISTENER = r'''
import json, socket, sys, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("0.0.0.0", %d))
srv.listen(4)
srv.settimeout(0.2)
print(json.dumps({"listening": True}), flush=True)
deadline = time.monotonic() + float(sys.argv[1])
conns = []
while time.monotonic() < deadline:
    try:
        c, addr = srv.accept()
        c.setblocking(False)
        conns.append(c)
        print(json.dumps({"peer": addr[0]}), flush=True)
    except socket.timeout:
        pass
    for c in list(conns):
        try:
            data = c.recv(65536)
        except BlockingIOError:
            continue
        if not data:
            conns.remove(c)
            print(json.dumps({"closed": True}), flush=True)
            continue
        print(json.dumps({"data": data.hex()}), flush=True)
''' % LINK_PORT


def run(*argv):
    subprocess.run(list(argv), check=True, capture_output=True)


class Pair:
    """Two namespaces a and b joined by a veth pair: a holds 192.0.2.1, b 192.0.2.2 (b ranks higher)."""

    def __init__(self, tag):
        self.ns = {"a": "mgw%s-a" % tag, "b": "mgw%s-b" % tag}
        self.ifname = {"a": "mgwa%s" % tag, "b": "mgwb%s" % tag}
        self.addr = {"a": NET + "1", "b": NET + "2"}
        self.mac = {"a": "02:aa:00:00:00:01", "b": "02:bb:00:00:00:02"}
        for side in "ab":
            run("ip", "netns", "add", self.ns[side])
        run("ip", "link", "add", self.ifname["a"], "netns", self.ns["a"], "type", "veth",
            "peer", "name", self.ifname["b"], "netns", self.ns["b"])
        for side in "ab":
            ex = ["ip", "netns", "exec", self.ns[side]]
            run(*ex, "ip", "link", "set", "lo", "up")
            run(*ex, "ip", "link", "set", self.ifname[side], "address", self.mac[side])
            run(*ex, "ip", "addr", "add", self.addr[side] + "/24", "brd", "+", "dev", self.ifname[side])
            run(*ex, "ip", "link", "set", self.ifname[side], "up")

    def remove(self):
        # Deleting a namespace removes its end of the pair, and the pair with it.
        for side in "ab":
            subprocess.run(["ip", "netns", "del", self.ns[side]], capture_output=True)

    def gw_id(self, side):
        return self.mac[side].replace(":", "")


class NsDaemon(Daemon):
    """A meshhubd started with `ip netns exec` in a namespace of the pair, on a simulator and root of its own."""

    def __init__(self, binary, root, ns, args):
        self.root = root
        env = dict(os.environ)
        env.update({"MESHHUBD_ROOT": root.path, "MESHHUBD_TIME_SCALE": DEFAULT_TIME_SCALE,
                    "MESHHUBD_PROBE_HOST": "127.0.0.1:9"})
        self.lines = []
        self._lock = threading.Condition()
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, binary] + list(args), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()


class Listener:
    """The test's socket on TCP 1874 in one namespace: the connections and bytes it gets, as they come."""

    def __init__(self, ns, seconds=60):
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", LISTENER, str(seconds)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: self.has("listening"), 10, "the test listener did not start")

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.events.append(json.loads(line))

    def has(self, key):
        with self._lock:
            return [e[key] for e in self.events if key in e]

    def stream(self):
        return bytes.fromhex("".join(self.has("data")))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)
        self._reader.join(5)


def link_frames(data):
    """(type, payload) of every whole link frame of a byte stream."""
    frames = []
    pos = 0
    while pos + 3 <= len(data):
        assert data[pos] == 0xF8, "a link frame starts with F8: %s" % data[pos:].hex()
        length = struct.unpack_from("<H", data, pos + 1)[0]
        if pos + 3 + length > len(data):
            break
        frames.append((data[pos + 3], data[pos + 4:pos + 3 + length]))
        pos += 3 + length
    return frames


def discovery_frame(addr, home, command, body=b""):
    head = socket.inet_aton(addr) + home.encode().ljust(36, b"\0") + bytes([command]) + body
    return bytes([0xFE]) + struct.pack("<H", len(head)) + head


def info_body(name=b"Other", gw_id=b"0123456789ab", key=b"KEY"):
    return (bytes([0]) + struct.pack("<I", 0) + bytes([len(name)]) + name + bytes([len(gw_id)]) + gw_id +
            struct.pack("<H", len(key)) + key + bytes([6]) + struct.pack("<HHH", 1, 2, 3))


@pytest.fixture
def pair():
    p = Pair("%d%d" % (os.getpid() % 1000, int(time.monotonic() * 1000) % 100))
    yield p
    p.remove()


@pytest.fixture
def gateways(meshhubd_path, pair):
    """Starts a daemon on one side of the pair; every one is stopped, checked and cleaned up at the end."""
    started = []

    def start(side, home):
        root = ScratchRoot()
        root.write("/home/qdu/LinuxVersionInfo", ZIGBEE_BOARD)
        root.write("/home/vtr/qzkDat/ZbGwId.dat", "%s\n%s\n\n\n" % (pair.gw_id(side), home))
        sim = CoordinatorSim()
        sim.start()
        d = NsDaemon(meshhubd_path, root, pair.ns[side], ["-d", sim.device_path, "-o", "1", "-s", pair.ifname[side]])
        started.append((d, sim, root))
        return d

    yield start
    failures = []
    for d, sim, root in started:
        if d.proc.poll() is None:
            try:
                status = d.stop()
                if status != 0:
                    failures.append("exit status %s; output:\n%s" % (status, d.output[-3000:]))
            except subprocess.TimeoutExpired:
                d.kill()
                failures.append("meshhubd did not stop on SIGTERM; output:\n" + d.output[-3000:])
        failures.extend(d.sanitizer_reports())
        sim.stop()
        root.remove()
    assert not failures, "\n".join(failures)


@pytest.fixture
def listeners(pair):
    made = []

    def listen(side):
        lst = Listener(pair.ns[side])
        made.append(lst)
        return lst

    yield listen
    for lst in made:
        lst.stop()


def send_discovery(pair, side, datagram):
    """Broadcasts one datagram from the test into the pair, from side's namespace."""
    code = ("import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
            "s.sendto(bytes.fromhex(sys.argv[1]), (%r, %d))" % (NET + "255", DISCOVERY_PORT))
    run("ip", "netns", "exec", pair.ns[side], "/usr/bin/python3", "-c", code, datagram.hex())


def test_gateway_alone_becomes_master(gateways):
    d = gateways("b", HOME)
    d.wait_ready()
    d.wait_for_line(WON, 5)
    assert LOST not in d.output


def test_second_gateway_finds_the_master_and_links_to_it(gateways, listeners, pair):
    master_port = listeners("a")
    master = gateways("a", HOME)
    master.wait_ready()
    master.wait_for_line(WON, 5)

    slave = gateways("b", HOME)
    slave.wait_ready()
    slave.wait_for_line(LOST, 5)
    assert WON not in slave.output, "exactly one gateway of the home becomes master"
    wait_until(lambda: master_port.has("peer"), 10, "the slave did not connect to TCP 1874")
    assert master_port.has("peer") == [pair.addr["b"]]

    # Identity first (the slave's MAC and gateway id), then the seven file requests for offset 0.
    wait_until(lambda: len(link_frames(master_port.stream())) >= 8, 10, "identity and file requests missing")
    frames = link_frames(master_port.stream())
    assert frames[0] == (2, bytes.fromhex(pair.gw_id("b")) + pair.gw_id("b").encode())
    requests = [(t, p[0], struct.unpack("<I", p[1:5])[0]) for t, p in frames[1:8]]
    assert requests == [(5, fid, 0) for fid in (0, 2, 1, 3, 4, 5, 6)]

    # A device rename on the slave is relayed to the master as a JSON frame with the request's text.
    request = {"DeviceAddr": "00124b0001020304", "Epoint": 1, "Cluster_ID": 0, "Command": 100,
               "Data": {"MacName": "Hall lamp"}}
    in_netns(slave, "app = PahoApp('relay')\napp.publish(%r + '/req', %r.encode(), qos=1)\n"
                    "time.sleep(0.5)\nemit(True)" % (pair.gw_id("b"), json.dumps(request)))
    wait_until(lambda: any(t == 1 for t, _ in link_frames(master_port.stream())[8:]), 10, "no relayed request")
    relayed = [json.loads(p) for t, p in link_frames(master_port.stream())[8:] if t == 1]
    assert relayed[0]["Command"] == 100 and relayed[0]["Data"]["MacName"] == "Hall lamp"


def test_gateway_of_another_home_is_ignored(gateways, listeners, pair):
    ports = {side: listeners(side) for side in "ab"}
    first = gateways("a", HOME)
    first.wait_ready()
    first.wait_for_line(WON, 5)
    second = gateways("b", OTHER_HOME)
    second.wait_ready()
    second.wait_for_line(WON, 5)
    assert LOST not in first.output + second.output, "each is the only gateway of its home"

    # A master of a third home claiming b's address is not followed; then one of a's own home is, so the first
    # gateway's reader has handled the frames before it.
    for command in (0x03, 0xA1):
        send_discovery(pair, "b", discovery_frame(pair.addr["b"], "home-e2e-0003", command, info_body()))
    send_discovery(pair, "b", discovery_frame(pair.addr["b"], HOME, 0x03, info_body()))
    wait_until(lambda: ports["b"].has("peer"), 10, "the gateway did not follow a master of its own home")
    wait_until(lambda: len(link_frames(ports["b"].stream())) >= 1, 10, "no identity from the gateway")
    assert ports["b"].has("peer") == [pair.addr["a"]]
    assert not ports["a"].has("peer"), "the gateway of the other home never links to the first"
