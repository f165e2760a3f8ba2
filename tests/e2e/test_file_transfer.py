"""File transfer as a broker client uses it: a 100 kB file goes up in chunks, is listed, comes back byte-identical
in chunks and is deleted, with the exact reply texts clients match; names that leave the root and a chunk that
declares more than it carries are refused."""
import os
import threading

import pytest

from broker_helpers import dispatcher_is_standin, in_netns
from conftest import mac_id, wait_until
from test_zcl import _broker_listening

ROOT = "/home/qdu/files"

CLIENT = r'''
import hashlib
app = PahoApp("files")
app.subscribe("#")
gw = %(gw)r
texts = {}
def ask(command, data, tail, timeout=20, text=None):
    start = len(app.messages)
    app.publish(gw + "/req", json.dumps({"Cluster_ID": 0, "Command": command, "Data": data}).encode(), qos=1)
    m = app.wait_for(lambda t, p: t.endswith("/" + tail), timeout, start)
    if m and text:
        texts[text] = m[1].decode("latin-1")
    return json_of(m[1]) if m else None
def chunk(data, last, declared=None):
    n = len(data) if declared is None else declared
    return b"\xfe\x00\x00\x00\x00" + bytes([1 if last else 0]) + n.to_bytes(2, "little") + data
def send(payload, expect_reply):
    start = len(app.messages)
    app.publish(gw + "/FileTransfer/SendFile", payload, qos=1)
    if expect_reply:
        m = app.wait_for(lambda t, p: t.endswith("/FileTransfer/SendFile_Respon"), 20, start)
        return json_of(m[1])["Data"]["Result"] if m else None
    return None
content = bytes((i * 31 + i // 256) & 0xFF for i in range(100 * 1024))
out = {}
out["escape"] = ask(3000, {"FileName": "x", "FilePath": "%(root)s/../qzkDat"}, "FileTransfer/CreateFile_Respon",
                    text="refused")
out["create"] = ask(3000, {"FileName": "big.bin", "FilePath": "%(root)s/up"}, "FileTransfer/CreateFile_Respon",
                    text="created")
pieces = [content[i:i + 5000] for i in range(0, len(content), 5000)]
for i, piece in enumerate(pieces):
    if i == 3:
        out["oversized"] = send(chunk(b"x" * 100, False, declared=5009), True)
        out["overdeclared"] = send(chunk(b"x" * 100, False, declared=4000), True)
    r = send(chunk(piece, i == len(pieces) - 1), i == len(pieces) - 1)
out["uploaded"] = r
out["list"] = ask(3002, {"FilePath": "%(root)s"}, "FileTransfer/lsDir_Respon")
start = len(app.messages)
app.publish(gw + "/req", json.dumps({"Cluster_ID": 0, "Command": 3003,
            "Data": {"FileName": "big.bin", "FilePath": "%(root)s/up/"}}).encode(), qos=1)
got, chunks = b"", 0
while True:
    m = app.wait_for(lambda t, p: "/FileTransfer/DownloadFile/" in t, 20, start)
    if not m:
        break
    start = app.messages.index(m) + 1
    p = m[1]
    n = int.from_bytes(p[6:8], "little")
    got += p[8:8 + n]
    chunks += 1
    out["topic"] = m[0].split("/", 1)[1]
    if p[5]:
        break
    app.publish(gw + "/req", json.dumps({"Cluster_ID": 0, "Command": 3004, "Data": {"Result": 0}}).encode(), qos=1)
out["download"] = {"same": got == content, "size": len(got), "chunks": chunks}
out["set"] = next(json_of(p) for t, p in app.messages if t.endswith("/FileTransfer/SetDownloadFile_Respon"))
out["linked"] = ask(3003, {"FileName": "passwd", "FilePath": "%(root)s/link"}, "FileTransfer/SetDownloadFile_Respon")
out["delete"] = ask(3005, {"Path": "%(root)s/up"}, "FileTransfer/DelFileOrDir_Respon", text="deleted")
ask(3005, {"Path": "%(root)s/up"}, "FileTransfer/DelFileOrDir_Respon", text="not found")
out["after"] = ask(3002, {"FilePath": "%(root)s"}, "FileTransfer/lsDir_Respon")
out["texts"] = texts
emit(out)
'''


@pytest.fixture
def gateway(start_daemon, root, sim):
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    if not _broker_listening(d) or dispatcher_is_standin(d):
        pytest.skip("no local broker and command dispatcher yet")
    return d


def test_file_goes_up_comes_back_identical_and_is_deleted(gateway, root):
    assert os.path.isdir(root.file(ROOT)), "the root is made at start"
    assert oct(os.stat(root.file(ROOT)).st_mode & 0o777) == "0o755"
    os.symlink("/etc", root.file(ROOT + "/link"))
    out = in_netns(gateway, CLIENT % {"gw": mac_id(), "root": ROOT}, 120)
    assert out["escape"]["Data"]["Result"] == 1
    assert not os.path.exists(root.file("/home/qdu/qzkDat/x"))
    assert out["create"]["Data"]["Result"] == 0
    assert out["oversized"] == 3 and out["overdeclared"] == 3 and out["uploaded"] == 0
    # The listing shows the stored size: the refused chunks wrote nothing. The symlink is not followed.
    listed = {e["File"]: e["FileSize"] for e in out["list"]["Data"]["Dir"]}
    assert listed == {ROOT + "/up/big.bin": 100 * 1024}
    assert out["set"]["Data"] == {"Result": 0, "FileSize": 100 * 1024}
    assert out["download"] == {"same": True, "size": 100 * 1024, "chunks": 51}
    assert out["topic"] == "FileTransfer/DownloadFile/" + (ROOT + "/up/big.bin").replace(
        "/", "[[$-MQTT_TILT_SYMBOL_REPLACE-$]]")
    assert out["linked"]["Data"]["Result"] == 1
    assert out["delete"]["Data"]["Result"] == 0 and not os.path.exists(root.file(ROOT + "/up"))
    assert out["after"]["Data"]["Dir"] == [] and out["after"]["Data"]["Result"] == 0
    # Clients match the create and delete replies as texts: each is its command's own, blanks included.
    assert out["texts"] == {
        "refused": '{"Data_ID":3000,"Data":{"Result": 1 }}',
        "created": '{"Data_ID":3000,"Data":{"Result": 0 }}',
        "deleted": '{"Data_ID":3005,"Data":{"Result": 0 }}',
        "not found": '{"Data_ID":3005,"Data":{"Result": 1 }}',
    }
