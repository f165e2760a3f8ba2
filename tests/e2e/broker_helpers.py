"""Clients of the gateway's broker, run inside the daemon's network namespace.

The pytest side calls `in_netns(daemon, code)`: the code runs in a fresh /usr/bin/python3 under
`nsenter --net=/proc/<daemon pid>/ns/net` with this module imported, and must print one JSON line as its result.
The namespace side uses `RawClient` (bytes on a socket) and `PahoApp` (paho-mqtt, subscribed to '#').
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PORT = 1883


# ---------------------------------------------------------------- pytest side

def nsenter_prefix(daemon):
    pid = daemon.proc.pid
    if os.geteuid() == 0:
        return ["nsenter", "--net=/proc/%d/ns/net" % pid]
    return ["nsenter", "-t", str(pid), "-U", "-n", "--preserve-credentials"]


def in_netns(daemon, code, timeout=60):
    """Runs code in the daemon's namespace; its last output line, parsed as JSON."""
    script = "import sys, json\nsys.path.insert(0, %r)\nfrom broker_helpers import *\n%s\n" % (HERE, code)
    done = subprocess.run(nsenter_prefix(daemon) + ["/usr/bin/python3", "-c", script], capture_output=True,
                          timeout=timeout, text=True)
    lines = [l for l in done.stdout.splitlines() if l.strip()]
    if done.returncode != 0 or not lines:
        raise AssertionError("client failed (%s):\n%s\n%s" % (done.returncode, done.stdout, done.stderr))
    return json.loads(lines[-1])


def popen_in_netns(daemon, argv, **kw):
    return subprocess.Popen(nsenter_prefix(daemon) + argv, **kw)


def dispatcher_is_standin(daemon):
    return "[(standin)MqttServer_PublishTopicNormalHandle]" in daemon.output


# ---------------------------------------------------------------- namespace side

def encode_length(n):
    out = bytearray()
    while True:
        b = n % 128
        n //= 128
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def packet(first, body=b""):
    return bytes([first]) + encode_length(len(body)) + body


def mqtt_str(s):
    b = s.encode() if isinstance(s, str) else s
    return len(b).to_bytes(2, "big") + b


def connect_packet(client_id="raw", user=None, password=None):
    flags = 0x02 | (0x80 if user else 0) | (0x40 if password else 0)
    body = mqtt_str("MQTT") + bytes([4, flags]) + (60).to_bytes(2, "big") + mqtt_str(client_id)
    if user:
        body += mqtt_str(user)
    if password:
        body += mqtt_str(password)
    return packet(0x10, body)


def publish_packet(topic, payload, qos=0, pid=1):
    body = mqtt_str(topic) + (pid.to_bytes(2, "big") if qos else b"") + payload
    return packet(0x30 | (qos << 1), body)


def subscribe_packet(pid, *filters):
    body = pid.to_bytes(2, "big") + b"".join(mqtt_str(f) + b"\x00" for f in filters)
    return packet(0x82, body)


class RawClient:
    """A socket speaking bytes; read_packet() splits what the broker sends into packets."""

    def __init__(self, host="127.0.0.1", port=PORT):
        self.sock = socket.create_connection((host, port), timeout=5)
        self.buf = b""
        self.closed = False

    def send(self, data, segments=None, gap=0.002):
        if segments is None:
            self.sock.sendall(data)
            return
        for i in range(0, len(data), segments):
            self.sock.sendall(data[i:i + segments])
            time.sleep(gap)  # byte pacing of the client under test, not a wait for the daemon

    def _fill(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.buf += chunk
        return True

    def read_packet(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2:
                n, mult, i = 0, 1, 1
                while i < len(self.buf) and i <= 4:
                    n += (self.buf[i] & 0x7F) * mult
                    mult *= 128
                    if not self.buf[i] & 0x80:
                        break
                    i += 1
                if i < len(self.buf) and len(self.buf) >= i + 1 + n:
                    p, self.buf = self.buf[:i + 1 + n], self.buf[i + 1 + n:]
                    return p
            if time.monotonic() > deadline or self.closed or not self._fill(deadline):
                if time.monotonic() > deadline or self.closed:
                    return None

    def next_answer(self, timeout=5.0):
        """The next packet that is not a gateway PUBLISH (those are acknowledged and skipped) nor its PUBREL."""
        deadline = time.monotonic() + timeout
        while True:
            p = self.read_packet(max(0.01, deadline - time.monotonic()))
            if p is None:
                return None
            if self.acknowledge(p) is not None or p[0] == 0x62:
                continue
            return p

    def acknowledge(self, p, qos1=False):
        """What a subscriber owes for packet p: a QoS 2 PUBLISH its PUBREC (with qos1, a QoS 1 one its PUBACK), a
        PUBREL its PUBCOMP. The PUBLISH's topic, else None."""
        if p[0] >> 4 == 3:
            hl = 2
            while p[hl - 1] & 0x80:
                hl += 1
            tl = int.from_bytes(p[hl:hl + 2], "big")
            qos = (p[0] >> 1) & 3
            if qos == 2 or qos == 1 and qos1:
                self.sock.sendall((b"\x50\x02" if qos == 2 else b"\x40\x02") + p[hl + 2 + tl:hl + 4 + tl])
            return p[hl + 2:hl + 2 + tl]
        if p[0] == 0x62:
            self.sock.sendall(b"\x70\x02" + p[2:4])
        return None

    def wait_closed(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            if not self._fill(deadline):
                if self.closed:
                    break
            else:
                self.buf = b""
        return self.closed

    def close(self):
        self.sock.close()


class PahoApp:
    """A paho client (TCP_NODELAY) subscribed to '#' that keeps every message (topic, payload bytes) it receives."""

    def __init__(self, client_id, host="127.0.0.1", port=PORT):
        import paho.mqtt.client as mqtt
        self.messages = []
        self.cond = threading.Condition()
        self.subscribed = threading.Event()
        self.granted = None
        self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)
        self.client.on_message = self._on_message
        self.client.on_subscribe = self._on_subscribe
        self.client.connect(host, port, keepalive=60)
        # Without it the client's next packet can wait for the peer's delayed ACK (tens of ms).
        self.client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.loop_start()

    def _on_message(self, client, userdata, msg):
        with self.cond:
            self.messages.append((msg.topic, msg.payload))
            self.cond.notify_all()

    def _on_subscribe(self, client, userdata, mid, granted):
        self.granted = list(granted)
        self.subscribed.set()

    def subscribe(self, *filters):
        self.client.subscribe([(f, 0) for f in filters] if len(filters) > 1 else filters[0])
        if not self.subscribed.wait(10):
            raise RuntimeError("no SUBACK")

    def publish(self, topic, payload, qos=0):
        info = self.client.publish(topic, payload, qos=qos)
        info.wait_for_publish()

    def wait_for(self, predicate, timeout=10.0, start=0):
        """The first message from index start on for which predicate(topic, payload) holds, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for topic, payload in self.messages[start:]:
                    if predicate(topic, payload):
                        return topic, payload
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def count(self, predicate):
        with self.cond:
            return sum(1 for t, p in self.messages if predicate(t, p))

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


def json_of(payload):
    try:
        return json.loads(payload.decode("utf-8", "replace"), strict=False)
    except ValueError:
        return None


def topic_is(suffix):
    return lambda t, p: t.endswith("/" + suffix)


def emit(obj):
    print(json.dumps(obj))
    sys.stdout.flush()
