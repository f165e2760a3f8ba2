"""A device firmware upgrade as a user runs it: the image is selected, the lamp is told, it pulls every block in
order until Upgrade End, clients follow the progress, and a stop command ends another device's upgrade."""
import json
import os
import threading

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until
from coordsim import build_sent
from test_device_control import light_line
from test_zcl import _broker_listening
from zcl_models import SimOtaClient

MAC, NWK = "00124b0001020304", 0x1234
SILENT_MAC, SILENT_NWK = "00124b00010203aa", 0x5678
DEVICE_FILE = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"
MANUFACTURER, IMAGE_TYPE, NEW_VERSION = 0x1234, 0x5678, 0x00000020
IMAGE_SIZE = 2000


def image(identifier=0x0BEEF11E):
    head = bytearray(56)
    head[0:4] = identifier.to_bytes(4, "little")
    head[4:6] = (0x0100).to_bytes(2, "little")
    head[6:8] = (56).to_bytes(2, "little")
    head[10:12] = MANUFACTURER.to_bytes(2, "little")
    head[12:14] = IMAGE_TYPE.to_bytes(2, "little")
    head[14:18] = NEW_VERSION.to_bytes(4, "little")
    return bytes(head) + bytes((i * 13) & 0xFF for i in range(IMAGE_SIZE - 56))


CLIENT = r'''
import os, time
app = PahoApp("ota")
app.subscribe("#")
open(%(marker)r, "w").close()
def ask(req, tail, pred=lambda d: True, timeout=30):
    start = len(app.messages)
    app.publish(%(gw)r + "/req", json.dumps(req).encode(), qos=1)
    m = app.wait_for(lambda t, p: t.endswith("/" + tail) and pred(json_of(p) or {}), timeout, start)
    return json_of(m[1]) if m else None
out = {}
select = lambda name: {"Cluster_ID": 25, "Command": 30, "Data": {"OTAImagePath": "/home/qdu/ota/", "OTAImageName": name}}
start = lambda mac: {"Cluster_ID": 25, "Command": 0, "Data": {"DeviceList": [{"MacAddr": mac, "Epoint": 1}]}}
out["bad"] = ask(select("bad.ota"), "OTA/SetImage_Respon")
out["escape"] = ask({"Cluster_ID": 25, "Command": 30, "Data": {"OTAImagePath": "/home/qdu/ota/../qzkDat",
                     "OTAImageName": "ZbGwDevicelistFile.dat"}}, "OTA/SetImage_Respon")
out["selected"] = ask(select("lamp.ota"), "OTA/SetImage_Respon")
out["started"] = ask(start(%(mac)r), "OTA/StartUpdate_Respon")
m = app.wait_for(lambda t, p: t.endswith("/OTA/Schedule_Respon") and (json_of(p) or {}).get("Data", {}).get("Status") == 2, 60)
out["progress"] = [json_of(p) for t, p in app.messages if t.endswith("/OTA/Schedule_Respon")]
out["started2"] = ask(start(%(silent)r), "OTA/StartUpdate_Respon")
deadline = time.monotonic() + 30
while not os.path.exists(%(go)r) and time.monotonic() < deadline:
    time.sleep(0.05)
out["status"] = ask({"Cluster_ID": 25, "Command": 31, "Data": {}}, "OTA/CatUpgradeDevice_Respon")
out["stopped"] = ask({"DeviceAddr": %(silent)r, "Epoint": 1, "Cluster_ID": 25, "Command": 5, "Data": {}}, "OTA/KillUpdate_Respon")
emit(out)
'''


@pytest.fixture
def gateway(start_daemon, root, sim):
    root.write(DEVICE_FILE, light_line() + light_line(mac=SILENT_MAC, nwk=SILENT_NWK, name="Silent"))
    os.makedirs(root.file("/home/qdu/ota"), exist_ok=True)
    with open(root.file("/home/qdu/ota/lamp.ota"), "wb") as f:
        f.write(image())
    with open(root.file("/home/qdu/ota/bad.ota"), "wb") as f:
        f.write(image(identifier=0x12345678))
    # Waits at 5 %: the silence limit of an upgrade is 4 s here, so the stopped device cannot time out first.
    d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_TIME_SCALE": "0.05"})
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    return d


