"""The start as the outside sees it, byte for byte: the first frames on the serial line, the files written under
the root and the broker's replies to a few fixed requests, compared with a recorded run (golden/start.json).

Only what legitimately varies between runs is masked: times, process ids, the machine's memory figures, the
random RSA key, descriptor numbers and the order in which threads note themselves. After a deliberate change of what the start
writes, record the file again with MESHHUBD_GOLDEN_WRITE=1 and review the difference."""
import json
import os
import re
import stat

from device_helpers import store_devices, store_other_gateway_devices
from test_gateway_settings import radio
from test_gateway_settings_led import ask, gw

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "start.json")
CLOCK_START = "2026-03-04 05:06:07"
DEVICES = [("00124b0001020304", 0x1234, [1, 2]), ("00124b00010203aa", 0x2345, [1])]
OTHER_GW = "aabbccddeeff"
OTHER_DEVICES = [("00124b0009090901", 0x2001, [1])]
REQUESTS = [
    (gw(92, {}), "GetZbGwVersionRespon"),
    (gw(95, {}), "GetZbGwInfo_Respon"),
    (gw(93, {}), "DeviceInfoRespon"),
    (gw(90, {}), "AllDeviceInfoRespon"),
    (radio(8), "ZbGw/GetChannel_Respon"),
    (radio(12), "ZbGw/GetPanId_Respon"),
]
# Frames that carry the wall clock: everything up to the data is kept.
TIME_FRAMES = {(0x000A, 0x02), (0xFC00, 0x53)}
# A log line's time stamp.
TIME_STAMP = re.compile(r"\d{4}[-:/]\d{1,2}[-:/]\d{1,2}[ :\-]+\d{1,2}:\d{1,2}:\d{1,2}")


def frame_text(f):
    if (f.cluster, f.command) in TIME_FRAMES:
        return f.raw[:15].hex() + " <time>"
    return f.raw.hex()


def thread_notes(text):
    """The thread notes: which threads noted themselves, sorted, without their times, pids and descriptors."""
    lines = [re.sub(r"pid:\d+,fd:-?\d+", "pid,fd", TIME_STAMP.sub("<time>", re.sub(r"^\[[-:\d]+\]", "<time>", l)))
             for l in text.splitlines() if l.strip()]
    return "\n".join(sorted(set(lines))) + "\n"


VARYING = {
    "/board/pwm_level": lambda text: re.sub(r"\d+", "<level>", text),  # the LED's breathing moves on with time
    "/tmp/meshhubd.pid": lambda text: "<pid>",
    "/tmp/time.txt": lambda text: re.sub(r"\d", "0", text),
    "/tmp/ProcessThreadInfo.txt": thread_notes,
    "/home/qdu/qzkDat/rsa_priv.txt": lambda text: re.sub(r"[0-9A-F]{16,}", "<random>", text),
    # The data directory's snapshot: times, walk order and files written by the start's other threads vary.
    "/home/qdu/qzkDat/dir_save.json": lambda text: snapshot_shape(text),
}


def snapshot_shape(text):
    """What is fixed of the snapshot: its root entry and that its count matches its entries."""
    try:
        snapshot = json.loads(text.rstrip("\0"))
    except ValueError:
        return text
    entries = [k for k in snapshot if k != "total"]
    return "root %s, total %s" % (snapshot.get("1", {}).get("name"),
                                  "matches" if snapshot.get("total") == len(entries) else "wrong")


def file_text(system_path, path):
    with open(path, "r", encoding="utf-8", errors="replace", newline="") as f:
        text = f.read()
    if system_path in VARYING:
        return VARYING[system_path](text)
    if system_path.endswith(".log"):
        text = re.sub(r"\b\d{10}\.\d+", "<time>", TIME_STAMP.sub("<time>", text))
        return re.sub(r"socketFd-\d+", "socketFd-<fd>", text)  # descriptors opened by other threads meanwhile
    return text


def files_of(root):
    out = {}
    for directory, _, names in os.walk(root.path):
        for name in names:
            path = os.path.join(directory, name)
            system_path = path[len(root.path):]
            mode = os.lstat(path).st_mode
            if stat.S_ISSOCK(mode):
                out[system_path] = {"mode": "%o" % mode}
                continue
            out[system_path] = {"mode": "%o" % mode, "text": file_text(system_path, path)}
    return dict(sorted(out.items()))


def reply_text(payload):
    if payload is None:
        return None
    return re.sub(r'("Gw_R[ao]m":\s*)\d+', r"\1<n>", payload)


def record_start(start_daemon, root, sim):
    store_devices(root, DEVICES)
    store_other_gateway_devices(root, OTHER_GW, OTHER_DEVICES)
    d = start_daemon("-o", "1", "-s", "veth0", env={"MESHHUBD_CLOCK_START": CLOCK_START})
    d.wait_ready()
    # The start ends with the coordinator's clock set; the frames up to there are the start's own.
    sim.wait_for(lambda f: (f.cluster, f.command) == (0xFC00, 0x53), 20)
    start_frames = [frame_text(f) for f in sim.frames()]
    mark = sim.mark()
    replies = [reply_text(r) for r in ask(d, REQUESTS)]
    # The start's late heartbeat-time frame (100 s, sent 270 scaled seconds after the start) can fall among the
    # requests' frames on a loaded machine; it belongs to neither part of the recording.
    request_frames = [frame_text(f) for f in sim.frames()[mark:]
                      if (f.cluster, f.command, f.data) != (0xFC00, 0x19, b"\x64")]
    assert d.stop() == 0
    return {"start_frames": start_frames, "replies": replies, "request_frames": request_frames,
            "files": files_of(root)}


def test_the_start_is_byte_identical_to_the_recorded_run(start_daemon, root, sim):
    seen = record_start(start_daemon, root, sim)
    if os.environ.get("MESHHUBD_GOLDEN_WRITE") == "1":
        os.makedirs(os.path.dirname(GOLDEN), exist_ok=True)
        with open(GOLDEN, "w", encoding="utf-8") as f:
            json.dump(seen, f, indent=1, ensure_ascii=False)
            f.write("\n")
    with open(GOLDEN, encoding="utf-8") as f:
        golden = json.load(f)
    assert seen["start_frames"] == golden["start_frames"]
    assert seen["replies"] == golden["replies"]
    assert seen["request_frames"] == golden["request_frames"]
    assert sorted(seen["files"]) == sorted(golden["files"])
    for path, entry in golden["files"].items():
        assert seen["files"][path] == entry, path
