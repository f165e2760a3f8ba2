#!/usr/bin/python3
"""Broker benchmark (not a test): request-to-reply round trip and fan-out to N subscribers, for meshhubd's broker
beside Debian's mosquitto doing the same work in the same run.

Usage: bench/broker_roundtrip.py --meshhubd build/meshhubd [--requests 200] [--subscribers 1,5,10] [--messages 100]

Runs itself again inside a fresh network namespace (unshare -n, loopback only): meshhubd on 1883 against the
coordinator simulator in a scratch root, mosquitto on 127.0.0.1:1884. The gateway's work is command 101 (a reply of
about 300 bytes published to every client at QoS 2); mosquitto's is a responder client that answers each request on
a reply topic at QoS 2, so both do one request in and one QoS 2 message out to every subscriber.

The gateway paces every write call by 2 ms under one write lock: one QoS 2 message to a client costs at least two
writes (PUBLISH, then PUBREL after the client's PUBREC), so a request answered to N clients cannot take less than
N * 2 * 2 ms. Results are printed as that bound, the time measured and their ratio (the daemon's cost above it).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

WRITE_PAUSE_S = 0.002
GW_PORT, MOSQ_PORT = 1883, 1884


class Sink:
    """One subscriber counting messages on a topic suffix."""

    def __init__(self, name, port, suffix):
        import paho.mqtt.client as mqtt
        self.suffix, self.count, self.cond = suffix, 0, threading.Condition()
        self.c = mqtt.Client(client_id=name, protocol=mqtt.MQTTv311)
        self.c.on_message = self._on
        self.c.connect("127.0.0.1", port)
        self.c.loop_start()
        done = threading.Event()
        self.c.on_subscribe = lambda *a: done.set()
        self.c.subscribe("#", 2)
        done.wait(10)

    def _on(self, c, u, msg):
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
    import paho.mqtt.client as mqtt
    c = mqtt.Client(client_id="responder", protocol=mqtt.MQTTv311)
    body = b"x" * 300
    c.on_message = lambda cl, u, m: cl.publish("gw/reply", body, qos=2)
    c.connect("127.0.0.1", port)
    c.subscribe("req", 0)
    c.loop_start()
    return c


def measure(port, request_topic, payload, reply_suffix, requests, subscribers, messages):
    import paho.mqtt.client as mqtt
    out = {}
    # Round trip: one client asks and waits for its reply, one request at a time.
    asker = Sink("asker", port, reply_suffix)
    times = []
    for i in range(requests):
        start = time.perf_counter()
        asker.c.publish(request_topic, payload, qos=0)
        if not asker.wait_count(i + 1, 10):
            break
        times.append(time.perf_counter() - start)
    out["rtt_median_ms"] = statistics.median(times) * 1000 if times else None
    asker.stop()
    # Fan-out: N subscribers, M requests sent back to back, until every subscriber has every reply.
    out["fanout"] = {}
    for n in subscribers:
        sinks = [Sink("s%d" % i, port, reply_suffix) for i in range(n)]
        pub = mqtt.Client(client_id="pub", protocol=mqtt.MQTTv311)
        pub.connect("127.0.0.1", port)
        pub.loop_start()
        start = time.perf_counter()
        for _ in range(messages):
            pub.publish(request_topic, payload, qos=0)
        ok = all(s.wait_count(messages) for s in sinks)
        elapsed = time.perf_counter() - start
        out["fanout"][n] = (elapsed if ok else None, n * messages / elapsed if ok else 0)
        pub.loop_stop()
        pub.disconnect()
        for s in sinks:
            s.stop()
    return out


def inside(args):
    from conftest import ScratchRoot, DEFAULT_TIME_SCALE  # noqa: F401
    from coordsim import CoordinatorSim
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = ScratchRoot()
    sim = CoordinatorSim()
    sim.start()
    env = dict(os.environ, MESHHUBD_ROOT=root.path, MESHHUBD_TIME_SCALE="0.01", MESHHUBD_PROBE_HOST="127.0.0.1:9")
    gw = subprocess.Popen([args.meshhubd, "-d", sim.device_path, "-n"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    conf.write("listener %d 127.0.0.1\nallow_anonymous true\n" % MOSQ_PORT)
    conf.close()
    mosq = subprocess.Popen(["mosquitto", "-c", conf.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for line in gw.stdout:
            if "main:while(1)" in line:
                break
        threading.Thread(target=lambda: [None for _ in gw.stdout], daemon=True).start()
        subs = [int(x) for x in args.subscribers.split(",")]
        g = measure(GW_PORT, "gw/req", b'{"Command":101}', "GetPublicKeyPem_Respon", args.requests, subs,
                    args.messages)
        r = responder(MOSQ_PORT)
        m = measure(MOSQ_PORT, "req", b'{"Command":101}', "gw/reply", args.requests, subs, args.messages)
        r.loop_stop()
        print("round trip (median of %d)   meshhubd %.2f ms (bound %.1f ms, ratio %.2f)   mosquitto %.2f ms" % (
            args.requests, g["rtt_median_ms"] or -1, 2 * WRITE_PAUSE_S * 1000,
            (g["rtt_median_ms"] or 0) / (2 * WRITE_PAUSE_S * 1000), m["rtt_median_ms"] or -1))
        for n in subs:
            (ge, gr), (me, mr) = g["fanout"][n], m["fanout"][n]
            bound = n * args.messages * 2 * WRITE_PAUSE_S
            print("fan-out %2d subscribers x %d: meshhubd %.2f s (%.0f msg/s; bound %.2f s, ratio %.2f)   "
                  "mosquitto %.2f s (%.0f msg/s)" % (n, args.messages, ge or -1, gr, bound,
                                                     (ge or 0) / bound, me or -1, mr))
    finally:
        gw.terminate()
        gw.wait(20)
        mosq.terminate()
        mosq.wait(10)
        sim.stop()
        os.unlink(conf.name)
        root.remove()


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
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    argv = unshare + ["/usr/bin/python3", os.path.abspath(__file__), "--inside", "--meshhubd",
                      os.path.abspath(args.meshhubd), "--requests", str(args.requests), "--subscribers",
                      args.subscribers, "--messages", str(args.messages)]
    sys.exit(subprocess.call(argv))


if __name__ == "__main__":
    main()
