"""Simulated IAS devices behind the coordinator simulator: a door sensor (IAS Zone) that is enrolled during the
interview, and a siren (IAS warning device).

    sensor = SimDoorSensor(nwk=0x4D01)
    sim.models.append(sensor)
    sim.join(sensor.device("00124b00d0000001"))   # the join's descriptors come from sensor.device(...)
    ...the gateway writes the CIE address and sends the enroll response: sensor.cie_address, sensor.enrolled
    sensor.open(sim); sensor.close(sim)            # Zone Status Change Notifications (alarm 1 set or clear)

    siren = SimSiren(nwk=0x4D02)
    sim.models.append(siren)                       # siren.warnings: (warning byte, duration, duty, level) per
                                                   # Start Warning, siren.squawks: squawk bytes; siren.sounding
"""
from coordsim import Endpoint, SimDevice, le16

IAS_ZONE, IAS_WD = 0x0500, 0x0502
ZONE_CONTACT_SWITCH = 0x0015
ALARM1 = 0x0001


class SimDoorSensor:
    """Acts on the enrolment frames addressed to it: the Write Attributes of its IAS CIE address (0x0010, EUI-64)
    and the Zone Enroll Response; keeps every such frame in `frames` as it came."""

    def __init__(self, nwk: int, endpoint: int = 1, zone_type: int = ZONE_CONTACT_SWITCH) -> None:
        self.nwk = nwk
        self.endpoint = endpoint
        self.zone_type = zone_type
        self.cie_address = None   # 8 bytes as written (least significant first)
        self.enrolled = None      # (response code, zone id)
        self.frames: list = []

    def device(self, mac, zigbee_type: int = 2) -> SimDevice:
        """The simulator's join record of this sensor: one endpoint, device id 0x0402, Basic and IAS Zone."""
        return SimDevice(mac, self.nwk, zigbee_type=zigbee_type,
                         endpoints={self.endpoint: Endpoint(0x0402, 0x0104, [0x0000, 0x0500], [])})

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.cluster != IAS_ZONE or f.address != self.nwk or f.endpoint != self.endpoint:
            return
        if f.specific == 0 and f.command == 0x02 and len(f.data) == 11 and f.data[:3] == b"\x10\x00\xf0":
            self.cie_address = bytes(f.data[3:])
            self.frames.append(f)
        elif f.specific == 1 and f.command == 0x00 and len(f.data) == 2:
            self.enrolled = (f.data[0], f.data[1])
            self.frames.append(f)

    def notify(self, sim, status: int, zone_id: int = 0, extended: int = 0, delay: int = 0):
        """A Zone Status Change Notification from the sensor."""
        data = le16(status) + bytes([extended, zone_id]) + le16(delay)
        return sim.inject_frame(1, self.nwk, self.endpoint, 1, IAS_ZONE, 0x00, data)

    def open(self, sim):
        return self.notify(sim, ALARM1)

    def close(self, sim):
        return self.notify(sim, 0)


class SimSiren:
    """A warning device: Start Warning (0x0502 command 0) and Squawk (command 1) addressed to it are recorded; a
    tracked frame gets its default response."""

    def __init__(self, nwk: int, endpoint: int = 1) -> None:
        self.nwk = nwk
        self.endpoint = endpoint
        self.warnings: list = []  # (warning byte, duration, strobe duty cycle, strobe level)
        self.squawks: list = []
        self.frames: list = []

    @property
    def sounding(self) -> bool:
        """True after a Start Warning whose warning mode (upper 4 bits) is not 0 (stop)."""
        return bool(self.warnings) and self.warnings[-1][0] >> 4 != 0

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.specific != 1 or f.cluster != IAS_WD or f.address != self.nwk or f.endpoint != self.endpoint:
            return
        if f.command == 0x00 and len(f.data) == 5:
            self.warnings.append((f.data[0], f.data[1] | f.data[2] << 8, f.data[3], f.data[4]))
        elif f.command == 0x01 and len(f.data) == 1:
            self.squawks.append(f.data[0])
        else:
            return
        self.frames.append(f)
        if f.response and f.addr_mode == 2:
            sim.inject_default_response(f.frame_id, self.nwk, self.endpoint, f.cluster, f.command)
