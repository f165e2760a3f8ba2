#!/usr/bin/python3
"""Coordinator simulator: stands in for the ZigBee coordinator chip on a pseudo-terminal.

The daemon opens `device_path` with -d as if it were the serial port. The simulator reassembles and records
every frame the daemon writes, answers the coordinator's own 0xFC00 management commands, and lets a test
inject frames as the coordinator or as a device would send them.

    sim = CoordinatorSim(mac="1122334455667788")
    sim.start()                                   # pty + one reader thread
    ...run meshhubd -d sim.device_path...
    f = sim.wait_for(lambda f: f.cluster == 0xFC00 and f.command == 0, timeout=10)
    sim.inject_announce("00124b0001020304", 0x1234, zigbee_type=1)
    sim.stop()                                    # ends the thread, closes both fds

Settings (constructor keywords, also plain attributes the answers read): mac (16 hex digits, most
significant first, or 8 wire bytes), image_type (2 selects the CC2538 flashing path, 5 or 0xD5FB the MG21
one), hw_version, fw_version, channel, power, pan_id, network_info (60 bytes; random network key by
default), auto (False: no answers at all), log_path (one line per frame, both directions).

Recording (gateway -> coordinator):
    frames()            snapshot of parsed `Frame`s, oldest first; frames with a bad CRC are kept (crc_ok False)
    raw_chunks()        bytes that were not part of a frame (noise, stray zeros, loader/XMODEM traffic)
    injected()          every `Injected` frame the simulator wrote, auto answers included
    mark()              current frame count; pass it as wait_for(..., since=mark) to wait for a newer frame
    wait_for(pred, timeout=5.0, since=0)
                        first recorded frame (from index `since`) for which pred(frame) is true; raises
                        FrameTimeout (an AssertionError) listing the recent traffic when none comes in time
    clear()             forgets frames, raw chunks and injected frames (marks taken before become invalid)
    errors              exceptions caught on the reader thread (also listed by FrameTimeout)

Injection (coordinator -> gateway; each writes one complete frame in one write call and returns its bytes):
    inject_raw(data)                  bytes as they are (noise, split frames, broken frames)
    inject_body(body)                 body from frame id through data; start byte, length and CRC added
    inject_frame(frame_type, address, endpoint, specific, cluster, command, data, frame_id=None)
    inject_coord(command, data, address=0, endpoint=0, frame_id=None)      0xFC00 message
    inject_default_response(frame_id, address, endpoint, cluster, command, status=0)
    inject_announce(mac, nwk, zigbee_type=1)
    inject_report(address, endpoint, cluster, records, count=None)
    A frame_id of None takes the simulator's own notice counter (1..255, then 1 again).

Simulated devices (the device side of the join, answered from the device's NWK address):
    add_device(SimDevice(mac, nwk, zigbee_type=1, endpoints={ep: Endpoint(device_id, profile, ins, outs)}))
    join(device)        add_device and inject its announce
    devices             {nwk: SimDevice}
    A known device answers active endpoints (0x25: count, endpoints) and simple descriptors (0x26: device id,
    profile, input and output cluster lists; byte-identical on every repeat) and, as the bind's source, ZDO binds
    (0x02: data = status, from SimDevice.bind_status, default 0; a cluster in SimDevice.silent_binds is never
    answered). SimDevice.silent makes it answer nothing.
    Binding-table requests (0x04, data = start index) get status 0, the table size, the start index and up to
    three entries of SimDevice.binding_table; endpoints in SimDevice.silent_descriptors never answer 0x26.
    permit_join_open    True while the last permit join's window runs

Auto answers: `auto` is the set of sub-commands answered (all of AUTO_ANSWERS at start; discard a number to
stop answering it); `default_responses` switches the type-0 default response to frames addressed to the
coordinator that ask for one. Frames with a bad CRC are never answered, as a real chip drops them.

Choices of the coordinator's side (its firmware is not ours, so these are ours to pick):
    - Answers come from address 0x0000 and the request's endpoint, with the request's frame id.
    - Permit join with D > 0 seconds: after D s the window-end notice 0x51 with data 00 00 00 00; a later
      permit join replaces the window, D = 0 cancels it without a notice.
    - Set channel accepts 11..26 (status 0); another channel gets status 1 and the current channel.
    - A default response is type 0, specific 0, the request's cluster, ZCL command 0x0B, data (command, status).
    - Sub-commands without a known answer (heartbeat 0x17, heartbeat period 0x19, LED 0x52, clock 0x53, ...)
      are only recorded.
    - The log file hides the data bytes of frames that carry keys or install codes.

Command line: see main(); `--control` gives a line-based Unix socket ("help" lists the commands).
"""

from __future__ import annotations

