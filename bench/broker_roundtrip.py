#!/usr/bin/python3
"""Broker benchmark (not a test): request-to-reply round trip and fan-out to N subscribers, for meshhubd's broker
beside Debian's mosquitto doing the same work in the same run.

Usage: bench/broker_roundtrip.py --meshhubd build/meshhubd [--requests 200] [--subscribers 1,5,10] [--messages 100]

Runs itself again inside a fresh network namespace (unshare -n, loopback only): meshhubd on 1883 against the
coordinator simulator in a scratch root, mosquitto on 127.0.0.1:1884. The gateway's work is command 101 (a reply of
about 300 bytes published to every connected client at QoS 2); mosquitto's is a responder client that answers each
request on a reply topic at QoS 2, so both do one request in and one QoS 2 message out to every subscriber. Every
client socket sets TCP_NODELAY (else a client's next packet waits for the daemon's delayed ACK).

The gateway paces its write calls 2 ms apart under one write lock; a write after a longer quiet time goes at once.
Bounds, from that pause alone:
- round trip back to back (the next request right after the previous QoS 2 delivery ended with the PUBREL write):
  the reply's PUBLISH waits one pause; after 10 ms of quiet it waits none; a whole QoS 2 delivery (PUBLISH, then
  PUBREL after the client's PUBREC) takes one pause more.
- fan-out: each request's reply goes out as two writes (PUBLISH and PUBREL) to each client it reaches, the
  publishing client's included; the bound is 2 ms per write the daemon made until the last subscriber had every
  reply: two per message the subscribers got, and every PUBLISH and PUBREL the publishing client (a raw client that
  counts them as they come) had received by then.
Each line prints the daemon's figure, its bound, mosquitto's figure and the ratios.
"""
import argparse
import os
import socket
import statistics
import threading
import time

from netns_run import GW_PORT, MOSQ_PORT, gateway_and_mosquitto, rerun_in_namespace

WRITE_PAUSE_MS = 2.0
QUIET_S = 0.010


def no_delay(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def paho_client(name, port):
    import paho.mqtt.client as mqtt
    c = mqtt.Client(client_id=name, protocol=mqtt.MQTTv311)
    c.connect("127.0.0.1", port)
    no_delay(c.socket())
    return c


class Sink:
    """One subscriber counting messages on a topic suffix."""

    def __init__(self, name, port, suffix):
        self.suffix, self.count, self.all, self.cond = suffix, 0, 0, threading.Condition()
        self.c = paho_client(name, port)
        self.c.on_message = self._on
        done = threading.Event()
        self.c.on_subscribe = lambda *a: done.set()
        self.c.loop_start()
        self.c.subscribe("#", 2)
        done.wait(10)

    def _on(self, c, u, msg):
        self.all += 1
        if msg.topic.endswith(self.suffix):
            with self.cond:
                self.count += 1
                self.cond.notify_all()

    def wait_count(self, n, timeout=120):
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.count < n and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())
        return self.count >= n

    def stop(self):
        self.c.loop_stop()
        self.c.disconnect()


def responder(port):
    """mosquitto's stand-in for the gateway: answers each "req" with a 300-byte reply on "gw/reply"."""
    c = paho_client("responder", port)
    body = b"x" * 300
    c.on_message = lambda cl, u, m: cl.publish("gw/reply", body, qos=2)
    c.subscribe("req", 0)
    c.loop_start()
    return c


class Asker:
    """A raw client timing each request to the arrival of its reply's PUBLISH and to the end of its QoS 2 exchange."""

    def __init__(self, port, suffix):
        from broker_helpers import RawClient, connect_packet, packet
        self.suffix = suffix.encode()
        self.c = RawClient(port=port)
        no_delay(self.c.sock)
        self.c.send(connect_packet("asker"))
        assert self.c.read_packet(5)[0] == 0x20, "no CONNACK"
        self.c.send(packet(0x82, (1).to_bytes(2, "big") + len(b"#").to_bytes(2, "big") + b"#\x02"))
        while True:  # the gateway may publish its own notices before the SUBACK
            p = self.c.read_packet(5)
            assert p is not None, "no SUBACK"
            if p[0] == 0x90:
                break
            self._ack(p)

    def _ack(self, p):
        """Acknowledges a QoS 2 PUBLISH (PUBREC) or a PUBREL (PUBCOMP); the PUBLISH's topic, else None."""
        return self.c.acknowledge(p, qos1=True)

    def round_trip(self, publish):
        """(reply ms, whole delivery ms) of one request, or None when the reply did not come."""
        t0 = time.perf_counter()
        self.c.sock.sendall(publish)
        reply = None
        while True:
            p = self.c.read_packet(10)
            if p is None:
                return None
            now = time.perf_counter()
            topic = self._ack(p)
            if reply is None and topic is not None and topic.endswith(self.suffix):
                reply = now
                if (p[0] >> 1) & 3 != 2:
                    return (reply - t0) * 1000, (reply - t0) * 1000
            elif reply is not None and p[0] == 0x62:
                return (reply - t0) * 1000, (now - t0) * 1000

    def close(self):
        self.c.close()


