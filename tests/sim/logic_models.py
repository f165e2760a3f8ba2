"""Simulated devices of the logic-rule tests: a lamp that answers nothing until its n-th tracked frame."""
from device_models import SimLight


class LateLight(SimLight):
    """A light that acts on every frame but sends no Default Response before the n-th tracked frame addressed to
    it (n = 0: never), as a device whose answers are lost does."""

    def __init__(self, nwk: int, endpoint: int = 1, answer_from: int = 0) -> None:
        super().__init__(nwk, endpoint)
        self.answer_from = answer_from
        self.tracked = 0

    def on_frame(self, sim, f) -> None:
        if not f.crc_ok or f.specific != 1 or not self.addressed(f) or self.handle(f) is None:
            return
        self.received.append(f)
        if not f.response:
            return
        self.tracked += 1
        if self.answer_from and self.tracked >= self.answer_from:
            sim.inject_default_response(f.frame_id, self.nwk, self.endpoint, f.cluster, f.command)
