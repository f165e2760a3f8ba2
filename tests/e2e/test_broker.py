"""The gateway's MQTT broker on 1883 as real clients see it: mosquitto tools, paho, raw bytes, load."""
import base64
import json
import os
import subprocess
import time

import pytest

from broker_helpers import dispatcher_is_standin, in_netns, nsenter_prefix, popen_in_netns
from conftest import mac_id

GW = mac_id()
PUBKEY_REQUEST = '{"Command":101}'


def need_dispatcher(daemon):
    # The broker hands requests to the command dispatcher; until it exists no command has a reply.
    if dispatcher_is_standin(daemon):
        pytest.skip("the command dispatcher is not built yet")


@pytest.mark.parametrize("qos", [0, 1, 2])
def test_mosquitto_pub_command_reply_reaches_mosquitto_sub(daemon, qos):
    sub = popen_in_netns(daemon, ["stdbuf", "-oL", "mosquitto_sub", "-d", "-h", "127.0.0.1", "-t", "#", "-v", "-W", "20",
                                  "-T", GW + "/DebugRsp"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 10
        while "SUBACK" not in sub.stdout.readline():
            assert time.monotonic() < deadline, "mosquitto_sub got no SUBACK"
        pub = subprocess.run(nsenter_prefix(daemon) + ["mosquitto_pub", "-h", "127.0.0.1", "-t", GW + "/request",
                                                       "-q", str(qos), "-m", PUBKEY_REQUEST],
                             capture_output=True, text=True, timeout=20)
        assert pub.returncode == 0, pub.stderr
        need_dispatcher(daemon)
        deadline = time.monotonic() + 15
        seen = ""
        while time.monotonic() < deadline:
            line = sub.stdout.readline()
            seen += line
            if line.startswith(GW + "/GetPublicKeyPem_Respon"):
                break
        assert GW + "/GetPublicKeyPem_Respon" in seen
    finally:
        sub.kill()
        sub.wait()


def test_broker_answers_and_closes_by_the_table(daemon):
    """Raw bytes: each case on its own connection; a bystander connection must keep working throughout."""
    result = in_netns(daemon, r'''
cases = [
    # name, bytes, chunk size (None: one segment), expected answers in order, closed afterwards
    ("connect with any password", connect_packet("a", "user", "wrong"), None, [b"\x20\x02\x00\x00"], False),
    ("truncated connect", connect_packet("b")[:6], None, [], True),
    ("ping before connect", b"\xc0\x00", None, [], True),
    ("publish before connect", publish_packet("x", b"{}"), None, [], True),
    ("connect and two pings in one segment", connect_packet("c") + b"\xc0\x00\xc0\x00", None,
     [b"\x20\x02\x00\x00", b"\xd0\x00", b"\xd0\x00"], False),
    ("connect split byte by byte", connect_packet("d") + subscribe_packet(3, "#"), 1,
     [b"\x20\x02\x00\x00", b"\x90\x03\x00\x03\x00"], False),
    ("two filters get two codes", connect_packet("e") + subscribe_packet(4, "a/#", "b"), None,
     [b"\x20\x02\x00\x00", b"\x90\x04\x00\x04\x00\x00"], False),
    ("unsubscribe", connect_packet("f") + b"\xa2\x05\x00\x09\x00\x01#", None,
     [b"\x20\x02\x00\x00", b"\xb0\x02\x00\x09"], False),
    ("qos 2 publish handshake", connect_packet("g") + publish_packet("x/SendAESKey", b"not json", 2, 7)
     + b"\x62\x02\x00\x07", None, [b"\x20\x02\x00\x00", b"\x50\x02\x00\x07", b"\x70\x02\x00\x07"], False),
    ("remaining length over the limit", connect_packet("h") + b"\x30" + encode_length(9000) + b"\x00\x01x" * 3,
     None, [b"\x20\x02\x00\x00"], True),
    ("four length bytes", connect_packet("i") + b"\x30\xff\xff\xff\x01", None, [b"\x20\x02\x00\x00"], True),
    ("disconnect", connect_packet("j") + b"\xe0\x00", None, [b"\x20\x02\x00\x00"], True),
]
bystander = RawClient()
bystander.send(connect_packet("bystander"))
assert bystander.next_answer() == b"\x20\x02\x00\x00"
out = []
for name, data, chunk, answers, closed in cases:
    c = RawClient()
    c.send(data, segments=chunk)
    got = []
    for _ in answers:
        got.append(c.next_answer(timeout=5))
    is_closed = c.wait_closed(timeout=3) if closed else False
    if not closed:
        c.send(b"\xc0\x00")
        still = c.next_answer(timeout=5) == b"\xd0\x00"
    else:
        still = None
    bystander.send(b"\xc0\x00")
    alive = bystander.next_answer(timeout=5) == b"\xd0\x00"
    out.append({"name": name, "got": [g.hex() if g else None for g in got], "want": [a.hex() for a in answers],
                "closed": is_closed, "want_closed": closed, "open_ok": still, "bystander": alive})
    c.close()
emit(out)
''', timeout=120)
    for case in result:
        assert case["got"] == case["want"], case
        assert case["bystander"], case
        if case["want_closed"]:
            assert case["closed"], case
        else:
            assert case["open_ok"], case


def _public_key_pem(daemon, root):
    """The PEM the gateway serves, or the same key read from its key file while command 101 has no reply."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives import serialization
    text = root.read("/home/qdu/qzkDat/rsa_priv.txt", "")
    parts = dict(line.split(" = ") for line in text.splitlines() if " = " in line)
    key = rsa.RSAPublicNumbers(int(parts["E"], 16), int(parts["N"], 16)).public_key()
    return key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def test_key_handover_switches_one_connection_to_aes(daemon, root):
    pem = _public_key_pem(daemon, root)
    standin = dispatcher_is_standin(daemon)
    result = in_netns(daemon, r'''
import base64
from cryptography.hazmat.primitives import serialization, padding as sympad
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
GW = %r
PEM = %r
ASK_PEM = %r
KEY = b"0123456789abcdef"
def enc(b):
    p = sympad.PKCS7(128).padder(); d = p.update(b) + p.finalize()
    e = Cipher(algorithms.AES(KEY), modes.CBC(KEY)).encryptor(); return e.update(d) + e.finalize()
def dec(b):
    d = Cipher(algorithms.AES(KEY), modes.CBC(KEY)).decryptor(); raw = d.update(b) + d.finalize()
    u = sympad.PKCS7(128).unpadder(); return u.update(raw) + u.finalize()
secure, plain = PahoApp("secure"), PahoApp("plain")
secure.subscribe("#"); plain.subscribe("#")
out = {}
pem = PEM
if ASK_PEM:
    secure.publish(GW + "/GetPublicKeyPem", b'{"Command":101}', qos=1)
    m = secure.wait_for(lambda t, p: t == GW + "/GetPublicKeyPem_Respon", 10)
    out["pem_served"] = m is not None
    if m:
        pem = json_of(m[1])["Data"]["PublicKeyPem"]
key = serialization.load_pem_public_key(pem.strip().encode())
bad = base64.b64encode(b"\x00" * 128).decode()
n = len(secure.messages)
secure.publish(GW + "/SendAESKey", json.dumps({"Data": {"AesKey": bad}}).encode(), qos=1)
m = secure.wait_for(topic_is("SendAESKey_Respon"), 10, n)
out["bad_key"] = json_of(m[1]) if m else None
token = base64.b64encode(key.encrypt(KEY, padding.PKCS1v15())).decode()
n, n_plain = len(secure.messages), len(plain.messages)
secure.publish(GW + "/SendAESKey", json.dumps({"Data": {"AesKey": token}}).encode(), qos=1)
m = secure.wait_for(topic_is("SendAESKey_Respon"), 10, n)
out["good_key"] = json_of(m[1]) if m else None
m = plain.wait_for(topic_is("SendAESKey_Respon"), 10, n_plain)
out["plain_saw"] = json_of(m[1]) if m else None
if ASK_PEM:
    n, n_plain = len(secure.messages), len(plain.messages)
    secure.publish(GW + "/req", enc(b'{"Command":101}'), qos=2)
    m = secure.wait_for(topic_is("GetPublicKeyPem_Respon"), 10, n)
    out["secure_reply"] = json_of(dec(m[1])) if m else None
    out["secure_reply_raw_json"] = json_of(m[1]) is not None if m else None
    m = plain.wait_for(topic_is("GetPublicKeyPem_Respon"), 10, n_plain)
    out["plain_reply"] = json_of(m[1]) if m else None
secure.stop(); plain.stop()
emit(out)
''' % (GW, pem, not standin), timeout=90)
    assert result["bad_key"] == {"Data_ID": 100, "Data": {"Result": 1}}
    assert result["good_key"] == {"Data_ID": 100, "Data": {"Result": 0}}, "the confirmation arrives in plain"
    assert result["plain_saw"] == {"Data_ID": 100, "Data": {"Result": 0}}
    if standin:
        pytest.skip("key hand-over checked; the encrypted command round trip needs the dispatcher")
    assert result["pem_served"]
    assert result["secure_reply"]["Data_ID"] == 101
    assert result["secure_reply_raw_json"] is False, "the reply to the keyed client must be encrypted"
    assert result["plain_reply"]["Data_ID"] == 101


def test_ten_subscribed_clients_each_get_every_reply_once(daemon):
    need_dispatcher(daemon)
    rss_before = _rss_kib(daemon)
    result = in_netns(daemon, r'''
import threading
GW = %r
apps = [PahoApp("load%%d" %% i) for i in range(10)]
for a in apps:
    a.subscribe("#")
is_reply = topic_is("GetPublicKeyPem_Respon")
def run(a):
    for _ in range(50):
        a.publish(GW + "/req", b'{"Command":101}', qos=1)
threads = [threading.Thread(target=run, args=(a,)) for a in apps]
for t in threads: t.start()
for t in threads: t.join()
deadline = time.monotonic() + 120
while time.monotonic() < deadline and any(a.count(is_reply) < 500 for a in apps):
    apps[0].wait_for(lambda t, p: False, 0.5)
counts = [a.count(is_reply) for a in apps]
# A moment more to catch duplicates that would arrive after the 500th.
apps[0].wait_for(lambda t, p: False, 2.0)
final = [a.count(is_reply) for a in apps]
for a in apps: a.stop()
emit({"counts": counts, "final": final})
''' % GW, timeout=200)
    assert result["counts"] == [500] * 10
    assert result["final"] == [500] * 10, "duplicates arrived"
    if not _sanitized(daemon):
        # The sanitizer's allocator holds freed memory back (and its leak check covers that build).
        assert _rss_kib(daemon) - rss_before < 16 * 1024, "daemon memory grew under load"


def _sanitized(daemon):
    with open("/proc/%d/maps" % daemon.proc.pid) as f:
        return any("libasan" in line for line in f)


def _rss_kib(daemon):
    with open("/proc/%d/status" % daemon.proc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0



@pytest.mark.parametrize("transport", ["broker", "unix"])
def test_sigterm_during_a_pipelined_flood_ends_the_daemon_promptly(daemon, root, transport):
    """10,000 requests in one stream, their replies going to five clients: the stop does not wait for the backlog."""
    need_dispatcher(daemon)
    flood = popen_in_netns(daemon, ["/usr/bin/python3", "-c", r'''
import socket, sys, threading
sys.path.insert(0, %r)
from broker_helpers import *
transport, uds = sys.argv[1], sys.argv[2]
def drain(s):
    try:
        while s.recv(65536):
            pass
    except OSError:
        pass
readers = []
for i in range(4):
    r = RawClient()
    r.send(connect_packet("reader%%d" %% i))
    readers.append(r)
    threading.Thread(target=drain, args=(r.sock,), daemon=True).start()
request = b'{"Cluster_ID":0,"Command":92}'
if transport == "broker":
    c = RawClient()
    c.send(connect_packet("flood"))
    assert c.read_packet() == b"\x20\x02\x00\x00"
    c.send(b"".join(publish_packet("g", request, qos=1, pid=i %% 65535 + 1) for i in range(10000)))
    while c.next_answer(10) != b"\x40\x02\x00\x01":
        pass
else:
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(uds)
    frame = b"\xf9\x05" + len(request).to_bytes(2, "little") + request
    # Sent from a thread: the gateway reads as it answers, so the whole stream takes a while to leave.
    threading.Thread(target=c.sendall, args=(b"\xf9\x04\x00\x00" + frame * 10000,), daemon=True).start()
    got = b""
    while b"\xf8\x05" not in got:  # an app's first reply frame: the requests are being handled
        got += c.recv(65536)
print("answered", flush=True)
threading.Event().wait(60)
''' % os.path.dirname(os.path.abspath(__file__)), transport, root.file("/tmp/UNIX.domain")],
                           stdout=subprocess.PIPE, text=True)
    try:
        assert flood.stdout.readline().strip() == "answered"
        asked = time.monotonic()
        status = daemon.stop(timeout=20)
        took = time.monotonic() - asked
    finally:
        flood.kill()
        flood.wait()
    assert status == 0
    assert took < 2.0, "the daemon took %.1f s to stop" % took