import argparse
import errno
import os
import secrets
import select
import selectors
import signal
import socket
import stat
import sys
import threading
import time
import tty
from dataclasses import dataclass
from typing import Callable, Iterable, Optional, Sequence, Union

START = 0xFE
CLUSTER_COORD = 0xFC00

# Body = frame id .. data length (12 bytes), data, CRC (2): a sent frame without data has length 14.
SENT_HEADER = 12
MIN_SENT_LENGTH = SENT_HEADER + 2
# Longer length fields mean the start byte was noise (the gateway's reader drains those too).
MAX_LENGTH = 512
# Received body: no response flag and no address mode, so 11 header bytes.
RECV_HEADER = 11

WRITE_TIMEOUT = 5.0

# Sub-commands whose data holds keys or install codes: hidden in the log.
SECRET_COMMANDS = frozenset({0x07, 0x16, 0x4D, 0x4E, 0x4F})

# Log names of 0xFC00 sub-commands, per direction.
SENT_NAMES = {
    0x00: "permit join", 0x01: "factory new", 0x02: "bind", 0x03: "unbind", 0x04: "binding table",
    0x05: "boot loader", 0x06: "leave request", 0x07: "install code", 0x08: "get channel",
    0x09: "set channel", 0x0A: "get power", 0x0B: "set power", 0x0C: "get PAN id", 0x0D: "get MAC",
    0x17: "heartbeat", 0x19: "heartbeat period", 0x24: "OTA LED", 0x25: "active endpoints",
    0x26: "simple descriptor", 0x27: "NWK address request", 0x2A: "remove link key",
    0x2E: "get hw version", 0x2F: "get fw version", 0x30: "get image type", 0x31: "UART transmit",
    0x33: "Mgmt_Lqi", 0x4C: "read network info", 0x4E: "write network info", 0x50: "apply network info",
    0x52: "LED", 0x53: "set clock", 0x56: "neighbour table",
}
RECEIVED_NAMES = {
    0x00: "announce", 0x02: "bind response", 0x03: "unbind response", 0x04: "binding table",
    0x06: "leave", 0x07: "install code result", 0x08: "channel", 0x09: "set channel result",
    0x0A: "power", 0x0B: "set power result", 0x0C: "PAN id", 0x0D: "MAC", 0x17: "heartbeat",
    0x23: "member info", 0x25: "active endpoints", 0x26: "simple descriptor", 0x28: "bind accepted",
    0x29: "unbind accepted", 0x2A: "NWK address", 0x36: "hw version", 0x37: "fw version",
    0x38: "image type", 0x40: "address conflict", 0x4B: "coordinator restarted", 0x4D: "network info",
    0x4F: "network info echo", 0x51: "permit join end", 0x56: "neighbour table", 0x59: "error code",
    0x90: "virtual device",
}


def crc16(data: bytes, crc: int = 0xFFFF) -> int:
    """CRC-16/CCITT-FALSE: polynomial 0x1021, MSB first, no reflection, no final XOR."""
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def le16(value: int) -> bytes:
    return (value & 0xFFFF).to_bytes(2, "little")


def close_body(body: bytes) -> bytes:
    """Start byte, length (body + CRC), body, CRC low byte first."""
    body = bytes(body)
    return bytes([START]) + le16(len(body) + 2) + body + le16(crc16(body))


def build_sent(frame_id: int, response: int, address: int, endpoint: int, addr_mode: int, specific: int,
               cluster: int, command: int, data: bytes = b"") -> bytes:
    """A frame in the gateway-to-coordinator layout (what the daemon writes)."""
    data = bytes(data)
    body = bytes([frame_id, response]) + le16(address) + bytes([endpoint, addr_mode, specific]) \
        + le16(cluster) + bytes([command]) + le16(len(data)) + data
    return close_body(body)


def build_received(frame_id: int, frame_type: int, address: int, endpoint: int, specific: int, cluster: int,
                   command: int, data: bytes = b"") -> bytes:
    """A frame in the coordinator-to-gateway layout (what the daemon reads)."""
    data = bytes(data)
    body = bytes([frame_id, frame_type]) + le16(address) + bytes([endpoint, specific]) + le16(cluster) \
        + bytes([command]) + le16(len(data)) + data
    return close_body(body)


def mac_bytes(mac: Union[str, int, bytes]) -> bytes:
    """MAC in wire order (least significant byte first) from text/int (most significant first) or wire bytes."""
    if isinstance(mac, (bytes, bytearray)):
        if len(mac) != 8:
            raise ValueError("MAC must be 8 bytes")
        return bytes(mac)
    if isinstance(mac, str):
        text = mac.replace(":", "").replace("-", "")
        if len(text) != 16:
            raise ValueError(f"MAC text must be 16 hex digits: {mac!r}")
        mac = int(text, 16)
    return mac.to_bytes(8, "little")


