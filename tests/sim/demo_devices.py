"""The demo's small network: a lamp (On/Off and Level), a door sensor (IAS Zone) and a wall switch (an On/Off
client), which join one after another when the gateway first opens permit join. Attach with `attach(sim)`; the
simulator's --demo-devices does it."""
import threading
import time

from coordsim import CLUSTER_COORD, Endpoint, SimDevice
from device_models import SimLight
from ias_models import SimDoorSensor

LAMP = ("00124b0001020304", 0x1A01)
DOOR = ("00124b0001020305", 0x1A02)
SWITCH = ("00124b0001020306", 0x1A03)
JOIN_GAP = 1.0  # seconds between two joins, as when devices are paired one by one


class DemoNetwork:
    """Joins its devices while a permit-join window is open, each once; a window that closes early leaves the rest
    for the next one."""

    def __init__(self) -> None:
        self.lamp = SimLight(LAMP[1])
        self.door = SimDoorSensor(DOOR[1])
        self.devices = [
            SimDevice(LAMP[0], LAMP[1], endpoints={1: Endpoint(0x0101, 0x0104, [0x0000, 0x0003, 0x0006, 0x0008])}),
            self.door.device(DOOR[0]),
            SimDevice(SWITCH[0], SWITCH[1], zigbee_type=2,
                      endpoints={1: Endpoint(0x0103, 0x0104, [0x0000, 0x0003], [0x0006])}),
        ]
        self.joined = 0
        self._lock = threading.Lock()
        self._joining = False

    def on_frame(self, sim, f) -> None:
        opens = f.crc_ok and f.cluster == CLUSTER_COORD and f.specific == 1 and f.command == 0x00 and f.data[:1] > b"\0"
        with self._lock:
            if not opens or self._joining or self.joined == len(self.devices):
                return
            self._joining = True
        threading.Thread(target=self._join_rest, args=(sim,), daemon=True).start()

    def _join_rest(self, sim) -> None:
        try:
            while self.joined < len(self.devices):
                time.sleep(JOIN_GAP)
                if not sim.permit_join_open:
                    return
                sim.join(self.devices[self.joined])
                self.joined += 1
        finally:
            with self._lock:
                self._joining = False


def attach(sim) -> DemoNetwork:
    network = DemoNetwork()
    sim.models.extend([network, network.lamp, network.door])
    return network
