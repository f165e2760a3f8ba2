"""Tests of the coordinator simulator itself: framing, reassembly, injection, auto answers, command line."""

import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from coordsim import (CoordinatorSim, Frame, FrameReader, FrameTimeout, Injected,  # noqa: E402
                      build_received, build_sent, crc16)

HERE = os.path.dirname(os.path.abspath(__file__))

PERMIT_JOIN_CLOSE = bytes.fromhex("FE 0F 00 00 00 00 00 00 02 01 00 FC 00 01 00 00 86 9C")
MAC_REQUEST = build_sent(0, 0, 0x0000, 0, 2, 1, 0xFC00, 0x0D)
SIM_MAC_WIRE = bytes.fromhex("88 77 66 55 44 33 22 11")  # default "1122334455667788", least significant first


def with_crc(body_hex: str) -> bytes:
    body = bytes.fromhex(body_hex)
    return bytes([0xFE]) + (len(body) + 2).to_bytes(2, "little") + body + crc16(body).to_bytes(2, "little")


def corrupt_crc(frame: bytes) -> bytes:
    return frame[:-1] + bytes([frame[-1] ^ 0xFF])


def coord_request(command, data=b"", frame_id=0, response=0, endpoint=0, addr_mode=2):
    return build_sent(frame_id, response, 0x0000, endpoint, addr_mode, 1, 0xFC00, command, data)


@pytest.fixture
def sim():
    s = CoordinatorSim()
    s.start()
    yield s
    s.stop()