def mac_text(wire: bytes) -> str:
    return bytes(reversed(wire)).hex()


def _hex(data: bytes) -> str:
    return data.hex(" ").upper()


@dataclass(frozen=True)
class Frame:
    """One frame the gateway wrote (gateway-to-coordinator layout)."""
    frame_id: int
    response: int
    address: int
    endpoint: int
    addr_mode: int
    specific: int
    cluster: int
    command: int
    data: bytes
    crc_ok: bool
    length_ok: bool     # data length field + 14 == length field
    raw: bytes          # start byte through CRC
    time: float         # time.monotonic() at receipt

    @classmethod
    def parse(cls, raw: bytes, at: float = 0.0) -> "Frame":
        body = raw[3:]
        n = len(body)
        if n < MIN_SENT_LENGTH:
            raise ValueError(f"frame body of {n} bytes is shorter than {MIN_SENT_LENGTH}")
        data_len = body[10] | body[11] << 8
        return cls(frame_id=body[0], response=body[1], address=body[2] | body[3] << 8, endpoint=body[4],
                   addr_mode=body[5], specific=body[6], cluster=body[7] | body[8] << 8, command=body[9],
                   data=bytes(body[SENT_HEADER:min(SENT_HEADER + data_len, n - 2)]),
                   crc_ok=crc16(body[:n - 2]) == (body[n - 2] | body[n - 1] << 8),
                   length_ok=data_len + MIN_SENT_LENGTH == n, raw=bytes(raw), time=at)

    @property
    def secret(self) -> bool:
        return self.cluster == CLUSTER_COORD and self.command in SECRET_COMMANDS

    def summary(self, hide_secrets: bool = False) -> str:
        data = f"<{len(self.data)} bytes hidden>" if hide_secrets and self.secret else self.data.hex()
        text = (f"id={self.frame_id:02X} rsp={self.response} addr={self.address:04X} ep={self.endpoint} "
                f"mode={self.addr_mode} spec={self.specific} cluster={self.cluster:04X} cmd={self.command:02X} "
                f"data={data}")
        if self.cluster == CLUSTER_COORD and self.command in SENT_NAMES:
            text += f" ({SENT_NAMES[self.command]})"
        if not self.crc_ok:
            text += " BAD-CRC"
        if not self.length_ok:
            text += " BAD-LENGTH"
        return text

    def log_hex(self) -> str:
        if not self.secret:
            return _hex(self.raw)
        return f"{_hex(self.raw[:3 + SENT_HEADER])} .. {_hex(self.raw[-2:])}"


@dataclass(frozen=True)
class Injected:
    """One frame the simulator wrote (coordinator-to-gateway layout)."""
    frame_id: int
    frame_type: int
    address: int
    endpoint: int
    specific: int
    cluster: int
    command: int
    data: bytes
    raw: bytes
    time: float

    @classmethod
    def parse(cls, raw: bytes, at: float = 0.0) -> Optional["Injected"]:
        body = raw[3:]
        if raw[:1] != bytes([START]) or len(body) < RECV_HEADER + 2:
            return None
        data_len = body[9] | body[10] << 8
        return cls(frame_id=body[0], frame_type=body[1], address=body[2] | body[3] << 8, endpoint=body[4],
                   specific=body[5], cluster=body[6] | body[7] << 8, command=body[8],
                   data=bytes(body[RECV_HEADER:min(RECV_HEADER + data_len, len(body) - 2)]),
                   raw=bytes(raw), time=at)

    @property
    def secret(self) -> bool:
        return self.cluster == CLUSTER_COORD and self.command in SECRET_COMMANDS

    def summary(self, hide_secrets: bool = False) -> str:
        data = f"<{len(self.data)} bytes hidden>" if hide_secrets and self.secret else self.data.hex()
        text = (f"id={self.frame_id:02X} type={self.frame_type} addr={self.address:04X} ep={self.endpoint} "
                f"spec={self.specific} cluster={self.cluster:04X} cmd={self.command:02X} data={data}")
        if self.frame_type == 1 and self.cluster == CLUSTER_COORD and self.command in RECEIVED_NAMES:
            text += f" ({RECEIVED_NAMES[self.command]})"
        return text

    def log_hex(self) -> str:
        if not self.secret:
            return _hex(self.raw)
        return f"{_hex(self.raw[:3 + RECV_HEADER])} .. {_hex(self.raw[-2:])}"


@dataclass(frozen=True)
class RawChunk:
    """Bytes from the gateway that were not part of a frame."""
    data: bytes
    time: float


