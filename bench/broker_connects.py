#!/usr/bin/python3
"""Broker benchmark (not a test): a request's latency while other clients stall mid-packet, and a burst of
simultaneous connects, for meshhubd's broker beside Debian's mosquitto doing the same in the same run.

Usage: bench/broker_connects.py --meshhubd build/meshhubd [--stalled 10] [--connects 1000]

Runs itself again inside a fresh network namespace (unshare -n, loopback only), like broker_roundtrip.py.
- Latency: one connected client sends PINGREQ and waits for PINGRESP, 50 times, first with no other client, then
  with N clients that each sent the first bytes of a CONNECT and nothing more (goal: unaffected).
- Connects: N sockets connect at once (non-blocking), each sends CONNECT as soon as it is connected; the time until
  every one holds its CONNACK (goal: within 5 s on this machine).
"""
import argparse
import os
import resource
import selectors
import socket
import statistics
import time

from netns_run import GW_PORT, MOSQ_PORT, gateway_and_mosquitto, rerun_in_namespace

CONNECT = bytes([0x10, 0x10, 0, 4]) + b"MQTT" + bytes([4, 2, 0, 60, 0, 4]) + b"load"
LATENCY_GOAL_MS = 5.0
CONNECT_GOAL_S = 5.0


def ping_latency_ms(port, rounds=50):
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    c.sendall(CONNECT)
    c.recv(4)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        c.sendall(b"\xc0\x00")
        got = b""
        while len(got) < 2:
            chunk = c.recv(2 - len(got))
            if not chunk:
                return None
            got += chunk
        times.append((time.perf_counter() - start) * 1000)
    c.close()
    return statistics.median(times)


def stalled_clients(port, n):
    out = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(CONNECT[:5])
        out.append(s)
    return out


def connect_burst_s(port, n):
    sel = selectors.DefaultSelector()
    start = time.perf_counter()
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, b"")
        socks.append(s)
    done = 0
    deadline = start + 120
    while done < n and time.perf_counter() < deadline:
        for key, ev in sel.select(timeout=1):
            s = key.fileobj
            if ev & selectors.EVENT_WRITE:
                s.send(CONNECT)
                sel.modify(s, selectors.EVENT_READ, b"")
                continue
            try:
                got = key.data + s.recv(16)
            except OSError:
                got = key.data
            if len(got) >= 4:
                sel.unregister(s)
                done += 1
            else:
                sel.modify(s, selectors.EVENT_READ, got)
    elapsed = time.perf_counter() - start
    for s in socks:
        s.close()
    return elapsed if done == n else None, done


def measure(port, stalled, connects):
    quiet = ping_latency_ms(port)
    held = stalled_clients(port, stalled)
    busy = ping_latency_ms(port)
    for s in held:
        s.close()
    time.sleep(1.5)  # the stalled connections are gone before the burst
    burst, done = connect_burst_s(port, connects)
    return quiet, busy, burst, done


def inside(args):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * args.connects + 256)), hard))
    with gateway_and_mosquitto(args.meshhubd, "allow_anonymous true\nmax_connections -1\n", 30):
        g = measure(GW_PORT, args.stalled, args.connects)
        m = measure(MOSQ_PORT, args.stalled, args.connects)
        print("PINGREQ round trip (median of 50)  alone: meshhubd %.2f ms, mosquitto %.2f ms" % (g[0], m[0]))
        print("  with %d clients stalled mid-packet: meshhubd %s ms (goal: unaffected, under %.0f ms), "
              "mosquitto %s ms" % (args.stalled, "%.2f" % g[1] if g[1] else "none", LATENCY_GOAL_MS,
                                   "%.2f" % m[1] if m[1] else "none"))
        print("%d simultaneous connects to CONNACK: meshhubd %s (%d done; goal %.0f s), mosquitto %s" % (
            args.connects, "%.2f s" % g[2] if g[2] else "not all", g[3], CONNECT_GOAL_S,
            "%.2f s" % m[2] if m[2] else "not all (%d)" % m[3]))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--meshhubd", required=True)
    p.add_argument("--stalled", type=int, default=10)
    p.add_argument("--connects", type=int, default=1000)
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.inside:
        inside(args)
        return
    rerun_in_namespace(__file__, ["--meshhubd", os.path.abspath(args.meshhubd), "--stalled", str(args.stalled),
                                  "--connects", str(args.connects)])


if __name__ == "__main__":
    main()
