"""Devices of the thing-model tests behind the coordinator simulator: a device that answers Read Attributes from
a table of its attribute values, so that its model identifier, zone type or colour capabilities are known when the
gateway maps it. Attach with `sim.models.append(Answering(nwk, endpoint, {...}))`, next to its SimDevice."""
from typing import Dict, Tuple

from device_models import DeviceModel

T_ENUM16, T_STRING, T_U16, T_BITMAP16 = 0x31, 0x42, 0x21, 0x19
UNSUPPORTED = 0x86


def text(value: str) -> Tuple[int, bytes]:
    raw = value.encode()
    return T_STRING, bytes([len(raw)]) + raw


def enum16(value: int) -> Tuple[int, bytes]:
    return T_ENUM16, value.to_bytes(2, "little")


def u16(value: int) -> Tuple[int, bytes]:
    return T_U16, value.to_bytes(2, "little")


class Answering(DeviceModel):
    """Answers every Read Attributes of its endpoint: the values in `attributes` {(cluster, attr): (type, bytes)},
    "unsupported" for the rest."""

    def __init__(self, nwk: int, endpoint: int, attributes: Dict[Tuple[int, int], Tuple[int, bytes]]) -> None:
        super().__init__(nwk, endpoint)
        self.attributes = attributes

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.specific != 0 or f.command != 0x00 or not self.addressed(f) or len(f.data) % 2:
            return
        self.received.append(f)
        records = b""
        for i in range(0, len(f.data), 2):
            attr = f.data[i] | f.data[i + 1] << 8
            known = self.attributes.get((f.cluster, attr))
            if known is None:
                records += attr.to_bytes(2, "little") + bytes([UNSUPPORTED])
            else:
                records += attr.to_bytes(2, "little") + bytes([0, known[0]]) + known[1]
        # As the coordinator hands a response on: the record count first.
        sim.inject_frame(1, self.nwk, self.endpoint, 0, f.cluster, 0x01, bytes([len(f.data) // 2]) + records, f.frame_id)