class FrameReader:
    """Reassembles gateway frames from a byte stream; what is not a frame comes out as RawChunk."""

    def __init__(self) -> None:
        self._buf = bytearray()

    @property
    def pending(self) -> bytes:
        """Bytes held back as the start of a frame that has not fully arrived."""
        return bytes(self._buf)

    def feed(self, data: bytes, at: float = 0.0) -> list:
        buf = self._buf
        buf += data
        out: list = []
        noise = bytearray()
        i = 0
        while True:
            j = buf.find(START, i)
            if j < 0:
                noise += buf[i:]
                i = len(buf)
                break
            noise += buf[i:j]
            i = j
            if len(buf) - j < 3:
                break
            length = buf[j + 1] | buf[j + 2] << 8
            if not MIN_SENT_LENGTH <= length <= MAX_LENGTH:
                noise.append(START)
                i = j + 1
                continue
            if len(buf) - j < 3 + length:
                break
            frame = Frame.parse(bytes(buf[j:j + 3 + length]), at)
            # A stray start byte in noise makes a candidate that fails both checks; a real frame with a
            # wrong CRC keeps a consistent data length and is recorded as it is.
            if not frame.crc_ok and not frame.length_ok:
                noise.append(START)
                i = j + 1
                continue
            if noise:
                out.append(RawChunk(bytes(noise), at))
                noise = bytearray()
            out.append(frame)
            i = j + 3 + length
        if noise:
            out.append(RawChunk(bytes(noise), at))
        del buf[:i]
        return out


class FrameTimeout(AssertionError):
    """wait_for found no matching frame in time."""


# Answer rules: sub-command the gateway sends -> builder of the coordinator's answer, returning
# (answer sub-command, data) or None for no answer. Builders run on the reader thread.
def _answer_permit_join(sim: "CoordinatorSim", f: Frame):
    seconds = f.data[0] if f.data else 0
    sim._permit_join_deadline = time.monotonic() + seconds if seconds else None
    return None


def _answer_set_channel(sim: "CoordinatorSim", f: Frame):
    if f.data and 11 <= f.data[0] <= 26:
        sim.channel = f.data[0]
        return 0x09, bytes([0, sim.channel])
    return 0x09, bytes([1, sim.channel])


def _answer_set_power(sim: "CoordinatorSim", f: Frame):
    if not f.data:
        return 0x0B, bytes([1])
    sim.power = f.data[0]
    return 0x0B, bytes([0])


def _answer_write_network_info(sim: "CoordinatorSim", f: Frame):
    if len(f.data) != 60:
        return None
    sim.network_info = bytes(f.data)
    return 0x4F, sim.network_info


@dataclass
class Endpoint:
    device_id: int = 0x0100
    profile: int = 0x0104
    in_clusters: Sequence[int] = ()
    out_clusters: Sequence[int] = ()


@dataclass
class SimDevice:
    mac: Union[str, int, bytes]
    nwk: int
    zigbee_type: int = 1
    endpoints: dict = None  # endpoint number -> Endpoint
    bind_status: dict = None  # cluster -> ZDO status of its bind answer (default 0)
    silent_binds: frozenset = frozenset()
    silent: bool = False
    binding_table: list = None  # 21-byte Mgmt_Bind entries answered to 0x04 (default: an empty table)
    silent_descriptors: frozenset = frozenset()  # endpoints whose 0x26 is never answered

    def __post_init__(self) -> None:
        self.mac = mac_bytes(self.mac)
        if self.endpoints is None:
            self.endpoints = {1: Endpoint()}
        if self.bind_status is None:
            self.bind_status = {}

    def descriptor(self, endpoint: int) -> Optional[bytes]:
        ep = self.endpoints.get(endpoint)
        if ep is None:
            return None
        return (le16(ep.device_id) + le16(ep.profile) + bytes([len(ep.in_clusters)])
                + b"".join(le16(c) for c in ep.in_clusters) + bytes([len(ep.out_clusters)])
                + b"".join(le16(c) for c in ep.out_clusters))


AUTO_ANSWERS: dict = {
    0x00: _answer_permit_join,                                        # window-end notice 0x51 later
    0x07: lambda sim, f: (0x07, bytes([0])),                          # install code: status
    0x08: lambda sim, f: (0x08, bytes([sim.channel])),
    0x09: _answer_set_channel,                                        # status, channel
    0x0A: lambda sim, f: (0x0A, bytes([sim.power])),
    0x0B: _answer_set_power,                                          # status
    0x0C: lambda sim, f: (0x0C, le16(sim.pan_id)),
    0x0D: lambda sim, f: (0x0D, sim.mac),                             # MAC, least significant first
    0x2E: lambda sim, f: (0x36, le16(sim.hw_version)),
    0x2F: lambda sim, f: (0x37, le16(sim.fw_version)),
    0x30: lambda sim, f: (0x38, le16(sim.image_type)),
    0x4C: lambda sim, f: (0x4D, sim.network_info),                    # 60 bytes
    0x4E: _answer_write_network_info,                                 # echo of the 60 bytes written
}

