"""The ZDO side of binding behind the coordinator simulator: bind answers, binding tables and switch presses.

A `BindPeer` is a device model (append it to `sim.models`) that knows some devices by NWK address. For every ZDO
Bind (0xFC00 command 2) or Unbind (3) the gateway sends with one of them as the source, the coordinator first
reports the sequence number it used (0x28 bind accepted / 0x29 unbind accepted, byte 0 the request's frame id, data
the sequence number), then the source device answers (0x02 Bind_rsp / 0x03 Unbind_rsp, byte 0 the sequence number,
data the status). A bind the device accepts enters its binding table; Mgmt_Bind requests (0x04, data = start
index) are answered from that table, three entries a page.

    peer = BindPeer()
    switch = peer.add(BoundDevice("00124b0001020304", 0x1234))
    lamp = peer.add(BoundDevice("00124b00aabbccdd", 0x5678))
    switch.silent_clusters.add(8)          # binds of this cluster are never answered
    switch.status[6] = 0x84                # or answered with this status
    sim.models.append(peer)
    peer.press(sim, switch, endpoint=1, cluster=6, command=1)   # the switch sends On as a client

Devices in `sim.devices` (the join simulation) keep their own answers; a peer device must not also be one."""
from dataclasses import dataclass, field
from typing import Optional, Union

from coordsim import CLUSTER_COORD, le16, mac_bytes

CMD_BIND, CMD_UNBIND, CMD_TABLE = 0x02, 0x03, 0x04
ACCEPTED = {CMD_BIND: 0x28, CMD_UNBIND: 0x29}
TABLE_PAGE = 3


@dataclass
class BoundDevice:
    mac: Union[str, bytes]
    nwk: int
    status: dict = field(default_factory=dict)         # cluster -> status of its bind/unbind answers (default 0)
    silent_clusters: set = field(default_factory=set)  # binds of these clusters are accepted but never answered
    table: list = field(default_factory=list)          # (src endpoint, cluster, dst mac wire bytes, dst endpoint)
    requests: list = field(default_factory=list)       # (command, frame id, sequence number, cluster) seen

    def __post_init__(self) -> None:
        self.mac = mac_bytes(self.mac)

    def entries(self) -> list:
        """The binding table in the Mgmt_Bind_rsp layout (21 bytes an entry, destination mode 3)."""
        return [self.mac + bytes([ep]) + le16(cluster) + bytes([3]) + dst + bytes([dst_ep])
                for ep, cluster, dst, dst_ep in self.table]


class BindPeer:
    def __init__(self) -> None:
        self.devices: dict = {}  # nwk -> BoundDevice
        self._sequence = 0

    def add(self, device: BoundDevice) -> BoundDevice:
        self.devices[device.nwk] = device
        return device

    def _next_sequence(self) -> int:
        self._sequence = (self._sequence + 1) & 0xFF
        return self._sequence

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.cluster != CLUSTER_COORD or f.specific != 1:
            return
        if f.command in ACCEPTED and len(f.data) == 23:
            self._bind(sim, f)
        elif f.command == CMD_TABLE and len(f.data) == 1 and f.address in self.devices:
            self._table(sim, self.devices[f.address], f.data[0], f.frame_id)

    def _bind(self, sim, f) -> None:
        d = f.data
        device = self.devices.get(d[0] | d[1] << 8)
        if device is None:
            return
        src_ep, cluster = d[10], d[11] | d[12] << 8
        dst, dst_ep = bytes(d[14:22]), d[22]
        sequence = self._next_sequence()
        device.requests.append((f.command, f.frame_id, sequence, cluster))
        sim.inject_coord(ACCEPTED[f.command], bytes([sequence]), frame_id=f.frame_id)
        if cluster in device.silent_clusters:
            return
        status = device.status.get(cluster, 0)
        if status == 0:
            entry = (src_ep, cluster, dst, dst_ep)
            if f.command == CMD_BIND and entry not in device.table:
                device.table.append(entry)
            elif f.command == CMD_UNBIND and entry in device.table:
                device.table.remove(entry)
        sim.inject_frame(1, device.nwk, 0, 1, CLUSTER_COORD, f.command, bytes([status]), sequence)

    def _table(self, sim, device: BoundDevice, start: int, frame_id: int) -> None:
        entries = device.entries()
        page = entries[start:start + TABLE_PAGE]
        sim.inject_frame(1, device.nwk, 0, 1, CLUSTER_COORD, CMD_TABLE,
                         bytes([0, len(entries), start, len(page)]) + b"".join(page), frame_id)

    @staticmethod
    def press(sim, device: BoundDevice, endpoint: int, cluster: int, command: int, data: bytes = b"",
              frame_id: Optional[int] = None) -> bytes:
        """The switch sends a cluster command as a client (frame type 2)."""
        return sim.inject_frame(2, device.nwk, endpoint, 1, cluster, command, bytes(data), frame_id)
