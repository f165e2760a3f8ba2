"""Lamps of the scene tests: a colour light whose first Default Responses get lost, as on a busy network, and
which then answers like any light. It reports its state after every command it acts on, answered or not.
Attach one with `sim.models.append(LateLight(nwk, endpoint, unanswered=2))`."""
from device_models import SimLight


class LateLight(SimLight):
    def __init__(self, nwk: int, endpoint: int = 1, unanswered: int = 0) -> None:
        super().__init__(nwk, endpoint)
        self.unanswered = unanswered  # tracked commands still to leave unanswered

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.specific != 1 or not self.addressed(f):
            return
        reports = self.handle(f)
        if reports is None:
            return
        self.received.append(f)
        if f.response and f.addr_mode == 2:
            if self.unanswered > 0:
                self.unanswered -= 1
            else:
                sim.inject_default_response(f.frame_id, self.nwk, self.endpoint, f.cluster, f.command)
        for cluster, records in reports:
            sim.inject_report(self.nwk, self.endpoint, cluster, records)
