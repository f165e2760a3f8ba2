"""Boot-loader modes of the coordinator simulator.

`BootLoader` is a model (it goes into `sim.models`): the restart-to-loader command (0xFC00 command 5) makes it
active, and while it is active the simulator hands it every byte the gateway writes instead of parsing normal frames.

kind "cc2538": the serial boot loader. Frames FE LEN CMD0 CMD1 payload FCS (FCS = XOR of LEN .. payload); the
gateway's frames carry CMD0 0x4D, ours too. On entry we send CMD1 0x00; the gateway answers enter-command-line
(0x10), we send CMD1 0x10, it sends the handshake (0x04), we answer 0x84. Writes (0x01) are stored by address and
answered 0x81, reads (0x02) are served from `nv` (the 24 576-byte NV region from 0x279800) and answered 0x82,
execute (0x03) is answered 0x83 and leaves the loader.

kind "mg21": the Gecko loader menu, then XMODEM-CRC. On entry we send CMD1 0x00, the gateway answers 0x10, we send
CMD1 0x10 and then 'C' (again every `c_retry` seconds until the first block comes, as XMODEM receivers do). Every
block is checked (number, complement, CRC-16/XMODEM) and answered ACK; EOT is answered ACK; 0x32 leaves the loader.

Fault knobs: refuse_handshake (status 1), refuse_block {block index: refusals}, stall_after (blocks answered
before going silent), read_fail_at (read index answered with status 1), read_count_extra (a read reply claiming
and carrying more bytes than asked), execute_status; nak_at / can_at (XMODEM block index answered NAK / CAN).
"""
import threading
import time
from typing import Optional

SBL_CMD0 = 0x4D
NV_START = 0x279800
NV_SIZE = 0x6000
FIRMWARE_START = 0x200000
SOH, EOT, ACK, NAK, CAN = 0x01, 0x04, 0x06, 0x15, 0x18
LOADER_REBOOT = 0x32


def fcs(data: bytes) -> int:
    x = 0
    for b in data:
        x ^= b
    return x


def loader_frame(cmd1: int, payload: bytes = b"", cmd0: int = SBL_CMD0) -> bytes:
    body = bytes([len(payload), cmd0, cmd1]) + payload
    return b"\xfe" + body + bytes([fcs(body)])


def xmodem_crc16(data: bytes) -> int:
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def le32(v: int) -> bytes:
    return v.to_bytes(4, "little")


class LoaderFrames:
    """Reassembles boot-loader frames from chunks; bytes before a start byte are dropped."""

    def __init__(self) -> None:
        self.buf = b""

    def feed(self, data: bytes) -> list:
        self.buf += data
        out = []
        while True:
            start = self.buf.find(b"\xfe")
            if start < 0:
                self.buf = b""
                return out
            self.buf = self.buf[start:]
            if len(self.buf) < 2 or len(self.buf) < self.buf[1] + 5:
                return out
            n = self.buf[1]
            raw, self.buf = self.buf[:n + 5], self.buf[n + 5:]
            out.append({"cmd0": raw[2], "cmd1": raw[3], "payload": raw[4:4 + n],
                        "fcs_ok": raw[-1] == fcs(raw[1:-1]), "raw": raw})