ZIGBEE_DEFAULT_LINK_KEY = b"ZigBeeAlliance09"


def _network_info(pan_id: int, channel: int, power: int, ext_pan: bytes, mac: bytes, nwk_key: bytes) -> bytes:
    return (le16(pan_id) + bytes([channel, power]) + ext_pan + mac + ZIGBEE_DEFAULT_LINK_KEY
            + (0).to_bytes(4, "little") + nwk_key + (0).to_bytes(4, "little"))


class CoordinatorSim:
    def __init__(self, mac: Union[str, int, bytes] = "1122334455667788", image_type: int = 2,
                 hw_version: int = 1, fw_version: int = 0x0100, channel: int = 11, power: int = 10,
                 pan_id: int = 0x1A62, network_info: Optional[bytes] = None, auto: bool = True,
                 log_path: Optional[str] = None) -> None:
        self.mac = mac_bytes(mac)
        self.image_type = image_type
        self.hw_version = hw_version
        self.fw_version = fw_version
        self.channel = channel
        self.power = power
        self.pan_id = pan_id
        if network_info is None:
            network_info = _network_info(pan_id, channel, power, self.mac, self.mac, secrets.token_bytes(16))
        if len(network_info) != 60:
            raise ValueError("network info must be 60 bytes")
        self.network_info = bytes(network_info)
        self.auto = set(AUTO_ANSWERS) if auto else set()
        self.default_responses = auto
        self.device_path: Optional[str] = None
        self.errors: list = []  # exceptions caught on the reader thread

        self._log_path = log_path
        self._log = None
        self._master = -1
        self._slave = -1
        self._wake_r = -1
        self._wake_w = -1
        self._thread: Optional[threading.Thread] = None
        self._running = False
        self._reader = FrameReader()
        self._cond = threading.Condition()
        self._frames: list = []
        self._chunks: list = []
        self._injected: list = []
        self._write_lock = threading.Lock()
        self._log_lock = threading.Lock()
        self._next_id = 1
        self._permit_join_deadline: Optional[float] = None
        self.models: list = []  # device behaviour on commands (tests/sim/device_models.py)
        self.devices: dict = {}  # nwk -> SimDevice

    # -- life cycle --

    def start(self) -> "CoordinatorSim":
        if self._thread is not None:
            raise RuntimeError("simulator already started")
        self._master, self._slave = os.openpty()
        try:
            # Raw from the start: bytes queued before the daemon configures the port must not be echoed
            # or translated. Our slave fd stays open so the master never sees a hang-up between opens.
            tty.setraw(self._slave)
            os.set_blocking(self._master, False)
            self.device_path = os.ttyname(self._slave)
            self._wake_r, self._wake_w = os.pipe()
            if self._log_path:
                self._log = open(self._log_path, "a", buffering=1, encoding="utf-8")
        except BaseException:
            self._close_fds()
            raise
        self._running = True
        self._thread = threading.Thread(target=self._run, name="coordsim-reader", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        thread, self._thread = self._thread, None
        if thread is not None:
            self._running = False
            os.write(self._wake_w, b"x")
            thread.join()
        self._close_fds()

    def __enter__(self) -> "CoordinatorSim":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def _close_fds(self) -> None:
        for name in ("_master", "_slave", "_wake_r", "_wake_w"):
            fd = getattr(self, name)
            if fd >= 0:
                os.close(fd)
                setattr(self, name, -1)
        if self._log is not None:
            self._log.close()
            self._log = None

    # -- recording --

    def frames(self) -> list:
        with self._cond:
            return list(self._frames)

    def raw_chunks(self) -> list:
        with self._cond:
            return list(self._chunks)

    def injected(self) -> list:
        with self._cond:
            return list(self._injected)

    def mark(self) -> int:
        with self._cond:
            return len(self._frames)

    def clear(self) -> None:
        with self._cond:
            self._frames.clear()
            self._chunks.clear()
            self._injected.clear()

    def wait_for(self, predicate: Callable[[Frame], bool], timeout: float = 5.0, since: int = 0) -> Frame:
        deadline = time.monotonic() + timeout
        with self._cond:
            i = since
            while True:
                while i < len(self._frames):
                    frame = self._frames[i]
                    i += 1
                    if predicate(frame):
                        return frame
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise FrameTimeout(self._timeout_report(timeout, since))
                self._cond.wait(remaining)

    def _timeout_report(self, timeout: float, since: int) -> str:
        lines = [f"no matching frame from the gateway within {timeout} s "
                 f"({len(self._frames)} frames recorded, searched from index {since})"]
        recent = list(enumerate(self._frames))[-15:]
        lines.append("recent gateway frames:")
        lines += [f"  [{i}] {f.summary(hide_secrets=True)}" for i, f in recent] or ["  none"]
        lines.append("recent injected frames:")
        lines += [f"  {f.summary(hide_secrets=True)}" for f in self._injected[-5:]] or ["  none"]
        if self._chunks:
            lines.append(f"raw chunks: {len(self._chunks)}, last {self._chunks[-1].data[:32].hex()}")
        if self._reader.pending:
            lines.append(f"incomplete frame pending: {self._reader.pending[:32].hex()}")
        if self.errors:
            lines.append(f"reader errors: {self.errors[-3:]!r}")
        return "\n".join(lines)

    # -- injection --

    def inject_raw(self, data: bytes) -> bytes:
        """Writes the bytes as they are, in one write call."""
        data = bytes(data)
        if self._master < 0:
            raise RuntimeError("simulator not started")
        with self._write_lock:
            # Recorded before the bytes go out: whoever reads them may look the frame up at once.
            record = Injected.parse(data, time.monotonic())
            with self._cond:
                if record is not None:
                    self._injected.append(record)
            deadline = time.monotonic() + WRITE_TIMEOUT
            view = memoryview(data)
            while view:
                try:
                    view = view[os.write(self._master, view):]
                except BlockingIOError:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        raise TimeoutError("the gateway side stopped reading the pty") from None
                    select.select([], [self._master], [], remaining)
        self._write_log("sim>gw", record.log_hex() if record else _hex(data),
                        record.summary(hide_secrets=True) if record else "raw")
        return data

    def inject_body(self, body: bytes) -> bytes:
        return self.inject_raw(close_body(body))

    def inject_frame(self, frame_type: int, address: int, endpoint: int, specific: int, cluster: int,
                     command: int, data: bytes = b"", frame_id: Optional[int] = None) -> bytes:
        if frame_id is None:
            frame_id = self._notice_id()
        return self.inject_raw(build_received(frame_id, frame_type, address, endpoint, specific, cluster,
                                              command, data))

    def inject_coord(self, command: int, data: bytes = b"", address: int = 0, endpoint: int = 0,
                     frame_id: Optional[int] = None) -> bytes:
        return self.inject_frame(1, address, endpoint, 1, CLUSTER_COORD, command, data, frame_id)

    def inject_default_response(self, frame_id: int, address: int, endpoint: int, cluster: int, command: int,
                                status: int = 0) -> bytes:
        return self.inject_frame(0, address, endpoint, 0, cluster, 0x0B, bytes([command, status]), frame_id)

    def inject_announce(self, mac: Union[str, int, bytes], nwk: int, zigbee_type: int = 1) -> bytes:
        return self.inject_coord(0x00, mac_bytes(mac) + bytes([zigbee_type]), address=nwk)

    def inject_report(self, address: int, endpoint: int, cluster: int,
                      records: Union[bytes, Sequence[tuple]], count: Optional[int] = None) -> bytes:
        """Report Attributes: data = record count, then records (id LE16, type, value).

        `records` is a list of (attribute id, ZCL type, value bytes), or the record bytes themselves, in
        which case `count` must be given."""
        if isinstance(records, (bytes, bytearray)):
            if count is None:
                raise ValueError("count is needed with record bytes")
            body = bytes(records)
        else:
            body = b"".join(le16(attr) + bytes([zcl_type]) + bytes(value) for attr, zcl_type, value in records)
            count = len(records) if count is None else count
        return self.inject_frame(1, address, endpoint, 0, cluster, 0x0A, bytes([count]) + body)

    def add_device(self, device: SimDevice) -> SimDevice:
        with self._cond:
            self.devices[device.nwk] = device
        return device

    def join(self, device: SimDevice) -> bytes:
        """The device joins: it becomes known to the simulator and announces itself."""
        self.add_device(device)
        return self.inject_announce(device.mac, device.nwk, device.zigbee_type)

    @property
    def permit_join_open(self) -> bool:
        return self._permit_join_deadline is not None

    def _answer_device(self, f: Frame) -> None:
        """Device-side ZDO answers to the requests the gateway sends for a joining device."""
        if f.command in (0x25, 0x26):
            device = self.devices.get(f.address)
            if device is None or device.silent:
                return
            if f.command == 0x25:
                eps = sorted(device.endpoints)
                self.inject_frame(1, device.nwk, 0, 1, CLUSTER_COORD, 0x25, bytes([len(eps)] + eps), f.frame_id)
                return
            desc = device.descriptor(f.endpoint)
            if desc is not None and f.endpoint not in device.silent_descriptors:
                self.inject_frame(1, device.nwk, f.endpoint, 1, CLUSTER_COORD, 0x26, desc, f.frame_id)
        elif f.command == 0x04 and len(f.data) == 1:
            device = self.devices.get(f.address)
            if device is None or device.silent:
                return
            table = device.binding_table or []
            start = f.data[0]
            page = table[start:start + 3]
            self.inject_frame(1, device.nwk, 0, 1, CLUSTER_COORD, 0x04,
                              bytes([0, len(table), start, len(page)]) + b"".join(page), f.frame_id)
        elif f.command == 0x02 and len(f.data) == 23:
            device = self.devices.get(f.data[0] | f.data[1] << 8)
            cluster = f.data[11] | f.data[12] << 8
            if device is None or device.silent or cluster in device.silent_binds:
                return
            status = device.bind_status.get(cluster, 0)
            self.inject_frame(1, device.nwk, f.data[10], 1, CLUSTER_COORD, 0x02, bytes([status]), f.frame_id)

    def _notice_id(self) -> int:
        with self._cond:
            frame_id = self._next_id
            self._next_id = 1 if frame_id >= 255 else frame_id + 1
            return frame_id

    # -- reader thread --

    def _run(self) -> None:
        while self._running:
            timeout = None
            if self._permit_join_deadline is not None:
                timeout = max(0.0, self._permit_join_deadline - time.monotonic())
            ready, _, _ = select.select([self._master, self._wake_r], [], [], timeout)
            if self._wake_r in ready:
                break
            try:
                if self._master in ready:
                    self._read_master()
                if self._permit_join_deadline is not None and time.monotonic() >= self._permit_join_deadline:
                    self._permit_join_deadline = None
                    self.inject_coord(0x51, bytes(4))
            except Exception as exc:  # keep serving; wait_for reports it
                self.errors.append(exc)

    def _read_master(self) -> None:
        try:
            data = os.read(self._master, 4096)
        except BlockingIOError:
            return
        except OSError as exc:
            if exc.errno == errno.EIO:  # no slave open: cannot happen while we hold ours
                return
            raise
        now = time.monotonic()
        loader = getattr(self, "bootloader", None)  # tests/sim/bootloader_sim.py
        if loader is not None and loader.active:
            self._write_log("gw>sim", _hex(data), "boot loader")
            loader.feed(self, data)
            return
        items = self._reader.feed(data, now)
        with self._cond:
            for item in items:
                (self._frames if isinstance(item, Frame) else self._chunks).append(item)
            self._cond.notify_all()
        for item in items:
            if isinstance(item, Frame):
                self._write_log("gw>sim", item.log_hex(), item.summary(hide_secrets=True))
                self._answer(item)
            else:
                self._write_log("gw>sim", _hex(item.data), "raw")

    def _answer(self, f: Frame) -> None:
        if not f.crc_ok:
            return
        if f.cluster == CLUSTER_COORD and f.specific == 1 and f.command in self.auto:
            reply = AUTO_ANSWERS[f.command](self, f)
            if reply is not None:
                command, data = reply
                self.inject_coord(command, data, endpoint=f.endpoint, frame_id=f.frame_id)
        if f.cluster == CLUSTER_COORD and f.specific == 1:
            self._answer_device(f)
        for model in list(self.models):
            model.on_frame(self, f)
        if self.default_responses and f.response and f.address == 0x0000:
            self.inject_default_response(f.frame_id, 0x0000, f.endpoint, f.cluster, f.command)

    def _write_log(self, direction: str, hex_text: str, summary: str) -> None:
        if self._log is None:
            return
        now = time.time()
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(now)) + f".{int(now * 1000) % 1000:03d}"
        with self._log_lock:
            if self._log is not None:
                self._log.write(f"{stamp} {direction} {hex_text} {summary}\n")


