"""The IAS door sensor and siren models against frames as the gateway writes them."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from coordsim import CoordinatorSim, Frame, build_sent  # noqa: E402
from ias_models import SimDoorSensor, SimSiren  # noqa: E402


def frame(*args, **kw):
    return Frame.parse(build_sent(*args, **kw))


def test_the_sensor_keeps_its_enrolment_and_the_siren_answers_a_tracked_warning():
    with CoordinatorSim() as sim:
        sensor, siren = SimDoorSensor(0x4D01), SimSiren(0x4D02)
        cie = bytes(range(1, 9))
        sensor.on_frame(sim, frame(0, 0, 0x4D01, 1, 2, 0, 0x0500, 0x02, b"\x10\x00\xf0" + cie))
        sensor.on_frame(sim, frame(0, 0, 0x4D01, 1, 2, 1, 0x0500, 0x00, b"\x00\x00"))
        sensor.on_frame(sim, frame(0, 0, 0x4D09, 1, 2, 1, 0x0500, 0x00, b"\x00\x05"))  # another device
        assert sensor.cie_address == cie and sensor.enrolled == (0, 0) and len(sensor.frames) == 2

        siren.on_frame(sim, frame(9, 1, 0x4D02, 1, 2, 1, 0x0502, 0x00, bytes([0x16, 30, 0, 50, 1])))
        siren.on_frame(sim, frame(0, 0, 0x4D02, 1, 2, 1, 0x0502, 0x01, b"\x06"))
        assert siren.warnings == [(0x16, 30, 50, 1)] and siren.squawks == [0x06] and siren.sounding
        answers = [i for i in sim.injected() if i.frame_type == 0]
        assert [(a.frame_id, a.address, a.cluster, a.data) for a in answers] == [(9, 0x4D02, 0x0502, b"\x00\x00")]
        sensor.open(sim)
        status = sim.injected()[-1]
        assert (status.cluster, status.command, status.specific, status.data) == (0x0500, 0, 1, b"\x01\x00\x00\x00\x00\x00")