class Publisher(Asker):
    """The fan-out's publishing client: sends the requests and, on a thread of its own, acknowledges and counts
    every PUBLISH and PUBREL the broker writes to it."""

    def __init__(self, port, suffix):
        super().__init__(port, suffix)
        self.lock, self.writes, self.running = threading.Lock(), 0, True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while self.running:
            p = self.c.read_packet(0.2)
            if p is None:
                if self.c.closed:
                    return
                continue
            with self.lock:
                self._ack(p)
                if p[0] >> 4 == 3 or p[0] == 0x62:
                    self.writes += 1

    def send(self, data):
        with self.lock:
            self.c.sock.sendall(data)

    def count(self):
        with self.lock:
            return self.writes

    def close(self):
        self.running = False
        self.reader.join(2)
        super().close()


def measure(port, request_topic, payload, reply_suffix, requests, subscribers, messages):
    from broker_helpers import publish_packet
    out = {}
    asker = Asker(port, reply_suffix)
    request = publish_packet(request_topic, payload)
    for name, quiet in (("back", 0.0), ("quiet", QUIET_S)):
        reply, whole = [], []
        for _ in range(requests):
            if quiet:
                time.sleep(quiet)
            r = asker.round_trip(request)
            if r is None:
                break
            reply.append(r[0])
            whole.append(r[1])
        out[name] = (statistics.median(reply) if reply else None, statistics.median(whole) if whole else None)
    asker.close()
    # Fan-out: N subscribers, M requests sent back to back, until every subscriber has every reply.
    out["fanout"] = {}
    for n in subscribers:
        sinks = [Sink("s%d" % i, port, reply_suffix) for i in range(n)]
        pub = Publisher(port, reply_suffix)
        time.sleep(0.2)  # the last subscription's notices are over before the count starts
        before, pub_before = sum(s.all for s in sinks), pub.count()
        start = time.perf_counter()
        for _ in range(messages):
            pub.send(request)
        ok = all(s.wait_count(messages) for s in sinks)
        elapsed = time.perf_counter() - start
        # Every message a subscriber got is a QoS 2 PUBLISH and its PUBREL: two paced writes.
        writes = 2 * (sum(s.all for s in sinks) - before) + pub.count() - pub_before
        out["fanout"][n] = (elapsed if ok else None, writes)
        pub.close()
        for s in sinks:
            s.stop()
    return out


def fmt(x, unit="ms"):
    return "%.2f %s" % (x, unit) if x is not None else "(lost)"


def ratio(a, b):
    return "%.2f" % (a / b) if a and b else "-"


def report(g, m, requests, subs, messages):
    p = WRITE_PAUSE_MS
    print("round trip, one client, medians of %d:" % requests)
    rows = (("reply, back to back", g["back"][0], p, m["back"][0]),
            ("reply, after 10 ms quiet", g["quiet"][0], 0.0, m["quiet"][0]),
            ("QoS 2 delivery, back to back", g["back"][1], 2 * p, m["back"][1]),
            ("QoS 2 delivery, after quiet", g["quiet"][1], p, m["quiet"][1]))
    for name, gx, bound, mx in rows:
        print("  %-30s meshhubd %-9s bound %.1f ms (above it %s)   mosquitto %-9s meshhubd/mosquitto %s" % (
            name, fmt(gx), bound, fmt(gx - bound) if gx is not None else "-", fmt(mx), ratio(gx, mx)))
    for n in subs:
        (ge, writes), (me, _) = g["fanout"][n], m["fanout"][n]
        bound = writes * p / 1000
        print("fan-out %2d subscribers x %d: meshhubd %s (%.0f msg/s; %d writes, bound %.2f s, share of the pace "
              "bound %s)   mosquitto %s (%.0f msg/s)   meshhubd/mosquitto %s" % (
                  n, messages, fmt(ge, "s"), n * messages / ge if ge else 0, writes, bound, ratio(bound, ge),
                  fmt(me, "s"), n * messages / me if me else 0, ratio(ge, me)))


def inside(args):
    with gateway_and_mosquitto(args.meshhubd, "allow_anonymous true\nset_tcp_nodelay true\n", 20):
        subs = [int(x) for x in args.subscribers.split(",")]
        g = measure(GW_PORT, "gw/req", b'{"Command":101}', "GetPublicKeyPem_Respon", args.requests, subs,
                    args.messages)
        r = responder(MOSQ_PORT)
        m = measure(MOSQ_PORT, "req", b'{"Command":101}', "gw/reply", args.requests, subs, args.messages)
        r.loop_stop()
        report(g, m, args.requests, subs, args.messages)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--meshhubd", required=True)
    p.add_argument("--requests", type=int, default=200)
    p.add_argument("--subscribers", default="1,5,10")
    p.add_argument("--messages", type=int, default=100)
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.inside:
        inside(args)
        return
    rerun_in_namespace(__file__, ["--meshhubd", os.path.abspath(args.meshhubd), "--requests", str(args.requests),
                                  "--subscribers", args.subscribers, "--messages", str(args.messages)])


if __name__ == "__main__":
    main()
