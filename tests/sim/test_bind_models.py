"""Tests of the simulator's bind peer: the accepted notice, the device's answer, its table and presses."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bind_models import BindPeer, BoundDevice  # noqa: E402
from coordsim import build_received, build_sent, le16, mac_bytes  # noqa: E402
from test_coordsim import FrameStream, port, sim  # noqa: E402,F401

SWITCH, LAMP = "00124b0001020304", "00124b00aabbccdd"


def bind_request(frame_id, command, cluster, src_nwk=0x1234):
    data = le16(src_nwk) + mac_bytes(SWITCH) + bytes([1]) + le16(cluster) + bytes([3]) + mac_bytes(LAMP) + bytes([2])
    return build_sent(frame_id, 0, 0x0000, 0, 0, 1, 0xFC00, command, data)


def test_binds_are_accepted_answered_and_kept_in_the_table(sim, port):
    peer = BindPeer()
    switch = peer.add(BoundDevice(SWITCH, 0x1234))
    switch.silent_clusters.add(8)
    sim.models.append(peer)
    stream = FrameStream(port)

    os.write(port, bind_request(7, 2, 6))
    assert stream.read() == build_received(7, 1, 0x0000, 0, 1, 0xFC00, 0x28, bytes([1]))
    assert stream.read() == build_received(1, 1, 0x1234, 0, 1, 0xFC00, 0x02, bytes([0]))
    os.write(port, bind_request(8, 2, 8))  # never answered by the device
    assert stream.read() == build_received(8, 1, 0x0000, 0, 1, 0xFC00, 0x28, bytes([2]))

    os.write(port, build_sent(0, 0, 0x1234, 0, 2, 1, 0xFC00, 0x04, bytes([0])))
    entry = mac_bytes(SWITCH) + bytes([1]) + le16(6) + bytes([3]) + mac_bytes(LAMP) + bytes([2])
    assert stream.read() == build_received(0, 1, 0x1234, 0, 1, 0xFC00, 0x04, bytes([0, 1, 0, 1]) + entry)

    os.write(port, bind_request(9, 3, 6))
    assert stream.read()[11] == 0x29
    assert stream.read() == build_received(3, 1, 0x1234, 0, 1, 0xFC00, 0x03, bytes([0]))
    assert switch.table == []

    peer.press(sim, switch, 1, 6, 1, frame_id=5)
    assert stream.read() == build_received(5, 2, 0x1234, 1, 1, 0x0006, 0x01)
