"""The thing-model link as the host sees it: registration, heartbeats, the missed-heartbeat rule, reconnects, frames
in one read or split across reads, passthroughs, and bad input that must not hurt the link."""
import base64
import json
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from thinghost import (CONNECT, CONNECT_REPLY, HEARTBEAT, HEARTBEAT_REPLY, PASSTHROUGH,  # noqa: E402
                       ThingHost, binary_frame, text_frame)

SOCKET = "/home/qdu/ipc/path/uds-ipc"
# Link checks every 5 ticks (50 ms): the 81 checks of the missed-heartbeat rule take about 4 s.
TIME_SCALE = "0.05"
BRIDGE_ENV = {"MESHHUBD_THING_BRIDGE": "1", "MESHHUBD_TIME_SCALE": TIME_SCALE}


@pytest.fixture
def host(root):
    h = ThingHost(root.file(SOCKET)).start()
    yield h
    h.stop()


@pytest.fixture
def bridge(start_daemon, host):
    d = start_daemon("-o", "1", "-s", "veth0", env=BRIDGE_ENV)
    d.wait_ready()
    host.wait_topic(HEARTBEAT_REPLY, timeout=20)
    return d


def quiet(host):
    """Stops the host's heartbeats and lets the last reply arrive; returns the mark after it."""
    host.heartbeat = None
    time.sleep(0.4)
    return host.mark()


def version_request():
    return {"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": 92, "SendMode": 2, "Data": {}}


def test_gateway_registers_and_answers_heartbeats(start_daemon, host, root):
    d = start_daemon("-o", "1", "-s", "veth0", env=BRIDGE_ENV)
    connect = host.wait_topic(CONNECT, timeout=30)
    assert connect.json == {"driver": "zigbee", "code": "05918362", "IMEI": "0" * 20}
    reply = host.wait_topic(HEARTBEAT_REPLY, timeout=10)
    assert reply.json == {"driver": "zigbee"}
    # The socket directory is the gateway's own, not world-writable.
    assert os.stat(root.file(os.path.dirname(SOCKET))).st_mode & 0o022 == 0
    d.wait_ready()


def test_silent_host_loses_the_registration_and_gets_it_back(bridge, host):
    host.answer_connect = False
    host.heartbeat = None
    since = host.mark()
    silent_from = time.monotonic()
    again = host.wait_topic(CONNECT, timeout=40, since=since)
    # 81 link checks of 50 ms each pass without a heartbeat before the registration goes.
    assert again.at - silent_from > 3.0
    # Unregistered, the connect message is repeated at every check, and nothing else is sent.
    time.sleep(1.0)
    frames = host.frames()
    later = frames[frames.index(again):]
    assert sum(1 for r in later if r.topic == CONNECT) >= 5
    assert {r.topic for r in later} == {CONNECT}
    host.answer_connect = True
    host.heartbeat = 0.2
    host.wait_topic(HEARTBEAT_REPLY, timeout=10, since=host.mark())


def test_gateway_reconnects_to_a_restarted_host(bridge, host, root):
    host.stop()
    again = ThingHost(root.file(SOCKET)).start()
    try:
        again.wait_topic(CONNECT, timeout=15)
        again.wait_topic(HEARTBEAT_REPLY, timeout=10)
    finally:
        again.stop()


def replies_since(host, since):
    return [r for r in host.frames()[since:] if r.topic == HEARTBEAT_REPLY]


def test_frames_in_one_read_and_split_across_reads_are_all_handled(bridge, host):
    since = quiet(host)
    host.send_raw(text_frame(HEARTBEAT, {"id": "a"}) + text_frame(HEARTBEAT, {"id": "b"}))
    frame = text_frame(HEARTBEAT, {"id": "c"})
    for cut in (3, 10, len(frame) - 2):
        time.sleep(0.3)  # the gateway reads the first piece on its own
        host.send_raw(frame[:cut])
        time.sleep(0.3)
        host.send_raw(frame[cut:])
    host.wait_for(lambda r: len(replies_since(host, since)) >= 5, 10, since, "five heartbeat replies")
    time.sleep(0.3)
    replies = replies_since(host, since)
    assert len(replies) == 5
    assert all(r.json == {"driver": "zigbee"} for r in replies)