class BootLoader:
    def __init__(self, kind: str = "cc2538", nv: Optional[bytes] = None, refuse_handshake: bool = False,
                 refuse_block: Optional[dict] = None, stall_after: Optional[int] = None,
                 read_fail_at: Optional[int] = None, read_count_extra: int = 0, execute_status: int = 0,
                 nak_at: Optional[int] = None, can_at: Optional[int] = None, c_retry: float = 0.5) -> None:
        if kind not in ("cc2538", "mg21"):
            raise ValueError(kind)
        self.kind = kind
        self.nv = bytes(nv) if nv is not None else bytes((i * 7 + 3) & 0xFF for i in range(NV_SIZE))
        if len(self.nv) != NV_SIZE:
            raise ValueError("NV region must be %d bytes" % NV_SIZE)
        self.refuse_handshake = refuse_handshake
        self.refuse_block = dict(refuse_block or {})
        self.stall_after = stall_after
        self.read_fail_at = read_fail_at
        self.read_count_extra = read_count_extra
        self.execute_status = execute_status
        self.nak_at = nak_at
        self.can_at = can_at
        self.c_retry = c_retry

        self.active = False
        self.entries = 0
        self.frames: list = []        # boot-loader frames from the gateway, in order
        self.writes: list = []        # (address, 128 data bytes) of every accepted write
        self.reads: list = []         # (address, count) of every read request
        self.blocks: list = []        # XMODEM blocks: dict(seq, data, crc_ok, complement_ok)
        self.control: list = []       # single XMODEM control bytes from the gateway (EOT, 0x32)
        self.executed = threading.Event()   # execute (cc2538) or 0x32 (mg21) received
        self._cond = threading.Condition()
        self._frames = LoaderFrames()
        self._xmodem = False
        self._xbuf = b""
        self._silent = False
        self._c_thread: Optional[threading.Thread] = None

    # -- what the tests read --

    def flash(self, start: int) -> bytes:
        """The written blocks from start on, in address order, as one byte string."""
        with self._cond:
            blocks = sorted((a, d) for a, d in self.writes if a >= start)
        out = bytearray()
        for addr, data in blocks:
            out[addr - start:addr - start + len(data)] = data
        return bytes(out)

    def image(self) -> bytes:
        with self._cond:
            return b"".join(b["data"] for b in self.blocks)

    def wait(self, predicate, timeout: float = 10.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("boot loader: condition not met in %s s; frames %d writes %d reads %d "
                                         "blocks %d control %r" % (timeout, len(self.frames), len(self.writes),
                                                                   len(self.reads), len(self.blocks), self.control))
                self._cond.wait(left)

    # -- model hook: the restart-to-loader command --

    def on_frame(self, sim, f) -> None:
        if self.active or f.cluster != 0xFC00 or f.specific != 1 or f.command != 0x05:
            return
        with self._cond:
            self.active = True
            self.entries += 1
            self._xmodem = False
            self._xbuf = b""
            self._silent = False
            self._frames = LoaderFrames()
        sim.inject_raw(loader_frame(0x00))

    # -- bytes from the gateway while active (called on the simulator's reader thread) --

    def feed(self, sim, data: bytes) -> None:
        if self._xmodem:
            self._feed_xmodem(sim, data)
            return
        for fr in self._frames.feed(data):
            with self._cond:
                self.frames.append(fr)
                self._cond.notify_all()
            if fr["cmd0"] != SBL_CMD0:
                continue
            self._on_loader_frame(sim, fr)

    def _on_loader_frame(self, sim, fr) -> None:
        cmd, p = fr["cmd1"], fr["payload"]
        if cmd == 0x10:
            sim.inject_raw(loader_frame(0x10))
            if self.kind == "mg21":
                self._xmodem = True
                self._start_c()
            return
        if self.kind != "cc2538" or self._silent:
            return
        if cmd == 0x04:
            sim.inject_raw(loader_frame(0x84, bytes([1 if self.refuse_handshake else 0])))
        elif cmd == 0x01 and len(p) >= 8:
            addr, data = int.from_bytes(p[0:4], "little"), p[8:]
            with self._cond:
                index = len(self.writes)
                refusals = self.refuse_block.get(index, 0)
                if refusals:
                    self.refuse_block[index] = refusals - 1
                elif self.stall_after is not None and index >= self.stall_after:
                    self._silent = True
                    return
                else:
                    self.writes.append((addr, bytes(data)))
                    self._cond.notify_all()
            sim.inject_raw(loader_frame(0x81, bytes([1 if refusals else 0])))
        elif cmd == 0x02 and len(p) == 8:
            addr, count = int.from_bytes(p[0:4], "little"), int.from_bytes(p[4:8], "little")
            with self._cond:
                index = len(self.reads)
                self.reads.append((addr, count))
                self._cond.notify_all()
                if self.stall_after is not None and index >= self.stall_after:
                    self._silent = True
                    return
            if self.read_fail_at == index:
                sim.inject_raw(loader_frame(0x82, bytes([1]) + le32(addr) + le32(count)))
                return
            claimed = count + self.read_count_extra
            off = addr - NV_START
            data = (self.nv + b"\xee" * 256)[off:off + claimed]
            sim.inject_raw(loader_frame(0x82, bytes([0]) + le32(addr) + le32(claimed) + data))
        elif cmd == 0x03:
            sim.inject_raw(loader_frame(0x83, bytes([self.execute_status])))
            self._leave()

    def _leave(self) -> None:
        with self._cond:
            self.active = False
            self._xmodem = False
            self.executed.set()
            self._cond.notify_all()

    # -- XMODEM --

    def _start_c(self) -> None:
        def run():
            # 'C' until the first block comes, as a receiver does; bounded, so the thread ends by itself.
            for _ in range(20):
                try:
                    sim_ref.inject_raw(b"C")
                except (RuntimeError, OSError):
                    return
                with self._cond:
                    if self._cond.wait_for(lambda: self.blocks or not self.active, self.c_retry):
                        return
        sim_ref = self._sim
        self._c_thread = threading.Thread(target=run, name="bootloader-C", daemon=True)
        self._c_thread.start()

    def _feed_xmodem(self, sim, data: bytes) -> None:
        self._xbuf += data
        while self._xbuf:
            first = self._xbuf[0]
            if first == SOH:
                if len(self._xbuf) < 133:
                    return
                raw, self._xbuf = self._xbuf[:133], self._xbuf[133:]
                body = raw[3:131]
                block = {"seq": raw[1], "complement_ok": raw[2] == 255 - raw[1], "data": bytes(body),
                         "crc_ok": int.from_bytes(raw[131:133], "big") == xmodem_crc16(body)}
                with self._cond:
                    index = len(self.blocks)
                    self.blocks.append(block)
                    self._cond.notify_all()
                if self._silent:
                    continue
                if self.nak_at == index:
                    sim.inject_raw(bytes([NAK]))
                    self._silent = True  # the gateway does not resend: it has to stall out
                elif self.can_at == index:
                    sim.inject_raw(bytes([CAN]))
                elif self.stall_after is not None and index >= self.stall_after:
                    self._silent = True
                else:
                    sim.inject_raw(bytes([ACK]))
                continue
            self._xbuf = self._xbuf[1:]
            with self._cond:
                self.control.append(first)
                self._cond.notify_all()
            if first == EOT and not self._silent:
                sim.inject_raw(bytes([ACK]))
            elif first == LOADER_REBOOT:
                self._leave()

    # The simulator this loader serves (set by attach).
    _sim = None


def attach(sim, loader: BootLoader) -> BootLoader:
    """Registers the loader with the simulator: as a model for the restart command, and as the byte sink."""
    loader._sim = sim
    sim.models.append(loader)
    sim.bootloader = loader
    return loader
