"""Simulated ZigBee devices behind the coordinator simulator: a colour light and a window covering.

A device sees every frame the gateway writes, acts on the ones addressed to it (its NWK address and endpoint,
a group it belongs to, or all devices), changes its state, answers a tracked frame with a default response and
reports the attributes that changed, as a real device with reporting configured does.
Attach one with `sim.models.append(SimLight(nwk, endpoint))`."""
from typing import Iterable

ON_OFF, LEVEL, COLOUR, COVERING = 0x0006, 0x0008, 0x0300, 0x0102
T_BOOL, T_U8, T_U16 = 0x10, 0x20, 0x21


class DeviceModel:
    def __init__(self, nwk: int, endpoint: int = 1, groups: Iterable[int] = ()) -> None:
        self.nwk = nwk
        self.endpoint = endpoint
        self.groups = set(groups)
        self.received: list = []  # frames acted on

    def addressed(self, f) -> bool:
        if f.addr_mode == 15:
            return f.address == 0xFFFF
        if f.addr_mode == 1:
            return f.address in self.groups
        return f.address == self.nwk and f.endpoint == self.endpoint

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.specific != 1 or not self.addressed(f):
            return
        reports = self.handle(f)
        if reports is None:
            return
        self.received.append(f)
        if f.response and f.addr_mode == 2:
            sim.inject_default_response(f.frame_id, self.nwk, self.endpoint, f.cluster, f.command)
        for cluster, records in reports:
            sim.inject_report(self.nwk, self.endpoint, cluster, records)

    def handle(self, f):
        """The reports [(cluster, [(attr, type, value bytes)])] a command causes, or None when not understood."""
        return None


class SimLight(DeviceModel):
    """On/off, level and colour (hue/saturation, colour temperature, x/y)."""

    def __init__(self, nwk: int, endpoint: int = 1, groups: Iterable[int] = ()) -> None:
        super().__init__(nwk, endpoint, groups)
        self.on, self.level, self.hue, self.saturation = 0, 254, 0, 0
        self.mireds, self.x, self.y = 250, 0x616B, 0x607D

    def handle(self, f):
        d = f.data
        if f.cluster == ON_OFF and f.command in (0, 1, 2):
            self.on = (1 - self.on) if f.command == 2 else f.command
            return [(ON_OFF, [(0x0000, T_BOOL, bytes([self.on]))])]
        if f.cluster == LEVEL and f.command in (0, 4) and len(d) == 3:
            self.level = d[0]
            out = [(LEVEL, [(0x0000, T_U8, bytes([self.level]))])]
            if f.command == 4:
                self.on = int(self.level > 0)
                out.append((ON_OFF, [(0x0000, T_BOOL, bytes([self.on]))]))
            return out
        if f.cluster == COLOUR:
            if f.command == 0x00 and len(d) == 4:
                self.hue = d[0]
                return [(COLOUR, [(0x0000, T_U8, bytes([self.hue]))])]
            if f.command == 0x03 and len(d) == 3:
                self.saturation = d[0]
                return [(COLOUR, [(0x0001, T_U8, bytes([self.saturation]))])]
            if f.command == 0x06 and len(d) == 4:
                self.hue, self.saturation = d[0], d[1]
                return [(COLOUR, [(0x0000, T_U8, bytes([self.hue])), (0x0001, T_U8, bytes([self.saturation]))])]
            if f.command == 0x07 and len(d) == 6:
                self.x, self.y = d[0] | d[1] << 8, d[2] | d[3] << 8
                return [(COLOUR, [(0x0003, T_U16, d[0:2]), (0x0004, T_U16, d[2:4])])]
            if f.command == 0x0A and len(d) == 4:
                self.mireds = d[0] | d[1] << 8
                return [(COLOUR, [(0x0007, T_U16, d[0:2])])]
        return None


class SimCovering(DeviceModel):
    """A lift covering: open, close, stop, go to a lift percentage."""

    def __init__(self, nwk: int, endpoint: int = 1, groups: Iterable[int] = ()) -> None:
        super().__init__(nwk, endpoint, groups)
        self.lift = 0  # percent closed

    def handle(self, f):
        if f.cluster != COVERING:
            return None
        if f.command in (0, 1):
            self.lift = 0 if f.command == 0 else 100
        elif f.command == 5 and len(f.data) == 1:
            self.lift = min(f.data[0], 100)
        elif f.command != 2:
            return None
        return [(COVERING, [(0x0008, T_U8, bytes([self.lift]))])]


class LeaveOn(DeviceModel):
    """A device that leaves the network (leave notice 0x06 from its address) when the gateway first writes a frame
    that matches: `match(frame)` (frames to the coordinator about the device included, e.g. its binds); it answers
    nothing afterwards. Attach with `sim.models.append(...)`."""

    def __init__(self, device, match) -> None:
        super().__init__(device.nwk, 0)
        self.device = device
        self.match = match
        self.left = False

    def on_frame(self, sim, f) -> None:
        if self.left or not f.crc_ok or not self.match(f):
            return
        self.left = True
        self.device.silent = True
        self.received.append(f)
        sim.inject_coord(0x06, b"", address=self.nwk)
