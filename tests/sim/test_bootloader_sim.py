"""The simulator's boot-loader modes as a gateway sees them: CC2538 frames and acknowledgements, the NV region,
XMODEM-CRC checks, and the fault knobs."""
import os
import select
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bootloader_sim import (ACK, CAN, EOT, NAK, NV_START, BootLoader, attach, le32, loader_frame,  # noqa: E402
                            xmodem_crc16)
from coordsim import CoordinatorSim, build_sent  # noqa: E402

RESTART = build_sent(0, 0, 0x0000, 0, 0, 1, 0xFC00, 0x05)


class Port:
    """The gateway's end of the pty: raw bytes with deadlines."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.buf = b""

    def send(self, data):
        os.write(self.fd, data)

    def read(self, n, timeout=3.0):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("wanted %d bytes, have %s" % (n, self.buf.hex()))
            if select.select([self.fd], [], [], left)[0]:
                self.buf += os.read(self.fd, 4096)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def frame(self, timeout=3.0):
        head = self.read(2, timeout)
        assert head[0] == 0xFE, head.hex()
        return head + self.read(head[1] + 3, timeout)

    def quiet(self, seconds=0.2):
        return not select.select([self.fd], [], [], seconds)[0]

    def close(self):
        os.close(self.fd)


@pytest.fixture
def rig(request):
    sim = CoordinatorSim()
    loader = attach(sim, BootLoader(**getattr(request, "param", {})))
    sim.start()
    port = Port(sim.device_path)
    yield sim, loader, port
    port.close()
    sim.stop()


def enter_cc2538(port):
    port.send(RESTART)
    assert port.frame() == loader_frame(0x00)
    port.send(loader_frame(0x10))
    assert port.frame() == loader_frame(0x10)
    port.send(loader_frame(0x04))
    return port.frame()


def block(addr, data):
    return loader_frame(0x01, le32(addr) + le32(128) + data)


def test_frames_are_closed_by_their_xor():
    assert loader_frame(0x10) == bytes.fromhex("FE004D105D")
    assert loader_frame(0x04) == bytes.fromhex("FE004D0449")
    assert loader_frame(0x03) == bytes.fromhex("FE004D034E")
    assert loader_frame(0x84, b"\x00") == bytes.fromhex("FE014D8400C8")


def test_cc2538_stores_blocks_serves_nv_and_leaves_on_execute(rig):
    sim, loader, port = rig
    assert enter_cc2538(port) == loader_frame(0x84, b"\x00")
    data = bytes(range(128))
    port.send(block(0x200000, data))
    assert port.frame() == loader_frame(0x81, b"\x00")
    port.send(loader_frame(0x02, le32(NV_START + 128) + le32(128)))
    assert port.frame() == loader_frame(0x82, b"\x00" + le32(NV_START + 128) + le32(128) + loader.nv[128:256])
    port.send(loader_frame(0x03))
    assert port.frame() == loader_frame(0x83, b"\x00")
    # The loader answers before it leaves: its leaving may come a moment after the answer.
    assert loader.executed.wait(3) and not loader.active
    assert loader.flash(0x200000) == data


@pytest.mark.parametrize("rig", [{"refuse_handshake": True}], indirect=True)
def test_a_refused_handshake_answers_status_1(rig):
    assert enter_cc2538(rig[2]) == loader_frame(0x84, b"\x01")


@pytest.mark.parametrize("rig", [{"refuse_block": {0: 2}, "stall_after": 1}], indirect=True)
def test_refusals_then_stall(rig):
    sim, loader, port = rig
    enter_cc2538(port)
    data = b"\x55" * 128
    for status in (1, 1, 0):
        port.send(block(0x200000, data))
        assert port.frame() == loader_frame(0x81, bytes([status]))
    port.send(block(0x200080, data))
    assert port.quiet()
    assert loader.writes == [(0x200000, data)]


@pytest.mark.parametrize("rig", [{"kind": "mg21", "nak_at": 1}, {"kind": "mg21", "can_at": 0},
                                 {"kind": "mg21"}], indirect=True)
def test_mg21_checks_xmodem_blocks(rig):
    sim, loader, port = rig
    port.send(RESTART)
    assert port.frame() == loader_frame(0x00)
    port.send(loader_frame(0x10))
    assert port.frame() == loader_frame(0x10)
    assert port.read(1) == b"C"
    data = bytes(range(128))
    crc = xmodem_crc16(data)
    good = bytes([1, 1, 0xFE]) + data + crc.to_bytes(2, "big")
    port.send(good)
    first = port.read(1)[0]
    if loader.can_at == 0:
        assert first == CAN
        return
    assert first == ACK
    assert loader.blocks[0]["crc_ok"] and loader.blocks[0]["complement_ok"]
    bad = bytes([1, 2, 0xFD]) + data + (crc ^ 1).to_bytes(2, "big")
    port.send(bad)
    answer = port.read(1)[0]
    assert not loader.blocks[1]["crc_ok"]
    if loader.nak_at == 1:
        assert answer == NAK and port.quiet()
        return
    port.send(bytes([EOT]))
    assert port.read(1)[0] == ACK
    port.send(b"\x32")
    assert loader.executed.wait(3) and loader.image() == data + data