# -- command line --

CONTROL_HELP = """commands (numbers in hex):
  inject <hex body>              frame id .. data; start byte, length and CRC are added
  raw <hex bytes>                written as they are
  coord <cmd> [hex data]         0xFC00 message from the coordinator (e.g. coord 17 000001)
  announce <mac> <nwk> [type]    device announce (mac as 16 hex digits, most significant first)
  report <nwk> <ep> <cluster> <attr> <type> <hex value>
  frames [n]                     the last n (default all) frames from the gateway
  help"""


def control_command(sim: CoordinatorSim, line: str) -> list:
    """Runs one control line; returns the reply lines (last one "ok" or "error: ...")."""
    words = line.split()
    if not words:
        return []
    cmd, args = words[0].lower(), words[1:]
    try:
        if cmd == "inject" and args:
            sim.inject_body(bytes.fromhex("".join(args)))
        elif cmd == "raw" and args:
            sim.inject_raw(bytes.fromhex("".join(args)))
        elif cmd == "coord" and args:
            sim.inject_coord(int(args[0], 16), bytes.fromhex("".join(args[1:])))
        elif cmd == "announce" and len(args) in (2, 3):
            sim.inject_announce(args[0], int(args[1], 16), int(args[2], 16) if len(args) == 3 else 1)
        elif cmd == "report" and len(args) == 6:
            nwk, ep, cluster, attr, zcl_type = (int(a, 16) for a in args[:5])
            sim.inject_report(nwk, ep, cluster, [(attr, zcl_type, bytes.fromhex(args[5]))])
        elif cmd == "frames" and len(args) <= 1:
            frames = sim.frames()
            if args:
                frames = frames[-int(args[0]):] if int(args[0]) > 0 else []
            return [f.summary(hide_secrets=True) for f in frames] + ["ok"]
        elif cmd == "help":
            return CONTROL_HELP.splitlines() + ["ok"]
        else:
            return ["error: unknown command or wrong arguments (try help)"]
    except (ValueError, OverflowError) as exc:
        return [f"error: {exc}"]
    return ["ok"]


