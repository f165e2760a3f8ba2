"""The cloud's stand-ins for end-to-end tests: the HTTPS peer of tests/sim/cloud_peer.py with a test CA made by
openssl, started inside the daemon's network namespace, and the daemon's cloud settings that point at it."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from broker_helpers import nsenter_prefix as popen_prefix, popen_in_netns
from conftest import wait_until

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from cloud_peer import DEFAULT_SECRET, PeerDir, make_pki, peer_command  # noqa: E402,F401

API_PORT = 8443      # the cloud's API host, certificate signed by the test CA
CENTER_PORT = 8444   # a second centre the cloud can redirect to
ROGUE_PORT = 9443    # TLS with a certificate of another CA
SILENT_PORT = 9444   # accepts and never answers
LISTENS = [(API_PORT, "server"), (CENTER_PORT, "server"), (ROGUE_PORT, "rogue"), (SILENT_PORT, "silent")]
VTR = "/home/vtr"


@pytest.fixture(scope="module")
def pki_dir():
    d = tempfile.mkdtemp(prefix="meshhubd-pki-")
    make_pki(d)
    yield d
    shutil.rmtree(d, ignore_errors=True)


def cloud_env(pki, api_port=API_PORT, **extra):
    env = {"MESHHUBD_CLOUD_CA": os.path.join(pki, "ca.pem"),
           "MESHHUBD_CLOUD_HTTPS_HOST": "localhost:%d" % api_port,
           "MESHHUBD_CLOUD_OLD_API": "localhost:%d/ProposedProductionApi" % api_port}
    env.update(extra)
    return env


class CloudPeer(PeerDir):
    """The HTTPS peer running in a daemon's namespace; its directory holds the PKI copied from the module's."""

    def __init__(self, daemon, pki):
        super().__init__(tempfile.mkdtemp(prefix="meshhubd-cloud-"))
        for name in os.listdir(pki):
            shutil.copy(os.path.join(pki, name), self.dir)
        self.proc = popen_in_netns(daemon, peer_command(self.dir, LISTENS), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        wait_until(lambda: os.path.exists(self.path("ready")) or self.proc.poll() is not None, 20,
                   "cloud peer did not start")
        if self.proc.poll() is not None:
            raise AssertionError("cloud peer failed: %s" % self.proc.stderr.read().decode())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def cloud_peer(pki_dir):
    """Starts the peer in the namespace of the daemon given; stopped at the end of the test."""
    peers = []

    def start(daemon):
        p = CloudPeer(daemon, pki_dir)
        peers.append(p)
        return p

    yield start
    for p in peers:
        p.stop()


def login_files(root, kind, secret=None, url=""):
    """The stored cloud kind (0 old, 1 new), the login URL and the device secret."""
    root.write(VTR + "/qzkDat/HttpsNewLoginUrl", "%d\n%s\n" % (kind, url))
    if secret is not None:
        root.write(VTR + "/config/HttpsNewLoginPrivateKey", secret + "\n")


# ---------------------------------------------------------------- the cloud broker

BROKER_PORT = 1884   # the cloud broker (the daemon's own broker has 1883 in the same namespace)
CLOUD_USER, CLOUD_PASSWORD = "cloud-app", "cloud-app-pw"
GATEWAY_CLOUD_ID = "gw-cloud-1"


def identity_file(root, home="5f0c8e7a-0000-4000-8000-00000000c10d"):
    root.write(VTR + "/qzkDat/ZbGwId.dat", "000000000000\n%s\n00000000000000000000\naccount-7\n" % home)


class Mosquitto:
    """Debian's mosquitto as the cloud broker, in the daemon's namespace, with the gateway's login and the cloud
    application's own."""

    def __init__(self, daemon, users):
        self.daemon = daemon
        self.dir = tempfile.mkdtemp(prefix="meshhubd-mosq-")
        os.chmod(self.dir, 0o755)
        self.passwords = os.path.join(self.dir, "passwords")
        for i, (user, password) in enumerate(users):
            subprocess.run(["mosquitto_passwd", "-b"] + ([] if i else ["-c"]) + [self.passwords, user, password],
                           check=True, capture_output=True)
        os.chmod(self.passwords, 0o644)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\n"
                    "log_dest none\nuser root\n" % (BROKER_PORT, self.passwords))
        self.proc = None
        self.start()

    def start(self):
        self.proc = popen_in_netns(self.daemon, ["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        wait_until(lambda: self.listening() or self.proc.poll() is not None, 10, "mosquitto did not start")
        if self.proc.poll() is not None:
            raise AssertionError("mosquitto failed: %s" % self.proc.stderr.read().decode())

    def listening(self):
        probe = popen_in_netns(self.daemon, ["/usr/bin/python3", "-c",
                                             "import socket; socket.create_connection(('127.0.0.1', %d), 1)"
                                             % BROKER_PORT], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return probe.wait(5) == 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class ScriptedBroker:
    """tests/sim/cloud_broker.py in the daemon's namespace."""

    def __init__(self, daemon, script):
        from cloud_broker import events  # noqa: E402
        self._events = events
        self.dir = tempfile.mkdtemp(prefix="meshhubd-sbroker-")
        with open(os.path.join(self.dir, "script.json"), "w") as f:
            json.dump(script, f)
        here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "cloud_broker.py")
        self.proc = popen_in_netns(daemon, ["/usr/bin/python3", here, "--dir", self.dir, "--port", str(BROKER_PORT)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: os.path.exists(os.path.join(self.dir, "ready")) or self.proc.poll() is not None, 10,
                   "scripted broker did not start")

    def events(self, **match):
        return [e for e in self._events(self.dir) if all(e.get(k) == v for k, v in match.items())]

    def remove(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def cloud_brokers():
    started = []

    def start(kind, daemon, arg):
        b = Mosquitto(daemon, arg) if kind == "mosquitto" else ScriptedBroker(daemon, arg)
        started.append(b)
        return b

    yield start
    for b in started:
        b.remove()


CLOUD_APP = r'''
import json, sys, threading, time
import paho.mqtt.client as mqtt
messages, cond = [], threading.Condition()
def on_message(c, u, m):
    with cond:
        messages.append((m.topic, m.payload)); cond.notify_all()
subscribed = threading.Event()
app = mqtt.Client(client_id="cloud-app", protocol=mqtt.MQTTv311)
app.username_pw_set(%(user)r, %(password)r)
app.on_message = on_message
app.on_subscribe = lambda c, u, mid, granted: subscribed.set()
app.connect("127.0.0.1", %(port)d, 30)
app.subscribe("/LowerToUpper/#", 2)
app.loop_start()
if not subscribed.wait(20):
    raise SystemExit("no SUBACK")
if %(marker)r:
    open(%(marker)r, "w").close()
def wait_for(pred, timeout=20, start=0):
    deadline = time.monotonic() + timeout
    with cond:
        while True:
            for i in range(start, len(messages)):
                if pred(*messages[i]):
                    return i, messages[i]
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            cond.wait(left)
def send(topic, obj):
    app.publish(topic, obj if isinstance(obj, bytes) else json.dumps(obj).encode(), qos=2).wait_for_publish(10)
def emit(obj):
    print(json.dumps(obj)); sys.stdout.flush()
%(body)s
app.loop_stop()
'''


def cloud_app(daemon, body, timeout=90, marker=None):
    """Runs body as the cloud's application (a paho client of the cloud broker) in the daemon's namespace; its last
    output line, parsed as JSON. With a marker path, that file appears once the application is subscribed."""
    script = CLOUD_APP % {"user": CLOUD_USER, "password": CLOUD_PASSWORD, "port": BROKER_PORT, "body": body,
                          "marker": marker}
    done = subprocess.run(popen_prefix(daemon) + ["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                          timeout=timeout)
    lines = [l for l in done.stdout.splitlines() if l.strip()]
    if done.returncode != 0 or not lines:
        raise AssertionError("cloud app failed (%s):\n%s\n%s" % (done.returncode, done.stdout, done.stderr))
    return json.loads(lines[-1])