def test_bad_input_is_dropped_and_the_link_keeps_working(bridge, host):
    since = quiet(host)
    bad = [
        b"Topic:/user/ipc/custom/driver/heartbeat\r\nLength:999999999\r\n\r\n{}",  # a Length past every bound
        text_frame(PASSTHROUGH, {"data": "QUI"}),                        # Base64 of a bad length
        text_frame(PASSTHROUGH, {"data": "e30*"}),                       # a character outside the alphabet
        text_frame("/user/ipc/custom/driver/restore/notice", {"id": "1"}),  # a known key, unknown suffix
        text_frame("/user/gw_id/custom/logic/edit_reply", {"id": "1"}),   # no row for it
        text_frame(HEARTBEAT, "not json"),
        text_frame(HEARTBEAT, "[1,2]"),                                  # JSON, but not an object
        binary_frame(b"x" * 5000),                                       # a passthrough body over 4095 bytes
    ]
    for data in bad:
        host.send_raw(data)
    host.send_raw(text_frame(HEARTBEAT, {"id": "ok"}))
    reply = host.wait_topic(HEARTBEAT_REPLY, timeout=10, since=since)
    assert reply.json == {"driver": "zigbee"}
    assert [r.topic for r in host.frames()[since:]] == [HEARTBEAT_REPLY]
    assert bridge.proc.poll() is None


@pytest.mark.parametrize("lie", [
    b"uds\xff\xff" + b"0123456789",                                         # a binary frame of 65535 bytes
    b"Topic:/user/ipc/custom/driver/heartbeat\r\nLength:300000\r\n\r\n{}",  # a text frame past all that comes
])
def test_a_frame_whose_length_lies_ends_the_connection_and_the_link_works_again(bridge, host, lie):
    """Heartbeats go on after it; they would all vanish into the frame that never completes."""
    since = host.mark()
    connections = host.connections
    sent = time.monotonic()
    host.send_raw(lie)
    connect = host.wait_topic(CONNECT, timeout=15, since=since)
    reply = host.wait_topic(HEARTBEAT_REPLY, timeout=10, since=host.frames().index(connect))
    assert reply.at - sent < 6.0
    assert host.connections == connections + 1, "the gateway should have reconnected once"


def test_passthroughs_down_and_up(bridge, host):
    quiet(host)
    # "on": every local publication is copied to the host as a binary frame.
    host.send_raw(binary_frame(b"on"))
    time.sleep(0.3)
    since = host.mark()
    request = json.dumps(version_request()).encode()
    host.send(PASSTHROUGH, {"id": "7", "data": base64.b64encode(request).decode()})
    up = host.wait_for(lambda r: r.kind == "binary" and r.payload.startswith(b"GetZbGwVersionRespon"), 10, since,
                       "passthrough up of the version reply")
    body = up.payload[len(b"GetZbGwVersionRespon"):]
    assert body.endswith(b"     ")
    assert json.loads(body[:-5])["Data_ID"] == 92
    # A binary passthrough-down body runs as a local command as well.
    since = host.mark()
    host.send_raw(binary_frame(request))
    host.wait_for(lambda r: r.kind == "binary" and r.payload.startswith(b"GetZbGwVersionRespon"), 10, since,
                  "passthrough up after a binary command")
    # "off" ends the copies.
    host.send_raw(binary_frame(b"off"))
    time.sleep(0.3)
    since = host.mark()
    host.send(PASSTHROUGH, {"id": "8", "data": base64.b64encode(request).decode()})
    time.sleep(1.5)
    assert not [r for r in host.frames()[since:] if r.kind == "binary"]


def test_property_down_is_acknowledged_with_the_free_queue_size(bridge, host):
    since = quiet(host)
    rid = host.request("/base/gw_id/thing/property/down", {"objects": []})
    ack = host.wait_topic("/base/gw_id/thing/property/down_reply", timeout=10, since=since)
    assert ack.json["id"] == rid
    assert ack.json["code"] == "200"
    assert ack.json["bufferZoneSize"] == "500"
    assert set(ack.json) == {"id", "time_stamp", "code", "bufferZoneSize"}