@pytest.fixture
def port(sim):
    """The gateway's end of the pty."""
    fd = os.open(sim.device_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    yield fd
    os.close(fd)


class FrameStream:
    """Reads whole coordinator-to-gateway frames from the gateway's end, with a deadline."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""

    def read(self, timeout=3.0):
        deadline = time.monotonic() + timeout
        while True:
            start = self.buf.find(b"\xFE")
            if start >= 0 and len(self.buf) >= start + 3:
                end = start + 3 + (self.buf[start + 1] | self.buf[start + 2] << 8)
                if len(self.buf) >= end:
                    frame, self.buf = self.buf[start:end], self.buf[end:]
                    return frame
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no frame from the simulator in {timeout} s; have {self.buf.hex()}")
            if select.select([self.fd], [], [], remaining)[0]:
                self.buf += os.read(self.fd, 4096)


def test_crc_and_frame_layouts():
    assert crc16(b"123456789") == 0x29B1
    assert build_sent(0, 0, 0x0000, 0, 2, 1, 0xFC00, 0x00, b"\x00") == PERMIT_JOIN_CLOSE
    assert len(MAC_REQUEST) == 17 and MAC_REQUEST[1:3] == b"\x0E\x00"
    # A report in the received layout, worked out by hand with the same CRC.
    assert build_received(0x1C, 1, 0x1234, 1, 0, 0x0006, 0x0A, bytes.fromhex("01 0000 10 01")) == \
        bytes.fromhex("FE 12 00 1C 01 34 12 01 00 06 00 0A 05 00 01 00 00 10 01 56 6D")

    f = Frame.parse(PERMIT_JOIN_CLOSE)
    assert (f.frame_id, f.response, f.address, f.endpoint, f.addr_mode, f.specific, f.cluster, f.command,
            f.data, f.crc_ok, f.length_ok) == (0, 0, 0, 0, 2, 1, 0xFC00, 0, b"\x00", True, True)


LOADER_FRAME = bytes.fromhex("FE 00 4D 10 5D")
INSTALL_CODE = coord_request(0x07, bytes(range(26)), addr_mode=0)  # written with 213 zero bytes after it


@pytest.mark.parametrize("chunks, frames, noise, pending", [
    pytest.param([b"\x00\x13\x37"] + [bytes([b]) for b in PERMIT_JOIN_CLOSE],
                 [PERMIT_JOIN_CLOSE], b"\x00\x13\x37", b"", id="single-bytes-after-noise"),
    pytest.param([PERMIT_JOIN_CLOSE + MAC_REQUEST], [PERMIT_JOIN_CLOSE, MAC_REQUEST], b"", b"",
                 id="two-frames-in-one-read"),
    pytest.param([b"\xFE\x0F\x00" + PERMIT_JOIN_CLOSE], [PERMIT_JOIN_CLOSE], b"\xFE\x0F\x00", b"",
                 id="stray-start-byte-before-frame"),
    pytest.param([corrupt_crc(PERMIT_JOIN_CLOSE), MAC_REQUEST], [corrupt_crc(PERMIT_JOIN_CLOSE), MAC_REQUEST],
                 b"", b"", id="bad-crc-kept"),
    pytest.param([LOADER_FRAME + MAC_REQUEST], [MAC_REQUEST], LOADER_FRAME, b"", id="oversized-length-is-noise"),
    pytest.param([INSTALL_CODE + bytes(213), MAC_REQUEST], [INSTALL_CODE, MAC_REQUEST], bytes(213), b"",
                 id="install-code-padding"),
    pytest.param([PERMIT_JOIN_CLOSE[:10]], [], b"", PERMIT_JOIN_CLOSE[:10], id="incomplete-frame-pending"),
])
def test_reader_reassembly(chunks, frames, noise, pending):
    reader = FrameReader()
    items = [item for chunk in chunks for item in reader.feed(chunk)]
    got = [item for item in items if isinstance(item, Frame)]
    assert [f.raw for f in got] == frames
    assert [f.crc_ok for f in got] == [crc16(raw[3:-2]) == int.from_bytes(raw[-2:], "little") for raw in frames]
    assert all(f.length_ok for f in got)
    assert b"".join(item.data for item in items if not isinstance(item, Frame)) == noise
    assert reader.pending == pending


def test_gateway_frames_recorded_in_order_through_pty(sim, port):
    os.write(port, b"\x55\xAA" + PERMIT_JOIN_CLOSE[:7])
    os.write(port, PERMIT_JOIN_CLOSE[7:])
    bad = corrupt_crc(MAC_REQUEST)
    os.write(port, bad)

    first = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0, timeout=5)
    assert first.raw == PERMIT_JOIN_CLOSE and first.crc_ok
    mark = sim.mark()
    assert mark >= 1
    second = sim.wait_for(lambda f: f.command == 0x0D, timeout=5)
    assert second.raw == bad and not second.crc_ok
    assert [f.raw for f in sim.frames()] == [PERMIT_JOIN_CLOSE, bad]
    assert [f.time for f in sim.frames()] == sorted(f.time for f in sim.frames())
    assert b"".join(c.data for c in sim.raw_chunks()) == b"\x55\xAA"

    # `since` skips what was seen; the time-out names what did arrive.
    with pytest.raises(FrameTimeout, match="cmd=0D .*BAD-CRC"):
        sim.wait_for(lambda f: f.command == 0, timeout=0.2, since=mark)
    sim.clear()
    assert sim.frames() == [] and sim.raw_chunks() == []


@pytest.mark.parametrize("inject, body_hex", [
    pytest.param(lambda s: s.inject_announce("00124b0001020304", 0x1234, zigbee_type=2),
                 "01 01 3412 00 01 00FC 00 0900 0403020100 4B1200 02", id="announce"),
    pytest.param(lambda s: s.inject_coord(0x17, b"\x00\x00\x2A"),
                 "01 01 0000 00 01 00FC 17 0300 00002A", id="coordinator-message"),
    pytest.param(lambda s: s.inject_default_response(0x21, 0x1234, 1, 0x0006, 0x01),
                 "21 00 3412 01 00 0600 0B 0200 0100", id="default-response"),
    pytest.param(lambda s: s.inject_report(0x1234, 1, 0x0006, [(0x0000, 0x10, b"\x01"), (0x4003, 0x30, b"\xFF")]),
                 "01 01 3412 01 00 0600 0A 0900 02 000010 01 034030 FF", id="report"),
    pytest.param(lambda s: s.inject_body(bytes.fromhex("1C 01 3412 01 00 0600 0A 0500 01 000010 01")),
                 "1C 01 3412 01 00 0600 0A 0500 01 000010 01", id="raw-body"),
])
def test_injected_frame_read_back_intact(sim, port, inject, body_hex):
    written = inject(sim)
    expected = with_crc(body_hex)
    assert written == expected
    assert FrameStream(port).read() == expected
    assert sim.injected()[-1].raw == expected


def test_notice_ids_wrap_to_one(sim, port):
    stream = FrameStream(port)
    ids = []
    for _ in range(256):
        sim.inject_coord(0x4B)
        ids.append(stream.read()[3])
    assert ids[:2] == [1, 2] and ids[254:] == [255, 1]


NET_INFO = bytes(range(0x40, 0x40 + 60))
SENTINEL = coord_request(0x30, frame_id=0x77, endpoint=8)  # its answer closes each case


def answer(command, data, frame_id=0, endpoint=0, frame_type=1, cluster=0xFC00):
    return (frame_type, frame_id, 0x0000, endpoint, cluster, command, bytes(data))


def default_response(frame_id, endpoint, command, cluster=0xFC00):
    return answer(0x0B, bytes([command, 0]), frame_id, endpoint, frame_type=0, cluster=cluster)


@pytest.mark.parametrize("setup, requests, answers", [
    pytest.param(None, [coord_request(0x0D, frame_id=5)], [answer(0x0D, SIM_MAC_WIRE, frame_id=5)], id="mac"),
    pytest.param(None, [coord_request(0x2E, endpoint=8), coord_request(0x2F, endpoint=8)],
                 [answer(0x36, b"\x01\x00", endpoint=8), answer(0x37, b"\x00\x01", endpoint=8)], id="versions"),
    pytest.param(None, [coord_request(0x0B, b"\x0A"), coord_request(0x0A)],
                 [answer(0x0B, b"\x00"), answer(0x0A, b"\x0A")], id="set-power"),
    pytest.param(None, [coord_request(0x09, b"\x0F"), coord_request(0x09, b"\x1E"), coord_request(0x08)],
                 [answer(0x09, b"\x00\x0F"), answer(0x09, b"\x01\x0F"), answer(0x08, b"\x0F")], id="channel"),
    pytest.param(None, [coord_request(0x0C)], [answer(0x0C, b"\x62\x1A")], id="pan-id"),
    pytest.param(None, [INSTALL_CODE + bytes(213)], [answer(0x07, b"\x00")], id="install-code"),
    pytest.param(None, [coord_request(0x17, b"\x01"), coord_request(0x19, b"\x50"), coord_request(0x00, b"\x00"),
                        coord_request(0x53, b"\x00\x00\x00\x65", endpoint=8)], [], id="recorded-only"),
    pytest.param(None, [coord_request(0x52, b"\x01\x00\x01\x00", response=1, addr_mode=0)],
                 [default_response(0, 0, 0x52)], id="led-default-response"),
    pytest.param(None, [coord_request(0x4E, NET_INFO, frame_id=9, response=1, addr_mode=0),
                        coord_request(0x4C, frame_id=10, response=1, addr_mode=0)],
                 [answer(0x4F, NET_INFO, frame_id=9), default_response(9, 0, 0x4E),
                  answer(0x4D, NET_INFO, frame_id=10), default_response(10, 0, 0x4C)], id="network-info"),
    pytest.param(None, [corrupt_crc(coord_request(0x0D))], [], id="bad-crc-not-answered"),
    pytest.param(lambda s: s.auto.discard(0x0D), [coord_request(0x0D)], [], id="switched-off"),
])
def test_auto_answers(sim, port, setup, requests, answers):
    if setup:
        setup(sim)
    for request in requests + [SENTINEL]:
        os.write(port, request)
    stream = FrameStream(port)
    got = []
    while True:
        f = Injected.parse(stream.read())
        fields = (f.frame_type, f.frame_id, f.address, f.endpoint, f.cluster, f.command, f.data)
        if fields == answer(0x38, b"\x02\x00", frame_id=0x77, endpoint=8):
            break
        got.append(fields)
    assert got == answers


def test_permit_join_window_ends_with_notice(sim, port):
    opened = time.monotonic()
    os.write(port, coord_request(0x00, b"\x01"))
    notice = Injected.parse(FrameStream(port).read(timeout=5))
    assert (notice.frame_type, notice.cluster, notice.command, notice.data) == (1, 0xFC00, 0x51, bytes(4))
    assert sim.injected()[-1].raw == notice.raw
    assert sim.injected()[-1].time - opened >= 0.9


def open_fds():
    return set(os.listdir("/proc/self/fd"))


def test_stop_ends_thread_and_closes_fds():
    before_fds, before_threads = open_fds(), set(threading.enumerate())
    s = CoordinatorSim().start()
    assert os.path.exists(s.device_path)
    s.stop()
    s.stop()
    assert open_fds() == before_fds
    assert set(threading.enumerate()) == before_threads
    with pytest.raises(RuntimeError):
        s.inject_coord(0x4B)


def test_command_line(tmp_path):
    link, control, log = tmp_path / "coord", tmp_path / "ctl", tmp_path / "frames.log"
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "coordsim.py"), "--link", str(link),
                             "--control", str(control), "--log", str(log), "--mac", "00124b00aabbccdd"],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert select.select([proc.stdout], [], [], 10)[0], "simulator printed no link path"
        assert proc.stdout.readline().strip() == str(link)
        assert oct(os.stat(control).st_mode & 0o777) == "0o600"
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        ctl.settimeout(5)
        ctl.connect(str(control))
        replies = ctl.makefile("r")
        try:
            stream = FrameStream(fd)
            ctl.sendall(b"announce 00124b0001020304 1234 2\n")
            assert replies.readline() == "ok\n"
            assert stream.read() == with_crc("01 01 3412 00 01 00FC 00 0900 0403020100 4B1200 02")

            os.write(fd, coord_request(0x0D) + coord_request(0x4E, NET_INFO, response=1, addr_mode=0))
            assert Injected.parse(stream.read()).data == bytes.fromhex("ddccbbaa004b1200")
            assert Injected.parse(stream.read()).command == 0x4F
            ctl.sendall(b"frames 2\nbogus\n")
            lines = [replies.readline() for _ in range(4)]
            assert "(get MAC)" in lines[0] and "(write network info)" in lines[1] and lines[2] == "ok\n"
            assert lines[3].startswith("error:")
        finally:
            ctl.close()
            os.close(fd)
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
    assert not os.path.lexists(link) and not os.path.lexists(control)
    text = log.read_text()
    assert " sim>gw FE 16 00 01 01 34 12 " in text and " gw>sim FE 0E 00 " in text
    assert "(announce)" in text and "hidden" in text
    assert NET_INFO.hex(" ").upper() not in text and NET_INFO.hex() not in text
