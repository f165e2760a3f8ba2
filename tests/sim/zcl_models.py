"""Simulated devices of the groups, device-scene, alarm and OTA tests, beside the lights of device_models.

    sim.models.append(SimGroupsScenes(light))     # the light's Groups and Scenes servers
    sim.models.append(SimAlarms(nwk))             # an alarming device: alarm(sim, code, cluster) raises one
    sim.models.append(SimOtaClient(nwk, 0x1234, 0x5678, 0x10))   # pulls an offered image block by block

Each answers frames addressed to it as a real device's server or OTA client does; answers come from the device's
NWK address and endpoint with a fresh frame id of the simulator."""
import threading
from typing import Optional

from device_models import ON_OFF, T_BOOL, DeviceModel

GROUPS, SCENES, ALARMS, OTA = 0x0004, 0x0005, 0x0009, 0x0019


def le16(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def le32(v):
    return bytes([(v >> (8 * i)) & 0xFF for i in range(4)])


class _Answering(DeviceModel):
    """A model that answers with cluster commands of its own: handle(f) may call self.answer(...)."""

    def on_frame(self, sim, f):
        self.sim = sim
        super().on_frame(sim, f)

    def answer(self, cluster, command, data):
        self.sim.inject_frame(1, self.nwk, self.endpoint, 1, cluster, command, bytes(data))


class SimGroupsScenes(_Answering):
    """The Groups server (add, view, membership, remove, remove all) and the Scenes server (add, store, recall) of a
    light: it shares the light's group set and on/off state; a recalled scene sets the state and reports it."""

    def __init__(self, light):
        super().__init__(light.nwk, light.endpoint)
        self.light = light
        self.groups = light.groups  # the same set: group frames reach both models
        self.scenes = {}            # (group, scene) -> on/off

    def handle(self, f):
        d = f.data
        if f.cluster == GROUPS:
            if f.command == 0x00 and len(d) >= 2:
                gid = d[0] | d[1] << 8
                status = 0x8A if gid in self.groups else 0x00
                self.groups.add(gid)
                self.answer(GROUPS, 0x00, [status] + list(le16(gid)))
                return []
            if f.command == 0x01 and len(d) == 2:
                gid = d[0] | d[1] << 8
                self.answer(GROUPS, 0x01, [0x00 if gid in self.groups else 0x8B] + list(le16(gid)) + [0])
                return []
            if f.command == 0x02 and len(d) >= 1:
                ids = sorted(self.groups)
                self.answer(GROUPS, 0x02, [16, len(ids)] + [b for g in ids for b in le16(g)])
                return []
            if f.command == 0x03 and len(d) == 2:
                gid = d[0] | d[1] << 8
                status = 0x00 if gid in self.groups else 0x8B
                self.groups.discard(gid)
                self.answer(GROUPS, 0x03, [status] + list(le16(gid)))
                return []
            if f.command == 0x04:
                self.groups.clear()
                return []
            return None
        if f.cluster == SCENES:
            if f.command == 0x00 and len(d) >= 10:
                gid, sid = d[0] | d[1] << 8, d[2]
                self.scenes[(gid, sid)] = d[9] if (d[6] | d[7] << 8) == ON_OFF else self.light.on
                self.answer(SCENES, 0x00, [0] + list(le16(gid)) + [sid])
                return []
            if f.command == 0x04 and len(d) == 3:
                gid, sid = d[0] | d[1] << 8, d[2]
                self.scenes[(gid, sid)] = self.light.on
                self.answer(SCENES, 0x04, [0] + list(le16(gid)) + [sid])
                return []
            if f.command == 0x05 and len(d) == 3:
                state = self.scenes.get((d[0] | d[1] << 8, d[2]))
                if state is None:
                    return []
                self.light.on = state
                return [(ON_OFF, [(0x0000, T_BOOL, bytes([state]))])]
            return None
        return None

    def addressed(self, f):
        if f.addr_mode == 1:
            return f.address in self.groups and f.cluster == SCENES and f.command == 0x05
        return super().addressed(f)


class SimAlarms(_Answering):
    """A device with the Alarms server: it raises alarms (alarm()), keeps them until reset and answers Get Alarm
    with its oldest one (status 0x80 when none is left)."""

    def __init__(self, nwk, endpoint=1):
        super().__init__(nwk, endpoint)
        self.alarms = []  # (code, cluster)
        self.resets = []  # (command, data) of every reset received

    def alarm(self, sim, code, cluster):
        self.sim = sim
        self.alarms.append((code, cluster))
        self.answer(ALARMS, 0x00, [code] + list(le16(cluster)))

    def handle(self, f):
        if f.cluster != ALARMS:
            return None
        if f.command == 0x00 and len(f.data) == 3:
            code, cluster = f.data[0], f.data[1] | f.data[2] << 8
            self.alarms = [a for a in self.alarms if a != (code, cluster)]
        elif f.command in (0x01, 0x03):
            self.alarms = []
        elif f.command == 0x02:
            if self.alarms:
                code, cluster = self.alarms.pop(0)
                self.answer(ALARMS, 0x01, [0, code] + list(le16(cluster)) + list(le32(0x01020304)))
            else:
                self.answer(ALARMS, 0x01, [0x80])
            return []
        else:
            return None
        self.resets.append((f.command, f.data))
        return []


class SimOtaClient(_Answering):
    """An OTA client: an Image Notify makes it query; an offered image is pulled in blocks of `block` bytes from
    offset 0 (a WAIT_FOR_DATA answer is asked again at once) and ended with Upgrade End (status 0, the new version).
    With silent_after=n it stops asking after n blocks, as a device that lost the network. ABORT ends its upgrade."""

    def __init__(self, nwk, manufacturer, image_type, version, endpoint=1, block=64, silent_after=None):
        super().__init__(nwk, endpoint)
        self.manufacturer, self.image_type, self.version = manufacturer, image_type, version
        self.block, self.silent_after = block, silent_after
        self.size = None
        self.new_version = None
        self.image = bytearray()
        self.offsets = []      # offsets of the blocks received, in order
        self.waits = 0
        self.aborted = False
        self.ended = threading.Event()

    def image_id(self, version=None):
        return le16(self.manufacturer) + le16(self.image_type) + le32(self.version if version is None else version)

    def ask(self, offset):
        self.answer(OTA, 0x03, b"\x00" + self.image_id() + le32(offset) + bytes([self.block]))

    def handle(self, f):
        if f.cluster != OTA:
            return None
        d = f.data
        if f.command == 0x00:  # Image Notify
            self.answer(OTA, 0x01, b"\x00" + self.image_id())
        elif f.command == 0x02:  # Query Next Image Response
            if len(d) == 13 and d[0] == 0:
                self.new_version = int.from_bytes(d[5:9], "little")
                self.size = int.from_bytes(d[9:13], "little")
                self.image = bytearray()
                self.ask(0)
        elif f.command == 0x05:  # Image Block Response
            if d[:1] == b"\x95":
                self.aborted = True
            elif d[:1] == b"\x97":
                self.waits += 1
                self.ask(len(self.image))
            elif d[:1] == b"\x00" and len(d) >= 14:
                offset, n = int.from_bytes(d[9:13], "little"), d[13]
                if offset != len(self.image) or self.aborted:
                    return []
                self.image += d[14:14 + n]
                self.offsets.append(offset)
                if self.silent_after is not None and len(self.offsets) >= self.silent_after:
                    return []
                if len(self.image) < self.size:
                    self.ask(len(self.image))
                else:
                    self.answer(OTA, 0x06, b"\x00" + self.image_id(self.new_version))
        elif f.command == 0x07:  # Upgrade End Response
            self.version = self.new_version
            self.ended.set()
        else:
            return None
        return []

    def wait_ended(self, timeout: Optional[float] = 30.0) -> bool:
        return self.ended.wait(timeout)


DOOR_LOCK, PASSTHROUGH_ENVELOPE, PASSTHROUGH = 0x0101, 0xFC11, 0xFC10


class SimDoorLock(_Answering):
    """A door lock: the Door Lock cluster on `endpoint` (lock and unlock with its PIN, answered with the response and
    an operation event) and the maker's private protocol on `service_endpoint` with the shared constant k: a key
    request is answered with its random key, a remote open is acknowledged (result 0) when the mixed value carries
    `password`, else result 1. silent=True answers no private frame at all. Every private frame is kept in
    `private` as (operate id, frame)."""

    def __init__(self, nwk, k, pin="4321", password=0x12345678, key=0x0BADF00D, endpoint=1, service_endpoint=200):
        super().__init__(nwk, endpoint)
        self.k, self.pin, self.password, self.key = k, pin, password, key
        self.service_endpoint = service_endpoint
        self.silent = False
        self.private = []
        self.opened = 0
        self.locked = True

    def addressed(self, f):
        if f.cluster == PASSTHROUGH_ENVELOPE:
            return f.addr_mode == 2 and f.address == self.nwk and f.endpoint == self.service_endpoint
        return super().addressed(f)

    def private_answer(self, frame):
        self.sim.inject_frame(1, self.nwk, self.service_endpoint, 1, PASSTHROUGH, 0x00, bytes(frame))

    def ack(self, op, frame_id, result):
        self.private_answer(bytes([0x07, 0x02, 0x00, frame_id, 0x03]) + le16(op) + bytes([result]))

    def handle(self, f):
        d = f.data
        if f.cluster == DOOR_LOCK and f.command in (0, 1) and len(d) >= 1:
            ok = d[1:1 + d[0]].decode("latin-1") == self.pin
            if ok:
                self.locked = f.command == 0
            self.answer(DOOR_LOCK, f.command, [0 if ok else 1])
            # Operation event: keypad source 0, code 1 lock / 2 unlock (or 3/4 refused), user 5.
            code = (1 if f.command == 0 else 2) if ok else (3 if f.command == 0 else 4)
            self.answer(DOOR_LOCK, 0x20, [0, code] + list(le16(5)) + [0] + list(le32(0x01020304)))
            return []
        if f.cluster != PASSTHROUGH_ENVELOPE or f.command != 0 or len(d) < 7 + 5:
            return None
        p = d[7:7 + (d[5] | d[6] << 8)]
        op = p[1] | p[2] << 8
        self.private.append((op, bytes(p)))
        if self.silent:
            return []
        if op == 0x0460:
            self.private_answer(bytes([0x09, 0x61, 0x04, p[3], 0x05, 0x00]) + le32(self.key))
        elif op == 0x0462 and len(p) >= 9:
            mixed = int.from_bytes(p[5:9], "little")
            stored = (self.key - self.k) & 0xFFFFFFFF
            password = ((mixed - self.k) & 0xFFFFFFFF) ^ stored
            ok = password == self.password
            if ok:
                self.opened += 1
                self.locked = False
            self.ack(0x0462, p[3], 0 if ok else 1)
        elif op in (0x0455, 0x0457, 0x0450):
            self.ack(op, p[3], 0)
        return []
