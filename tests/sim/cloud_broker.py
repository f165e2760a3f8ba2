"""A scripted stand-in for the cloud broker: it speaks just enough MQTT to accept the gateway and then follows a
script, for the cases a real broker never produces (pings left unanswered, hostile packets).

    /usr/bin/python3 cloud_broker.py --dir DIR --port 1884

DIR/script.json (read at every new connection): {"pingresp": true|false, "after_subscribe": ["hex bytes", ...]}.
Every event goes to DIR/events.jsonl as one JSON object a line: {"conn": n, "event": "connect"|"packet"|"closed",
"type": packet type, "hex": bytes}. "ready" appears in DIR once the port listens.
"""
import argparse
import json
import os
import socket
import threading
import time


class Session:
    def __init__(self, conn, number, directory, lock):
        self.conn = conn
        self.number = number
        self.dir = directory
        self.lock = lock
        self.buf = b""

    def log(self, **row):
        row["conn"] = self.number
        row["time"] = time.time()
        with self.lock:
            with open(os.path.join(self.dir, "events.jsonl"), "a") as f:
                f.write(json.dumps(row) + "\n")

    def script(self):
        try:
            with open(os.path.join(self.dir, "script.json")) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    def packet(self):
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
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def run(self):
        script = self.script()
        try:
            while True:
                p = self.packet()
                if p is None:
                    break
                kind = p[0] >> 4
                self.log(event="packet", type=kind, hex=p.hex())
                if kind == 1:
                    self.conn.sendall(b"\x20\x02\x00\x00")
                elif kind == 8:
                    self.conn.sendall(b"\x90\x03" + p[2:4] + b"\x02")
                    for item in script.get("after_subscribe", []):
                        time.sleep(0.05)
                        self.conn.sendall(bytes.fromhex(item))
                elif kind == 12 and script.get("pingresp", True):
                    self.conn.sendall(b"\xd0\x00")
                elif kind == 3 and (p[0] >> 1) & 3 == 2:
                    hl = 2
                    while p[hl - 1] & 0x80:
                        hl += 1
                    tl = int.from_bytes(p[hl:hl + 2], "big")
                    self.conn.sendall(b"\x50\x02" + p[hl + 2 + tl:hl + 4 + tl])
                elif kind == 6:
                    self.conn.sendall(b"\x70\x02" + p[2:4])
        except OSError:
            pass
        self.log(event="closed")
        self.conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    with open(os.path.join(args.dir, "ready"), "w") as f:
        f.write("ready\n")
    lock = threading.Lock()
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        s = Session(conn, number, args.dir, lock)
        s.log(event="connect")
        threading.Thread(target=s.run, daemon=True).start()


if __name__ == "__main__":
    main()


# ---------------------------------------------------------------- test side

def events(directory):
    try:
        with open(os.path.join(directory, "events.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