def _serve(sim: CoordinatorSim, listener: Optional[socket.socket], wake_fd: int) -> None:
    """Main-thread loop: control connections until a signal arrives on wake_fd."""
    sel = selectors.DefaultSelector()
    sel.register(wake_fd, selectors.EVENT_READ, "signal")
    if listener is not None:
        sel.register(listener, selectors.EVENT_READ, "listen")
    buffers: dict = {}
    try:
        while True:
            for key, _ in sel.select():
                if key.data == "signal":
                    return
                if key.data == "listen":
                    conn, _ = listener.accept()
                    sel.register(conn, selectors.EVENT_READ, "conn")
                    buffers[conn] = b""
                    continue
                conn = key.fileobj
                chunk = conn.recv(4096)
                if not chunk:
                    sel.unregister(conn)
                    del buffers[conn]
                    conn.close()
                    continue
                buffers[conn] += chunk
                while b"\n" in buffers[conn]:
                    line, buffers[conn] = buffers[conn].split(b"\n", 1)
                    reply = control_command(sim, line.decode("utf-8", "replace"))
                    if reply:
                        conn.sendall(("\n".join(reply) + "\n").encode())
    finally:
        for conn in buffers:
            conn.close()
        sel.close()


def _is_socket(path: str) -> bool:
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def _remove_link(path: str, target: str) -> None:
    if os.path.islink(path) and os.readlink(path) == target:
        os.unlink(path)


