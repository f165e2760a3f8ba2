"""The microcontroller behind a virtual driver upgraded through the Unix-domain socket: a local app asks for it,
the driver host answers the boot-loader handshake and every block, and every client sees the progress."""
import json
import os

from device_helpers import Listener
from test_unix_socket import DRIVER_CODE, UdsPeer, frame

HOST_SCRIPT = "sh /home/vtr/klipper/klippy/extras/vantrel_dev/start-VELD500-vantrel-RK3308-STM32F407VET6-J58.sh"
IMAGE = bytes((i * 7) & 0xFF for i in range(100))  # four blocks, the last one 4 bytes
FIRST_ADDRESS = 0x200000
# Paths of files that exist but that a client may not have read: a ".." component, a link out of the upload
# directory.
HOSTILE = [("/tmp/../tmp", "mcu.bin"), ("/tmp", "outside.bin")]


def sbl(cmd, payload=b""):
    body = bytes([len(payload), 0x4D, cmd]) + payload
    check = 0
    for b in body:
        check ^= b
    return b"\xfe" + body + bytes([check])


def block(at):
    data = IMAGE[at:at + 32].ljust(32, b"\xff")
    return sbl(0x01, (FIRST_ADDRESS + at).to_bytes(4, "little") + (32).to_bytes(4, "little") + data)


def report(flag, percent, code=DRIVER_CODE):
    return {"Data_ID": 504, "Data": {"Flag": flag, "DriveCode": code, "Percent": percent}}


def request(command, path="/tmp", name="mcu.bin", code=DRIVER_CODE):
    data = {"ImagePath": path, "ImageName": name, "DriveCode": code}
    return json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2,
                       "Data": data}).encode()


class App(UdsPeer):
    """A local app: sends JSON requests and reads the upgrade reports that reach every app."""

    def __init__(self, path):
        super().__init__(path)
        self.send(frame(4))
        assert self.read_frame() == (4, b"")

    def ask(self, command, **kw):
        self.send(frame(5, request(command, **kw)))

    def next_report(self, timeout=10):
        while True:
            got = self.read_frame(timeout=timeout, skip_ids=(3,))
            assert got is not None, "no upgrade report"
            try:
                obj = json.loads(got[1])
            except ValueError:
                continue  # debug lines
            if isinstance(obj, dict) and obj.get("Data_ID") == 504:
                return obj


class Driver(UdsPeer):
    """The MCU host logged in as its virtual driver; reads only the boot-loader frames sent to it."""

    def __init__(self, path):
        super().__init__(path)
        self.send(frame(1, DRIVER_CODE.to_bytes(4, "little")))
        assert self.read_frame() == (1, DRIVER_CODE.to_bytes(4, "little"))

    def next_sbl(self):
        got = self.read_frame(timeout=10, skip_ids=(0, 3, 5))
        assert got is not None and got[0] == 6, got
        return got[1]

    def answer(self, cmd, status=0):
        self.send(frame(6, sbl(cmd, bytes([status]))))

    def flush(self):
        """Returns once the server has read everything sent so far: it answers the gateway-id request in order."""
        self.send(frame(9))
        got = self.read_frame(timeout=10, skip_ids=(0, 3, 5))
        assert got is not None and got[0] == 9, got


def host_starts(root):
    return root.board_commands().count(HOST_SCRIPT)


def test_upgrade_through_the_driver_host(root, start_daemon):
    root.write("/home/vtr/qzkDat/DriveCodeFile.dat", "%d,1,2,3,4\r\n" % DRIVER_CODE)
    os.makedirs(root.file("/tmp"), exist_ok=True)
    with open(root.file("/tmp/mcu.bin"), "wb") as f:
        f.write(IMAGE)
    root.write("/home/vtr/config/secret.bin", "not for clients")
    os.symlink(root.file("/home/vtr/config/secret.bin"), root.file("/tmp/outside.bin"))
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    socket_path = root.file("/tmp/UNIX.domain")
    expected = ([report(10, 0), report(2, 0)] + [report(1, 0)] * len(HOSTILE) +
                [report(2, p) for p in (0, 32, 64, 96)] + [report(0, 100)] * 2)
    broker = Listener(d, root, "mcu", "VirtualDrive/Upgrade_Respon", len(expected))
    app = App(socket_path)
    seen = []

    def next_report():
        seen.append(app.next_report())
        return seen[-1]

    # The host is restarted for every request; it has not logged in yet.
    app.ask(504)
    assert next_report() == report(10, 0)
    assert host_starts(root) == 1
    driver = Driver(socket_path)

    # A reboot repeats the handshake only: its answer starts nothing, and 509 does nothing at all.
    app.ask(508)
    assert driver.next_sbl() == sbl(0x04)
    assert next_report() == report(2, 0)
    driver.answer(0x84)
    driver.flush()
    app.ask(509)

    for path, name in HOSTILE:
        app.ask(504, path=path, name=name)
        assert next_report() == report(1, 0), path
    assert host_starts(root) == 2 + len(HOSTILE)

    app.ask(504)
    # Nothing went to the driver since the reboot's handshake: no image was opened and no block followed.
    assert driver.next_sbl() == sbl(0x04)
    assert next_report() == report(2, 0)
    driver.answer(0x84)
    assert driver.next_sbl() == block(0)
    driver.answer(0x81)
    assert driver.next_sbl() == block(32)
    driver.answer(0x81, status=1)  # refused once: the same block again
    assert driver.next_sbl() == block(32)
    for at in (64, 96):
        driver.answer(0x81)
        assert driver.next_sbl() == block(at)
    driver.answer(0x81)
    assert driver.next_sbl() == sbl(0x03)
    driver.answer(0x83)
    while len(seen) < len(expected):
        next_report()
    assert seen == expected
    assert host_starts(root) == 3 + len(HOSTILE)

    assert [p for t, p in broker.messages() if t == "VirtualDrive/Upgrade_Respon"] == expected
    driver.close()
    app.close()