def test_lamp_pulls_the_image_block_by_block_and_a_stop_ends_another_upgrade(gateway, sim, root):
    lamp = SimOtaClient(NWK, MANUFACTURER, IMAGE_TYPE, 0x10)
    silent = SimOtaClient(SILENT_NWK, MANUFACTURER, IMAGE_TYPE, 0x10, silent_after=3)
    sim.models.extend([lamp, silent])
    marker, go = root.file("/tmp/ota_subscribed"), root.file("/tmp/ota_go")
    result = {}
    code = CLIENT % {"marker": marker, "go": go, "gw": mac_id(), "mac": MAC, "silent": SILENT_MAC}
    mark = sim.mark()
    t = threading.Thread(target=lambda: result.update(out=in_netns(gateway, code, 150)))
    t.start()
    wait_until(lambda: os.path.exists(marker), 20, "client did not subscribe")

    assert lamp.wait_ended(60), "the lamp never finished: offsets %s" % lamp.offsets[-5:]
    assert bytes(lamp.image) == image(), "the lamp got other bytes than the file's"
    assert lamp.offsets == list(range(0, IMAGE_SIZE, 64)) and lamp.waits == 1
    answer = sim.wait_for(lambda f: f.cluster == 0x0019 and f.command == 0x02 and f.address == NWK, since=mark)
    assert answer.raw == build_sent(0, 0, NWK, 1, 2, 1, 0x0019, 0x02,
                                    bytes([0]) + lamp.image_id(NEW_VERSION) + IMAGE_SIZE.to_bytes(4, "little"))
    end = sim.wait_for(lambda f: f.cluster == 0x0019 and f.command == 0x07, since=mark)
    assert end.data == lamp.image_id(NEW_VERSION) + bytes([1, 0, 0, 0, 2, 0, 0, 0])

    wait_until(lambda: len(silent.offsets) >= 3, 30, "the second device did not start")
    open(go, "w").close()
    t.join(150)
    out = result.get("out")
    assert out and out.get("stopped"), out
    assert out["bad"]["Data"]["Result"] == 1 and out["escape"]["Data"]["Result"] == 1
    sel = out["selected"]["Data"]
    assert (sel["Result"], sel["Manufacture"], sel["ImgTypeId"], sel["FileVersion"], sel["FileSize"]) == \
        (0, MANUFACTURER, IMAGE_TYPE, NEW_VERSION, IMAGE_SIZE)
    assert [d["MacAddr"] for d in out["started"]["Data"]["DeviceList"]] == [MAC]
    steps = [(p["Data"]["Status"], p["Data"].get("Percent")) for p in out["progress"] if p["DeviceAddr"] == MAC]
    assert steps[0] == (0, None) and steps[-1] == (2, None)
    percents = [p for s, p in steps if s == 1]
    assert percents == sorted(percents) and percents[0] == 0 and all(p % 2 == 0 and p < 100 for p in percents)
    assert out["progress"][-1]["Data"]["ImageVersion"] == NEW_VERSION
    assert [d["MacAddr"] for d in out["status"]["Data"]["DeviceList"]] == [SILENT_MAC]
    assert out["stopped"]["Data_ID"] == 2505 and out["stopped"]["Data"] == {"Result": 0}
    aborts = [f for f in sim.frames()[mark:] if f.cluster == 0x0019 and f.command == 0x05 and f.data == b"\x95"]
    assert len(aborts) >= 2 and all(f.address == SILENT_NWK for f in aborts)
    assert silent.aborted
    wait_until(lambda: "0x00000020" in root.read(DEVICE_FILE, ""), 10, "new version not stored")
