"""The test host's own framing, checked apart from the gateway: what it writes it reads back, in any pieces."""
import os
import socket
import tempfile

from thinghost import CONNECT, CONNECT_REPLY, HEARTBEAT, StreamParser, ThingHost, binary_frame, text_frame


def test_host_reads_back_its_frames_in_any_pieces():
    # What the gateway sends: text frames and passthrough-up frames (the on and off frames go the other way).
    stream = (text_frame("/a", {"id": "1"}) + binary_frame(b"t{}     ") + text_frame("/b", "x" * 300)
              + binary_frame(b"topic{}     "))
    for piece in (1, 2, 7, len(stream)):
        parser = StreamParser()
        got = []
        for at in range(0, len(stream), piece):
            got += parser.feed(stream[at:at + piece])
        assert [(r.kind, r.topic) for r in got] == [("text", "/a"), ("binary", ""), ("text", "/b"), ("binary", "")]
        assert got[0].json == {"id": "1"} and got[2].payload == b"x" * 300 and got[3].payload == b"topic{}     "
        assert parser.errors == []


def test_host_answers_the_connect_and_sends_heartbeats():
    path = os.path.join(tempfile.mkdtemp(prefix="thinghost-"), "uds-ipc")
    with ThingHost(path, heartbeat=0.05):
        gw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        gw.connect(path)
        gw.sendall(text_frame(CONNECT, {"driver": "zigbee"}))
        parser = StreamParser()
        topics = []
        gw.settimeout(5)
        while HEARTBEAT not in topics:
            topics += [r.topic for r in parser.feed(gw.recv(4096))]
        assert topics[0] == CONNECT_REPLY
        gw.close()
