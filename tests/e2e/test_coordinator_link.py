"""The serial link to the coordinator as the simulator sees it: frames in order with good CRCs, noise skipped."""
import pytest

from conftest import wait_until
from test_zcl import DEVICE_FILE, NWK, device_line, live_lines, record


@pytest.fixture
def known_device(start_daemon, root):
    root.write(DEVICE_FILE, device_line())
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def test_every_frame_the_daemon_writes_has_a_good_crc(known_device, sim):
    frames = sim.frames()
    assert all(f.crc_ok for f in frames), [f.summary() for f in frames if not f.crc_ok]
    assert not sim.raw_chunks(), "bytes outside frames: %r" % sim.raw_chunks()


@pytest.mark.parametrize("noise", [
    b"\x00\x01\x02\x03",                 # idle-line bytes
    b"garbage between frames",          # text that never starts a frame
    b"\xaa" * 300,                      # a long run of noise
])
def test_noise_on_the_line_is_skipped_and_the_next_frame_is_read(known_device, sim, root, noise):
    sim.inject_raw(noise)
    sim.inject_report(NWK, 1, 0x0500, record("zone", 0x0015))
    wait_until(lambda: any(" 0x00000015 " in l for l in live_lines(root)), 10,
               "the report after the noise was not handled:\n" + root.read(DEVICE_FILE, ""))


def test_start_sequence_heartbeat_reaches_the_coordinator_byte_exact(known_device, sim):
    f = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 23, 10)
    # FE, length 15, frame id 0, no response, address 0000, endpoint 0, mode 2, specific, 0xFC00, 23, [01], CRC.
    assert f.raw == bytes.fromhex("fe0f00" "0000" "0000" "00" "02" "01" "00fc" "17" "0100" "01" "2dc6"), f.summary()


def test_permit_join_close_is_the_first_frame_of_the_start(known_device, sim):
    sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 23, 10)
    first = sim.frames()[0]
    # The permit-join close (0 s), byte for byte.
    assert first.raw == bytes([0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x00, 0x01, 0x00,
                               0x00, 0x86, 0x9C]), first.summary()
