"""The Unix-domain socket "/tmp/UNIX.domain" as local apps and virtual drivers see it."""
import os
import socket
import stat
import time

import pytest

from broker_helpers import dispatcher_is_standin

DRIVER_CODE = 4660
PERMIT_JOIN_180 = bytes.fromhex("FE0F000000000000020100FC0001 00B40000".replace(" ", ""))


def frame(fid, data=b""):
    return bytes([0xF9, fid]) + len(data).to_bytes(2, "little") + data


class UdsPeer:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self, timeout=5.0, skip_ids=(3, 5)):
        """The next outbound frame (id, data), skipping heartbeats and JSON (debug lines reach every app)."""
        deadline = time.monotonic() + timeout
        while True:
            while len(self.buf) >= 4:
                assert self.buf[0] == 0xF8, self.buf[:8].hex()
                n = int.from_bytes(self.buf[2:4], "little")
                if len(self.buf) < 4 + n:
                    break
                fid, data, self.buf = self.buf[1], self.buf[4:4 + n], self.buf[4 + n:]
                if fid not in skip_ids:
                    return fid, data
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buf += chunk

    def close(self):
        self.sock.close()


@pytest.fixture
def uds_daemon(root, start_daemon):
    root.write("/home/vtr/qzkDat/DriveCodeFile.dat", "%d,1,2,3,4\r\n" % DRIVER_CODE)
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def test_socket_file_is_owner_only(uds_daemon, root):
    mode = os.stat(root.file("/tmp/UNIX.domain")).st_mode
    assert stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o600


def test_app_logs_in_gets_heartbeats_and_json_replies(uds_daemon, root):
    app = UdsPeer(root.file("/tmp/UNIX.domain"))
    app.send(b"\x00\x11" + frame(4))  # stray bytes before the frame are dropped
    assert app.read_frame() == (4, b"")
    beat = app.read_frame(timeout=8, skip_ids=())
    assert beat[0] == 3 and len(beat[1]) == 1 and 1 <= beat[1][0] <= 254
    # An app is no driver.
    app.send(frame(9))
    assert app.read_frame() == (2, b"\x01")
    if dispatcher_is_standin(uds_daemon):
        pytest.skip("the command dispatcher is not built yet")
    app.send(frame(5, b'{"Command":101}'))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        got = app.read_frame(timeout=deadline - time.monotonic(), skip_ids=(3,))
        assert got is not None, "no JSON reply"
        if got[0] == 5 and b'"Data_ID":101' in got[1].replace(b" ", b"").replace(b"\t", b""):
            break
    app.close()


def test_listed_driver_logs_in_and_exchanges_frames(uds_daemon, root):
    driver = UdsPeer(root.file("/tmp/UNIX.domain"))
    # Before its login a coordinator frame is refused.
    driver.send(frame(0, b"\xfe\x01\x00\x00"))
    assert driver.read_frame() == (2, b"\x01")
    driver.send(frame(1, DRIVER_CODE.to_bytes(4, "little")))
    assert driver.read_frame() == (1, DRIVER_CODE.to_bytes(4, "little"))
    assert driver.read_frame(timeout=5) == (0, PERMIT_JOIN_180)
    driver.send(frame(9))
    assert driver.read_frame() == (9, b"0211223344550000000")
    driver.send(frame(7, bytes.fromhex("0500060007000800")))
    assert driver.read_frame() == (7, b"\x00")
    with open(root.file("/home/vtr/qzkDat/DriveCodeFile.dat"), "rb") as f:
        assert f.read() == b"%d,5,6,7,8\r\n" % DRIVER_CODE
    # A code that is not listed is refused with code 0.
    other = UdsPeer(root.file("/tmp/UNIX.domain"))
    other.send(frame(1, (DRIVER_CODE + 1).to_bytes(4, "little")))
    assert other.read_frame() == (1, b"\x00\x00\x00\x00")
    driver.close()
    other.close()
