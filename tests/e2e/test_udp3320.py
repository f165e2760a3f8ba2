"""A LAN controller on UDP 3320: with the access code it lists, names, controls and removes devices and opens the
join window; without it nothing happens. What the gateway would answer is built and not sent: each message shows
as a console line "[(UDPServer)UdpSocketSend]not sent: ..." with its line ends written as \\n."""
import json

import pytest

from broker_helpers import in_netns
from conftest import wait_until
from device_helpers import lines_of
from test_device_control import DEVICE_FILE, MAC, NWK, light_line

CODE = "7A1C55E2906B4D3F"
SINK = "[(UDPServer)UdpSocketSend]not sent: "
DROPPED = "[(UDPServer)udp_HandleDatagram]no valid access code, dropped"
CURTAIN_NWK = NWK


def datagram(command, body, code=CODE, kind="CON"):
    head = "version: 1.0\nmessage_type: %s\nmessage_id: 3\n" % kind
    if code is not None:
        head += "code: %s\n" % code
    text = body if isinstance(body, str) else json.dumps(body)
    return (head + "command: %s\ncontent_type: application/json\ncontent_length: %d\n\n%s"
            % (command, len(text), text)).encode()


def send(daemon, *datagrams):
    """Sends the datagrams, in order, from inside the daemon's namespace to its UDP 3320."""
    in_netns(daemon, r'''
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for d in %r:
    s.sendto(d, ("127.0.0.1", 3320))
emit({"sent": len(%r)})
''' % (list(datagrams), list(datagrams)))


def built(daemon):
    """Every message the gateway built, as (header dict, body object)."""
    out = []
    for line in daemon.lines:
        if SINK not in line:
            continue
        text = line.split(SINK, 1)[1].replace("\\n", "\n").replace("\\t", "\t")
        head, _, body = text.partition("\n\n")
        fields = dict(l.split(": ", 1) for l in head.split("\n") if ": " in l)
        out.append((fields, json.loads(body)))
    return out


def built_with(daemon, command):
    return [body for head, body in built(daemon) if head.get("command") == command]


def wait_built(daemon, command, predicate=lambda b: True, timeout=20):
    wait_until(lambda: any(predicate(b) for b in built_with(daemon, command)), timeout,
               "no %s built; output:\n%s" % (command, daemon.output[-3000:]))


@pytest.fixture
def home(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line(endpoint=1) + light_line(endpoint=2, device_id=0x0202, name="Blind"))
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def test_controller_names_controls_and_removes_a_device(home, root, sim):
    send(home, datagram("hello", {"result": 0}))
    wait_built(home, "device_append", lambda b: b["sn"] == MAC + "02")
    lamp = [b for b in built_with(home, "device_append") if b["sn"] == MAC + "01"][0]
    assert lamp["type"] == "light" and lamp["name"] == "Lamp"
    assert [b for b in built_with(home, "device_append") if b["sn"] == MAC + "02"][0]["type"] == "curtain"

    mark = sim.mark()
    send(home, datagram("device_append", {"result": 0, "sn": MAC + "01", "uid": "lamp-1"}),
         datagram("hello", {"result": 0}),
         datagram("device_control", {"uid": "lamp-1", "type": "light", "values": {"brightness": 40}}))
    wait_built(home, "device_status", lambda b: b == {"Uid": "lamp-1", "online": b["online"]})
    wait_built(home, "device_control", lambda b: b == {"uid": "lamp-1", "result": 0})
    read = sim.wait_for(lambda f: f.cluster == 0x0008 and f.command == 0x00 and f.data == b"\x00\x00"
                        and f.address == NWK and f.endpoint == 1, timeout=10, since=mark)
    assert read.addr_mode == 2 and read.frame_id == 0

    send(home, datagram("device_remove", {"uid": "lamp-1"}))
    wait_built(home, "device_remove", lambda b: b == {"uid": "lamp-1", "result": 0})
    wait_until(lambda: not lines_of(root, MAC)[0], 10, "the device's lines stay in the device file")
    assert len(lines_of(root, MAC)[1]) == 2  # both endpoints of the device


def test_controller_opens_the_join_window(home, sim):
    mark = sim.mark()
    send(home, datagram("allow_net", {"time": 30}))
    permit = lambda f: f.cluster == 0xFC00 and f.command == 0x00 and f.address == 0 and f.data == b"\x1e"
    first = sim.wait_for(permit, timeout=10, since=mark)
    sim.wait_for(permit, timeout=10, since=sim.frames().index(first) + 1)


@pytest.mark.parametrize("code", [None, "", "7A1C55E2906B4D3E", CODE.lower()])
def test_without_the_access_code_nothing_happens(home, root, sim, code):
    before = root.read(DEVICE_FILE)
    commands = root.board_commands()
    mark = sim.mark()
    send(home, datagram("allow_net", {"time": 30}, code=code), datagram("hello", {"result": 0}, code=code),
         datagram("device_append", {"result": 0, "sn": MAC + "01", "uid": "x"}, code=code),
         datagram("device_remove", {"uid": "x"}, code=code),
         datagram("allow_ZBCoordFactoryNew", {}, code=code))
    wait_until(lambda: home.output.count(DROPPED) >= 5, 10, "datagrams not dropped")
    send(home, datagram("hello", {"result": 0}))  # the daemon keeps serving those who know the code
    wait_built(home, "device_append")
    assert len(built_with(home, "device_append")) == 2  # only the last hello was answered
    assert root.read(DEVICE_FILE) == before
    assert not [f for f in sim.frames()[mark:] if f.cluster == 0xFC00 and f.command == 0x00]
    assert "Device_ResetGwByKey" not in home.output
    assert root.board_commands() == commands


@pytest.mark.parametrize("junk", [
    b"",
    b"\xff" * 2000,
    b"}{",
    datagram("hello", "}{"),
    datagram("hello", "{result: 0"),
    datagram("device_remove", "{\"uid\": \"" + "u" * 600 + "\"}"),
    datagram("device_control", {"uid": 5, "type": ["light"], "values": 3}),
    datagram("allow_net", "[1, 2]"),
], ids=["empty", "oversize", "braces", "reversed body", "bad json", "cut by the limit", "wrong types", "array"])
def test_malformed_datagrams_are_dropped_and_the_daemon_keeps_serving(home, root, sim, junk):
    before = root.read(DEVICE_FILE)
    send(home, junk, datagram("hello", {"result": 0}))
    wait_built(home, "device_append")
    assert home.proc.poll() is None
    assert root.read(DEVICE_FILE) == before