def main(argv: Optional[Iterable[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="ZigBee coordinator simulator on a pseudo-terminal")
    parser.add_argument("--link", required=True, help="symlink to create to the pty (give it to the daemon's -d)")
    parser.add_argument("--log", help="append one line per frame to this file")
    parser.add_argument("--control", help="Unix stream socket for control commands, one per line")
    parser.add_argument("--mac", default="1122334455667788", help="coordinator MAC, 16 hex digits")
    parser.add_argument("--demo-devices", action="store_true",
                        help="a lamp, a door sensor and a wall switch join when permit join opens")
    args = parser.parse_args(list(argv) if argv is not None else None)

    try:
        mac_bytes(args.mac)
    except ValueError as exc:
        parser.error(str(exc))
    if os.path.lexists(args.link) and not os.path.islink(args.link):
        parser.error(f"{args.link} exists and is not a symlink")
    if len(args.link) > 32:
        print(f"coordsim: warning: {args.link} is longer than the 32 characters the daemon accepts",
              file=sys.stderr)

    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: None)

    listener = None
    sim = CoordinatorSim(mac=args.mac, log_path=args.log)
    if args.demo_devices:
        import demo_devices  # beside this file
        demo_devices.attach(sim)
    try:
        if args.control:
            if _is_socket(args.control):
                os.unlink(args.control)  # stale socket of an earlier run
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            old_mask = os.umask(0o177)  # the socket injects frames: owner only
            try:
                listener.bind(args.control)
            finally:
                os.umask(old_mask)
            listener.listen(4)
        sim.start()
        if os.path.islink(args.link):
            os.unlink(args.link)
        os.symlink(sim.device_path, args.link)
        try:
            print(args.link, flush=True)
            _serve(sim, listener, wake_r)
        finally:
            _remove_link(args.link, sim.device_path)
    finally:
        if listener is not None:
            listener.close()
            if _is_socket(args.control):
                os.unlink(args.control)
        sim.stop()
        signal.set_wakeup_fd(-1)
        os.close(wake_r)
        os.close(wake_w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
