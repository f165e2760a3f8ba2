"""A thing-model host for the tests: listens on a Unix-domain stream socket where the gateway connects and speaks the
link's framing, written apart from the gateway's own parser.

Text frames are "Topic:<topic>\\r\\nLength:<n>\\r\\n\\r\\n<payload>"; binary frames are b"uds", a 16-bit body length
(low byte first; the on and off frames carry 00 02 and 00 03) and the body. The host answers the gateway's connect
message with a connect reply and sends heartbeats while told to; every frame the gateway sends is kept in order.
"""
import json
import os
import socket
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

CONNECT = "/user/ipc/custom/driver/connect"
CONNECT_REPLY = "/user/ipc/custom/driver/connect_reply"
HEARTBEAT = "/user/ipc/custom/driver/heartbeat"
HEARTBEAT_REPLY = "/user/ipc/custom/driver/heartbeat_reply"
PASSTHROUGH = "/user/ipc/custom/driver/passthrough"


def text_frame(topic: str, payload: Union[str, bytes, dict, list]) -> bytes:
    if isinstance(payload, (dict, list)):
        payload = json.dumps(payload, separators=(",", ":"))
    if isinstance(payload, str):
        payload = payload.encode()
    return b"Topic:" + topic.encode() + b"\r\nLength:" + str(len(payload)).encode() + b"\r\n\r\n" + payload


def binary_frame(body: bytes) -> bytes:
    if body == b"on":
        return b"uds\x00\x02on"
    if body == b"off":
        return b"uds\x00\x03off"
    return b"uds" + bytes([len(body) & 0xFF, len(body) >> 8]) + body


@dataclass
class Received:
    kind: str  # "text" or "binary"
    topic: str = ""
    payload: bytes = b""
    at: float = field(default_factory=time.monotonic)

    @property
    def json(self):
        try:
            return json.loads(self.payload.decode("utf-8", "replace"))
        except ValueError:
            return None


class StreamParser:
    """Cuts the gateway's byte stream into frames; keeps an incomplete frame for the next bytes."""

    def __init__(self) -> None:
        self.buf = b""
        self.errors: list = []

    def feed(self, data: bytes) -> list:
        self.buf += data
        out = []
        while self.buf:
            if len(self.buf) < 3 and b"uds".startswith(self.buf):
                break
            if self.buf.startswith(b"uds"):
                if len(self.buf) < 5:
                    break
                n = self.buf[3] | self.buf[4] << 8
                if len(self.buf) < 5 + n:
                    break
                body = self.buf[5:5 + n]
                # The gateway's passthrough-up body ends with five blanks after the topic and message.
                out.append(Received("binary", payload=body))
                self.buf = self.buf[5 + n:]
                continue
            if not self.buf.startswith(b"Topic:"):
                if len(self.buf) < 6 and b"Topic:".startswith(self.buf):
                    break
                self.errors.append(self.buf[:80])
                cut = self.buf.find(b"Topic:")
                self.buf = self.buf[cut:] if cut > 0 else b""
                continue
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end < 0:
                break
            head = self.buf[6:head_end].split(b"\r\nLength:")
            if len(head) != 2 or not head[1].isdigit():
                self.errors.append(self.buf[:80])
                self.buf = self.buf[6:]
                continue
            n = int(head[1])
            if len(self.buf) < head_end + 4 + n:
                break
            out.append(Received("text", head[0].decode("utf-8", "replace"), self.buf[head_end + 4:head_end + 4 + n]))
            self.buf = self.buf[head_end + 4 + n:]
        return out


class ThingHost:
    """The host on `path`. answer_connect: reply to every connect message; heartbeat: seconds between heartbeats
    while registered (None: none)."""

    def __init__(self, path: str, answer_connect: bool = True, heartbeat: Optional[float] = 0.2) -> None:
        self.path = path
        self.answer_connect = answer_connect
        self.heartbeat = heartbeat
        self.received: list = []
        self.connections = 0
        self._cond = threading.Condition()
        self._listener: Optional[socket.socket] = None
        self._conn: Optional[socket.socket] = None
        self._send_lock = threading.Lock()
        self._running = False
        self._threads: list = []
        self._replied = False

    # -- life --

    def start(self) -> "ThingHost":
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if os.path.exists(self.path):
            os.unlink(self.path)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.path)
        self._listener.listen(4)
        self._running = True
        self._threads = [threading.Thread(target=self._accept, daemon=True),
                         threading.Thread(target=self._beat, daemon=True)]
        for t in self._threads:
            t.start()
        return self

    def stop(self) -> None:
        """Closes the listener and the gateway's connection, as a host that ends does."""
        self._running = False
        for s in (self._listener, self._conn):
            if s is not None:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
        self._listener = self._conn = None
        for t in self._threads:
            t.join(5)
        if os.path.exists(self.path):
            os.unlink(self.path)

    def __enter__(self) -> "ThingHost":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # -- sending --

    @property
    def connected(self) -> bool:
        return self._conn is not None

    def send_raw(self, data: bytes) -> None:
        with self._send_lock:
            conn = self._conn
            if conn is None:
                raise AssertionError("the gateway is not connected")
            conn.sendall(data)

    def send(self, topic: str, payload) -> None:
        self.send_raw(text_frame(topic, payload))

    def request(self, topic: str, payload: dict) -> str:
        """Sends a request with fresh "id" and "time_stamp" texts; returns the id."""
        rid = str(int(time.monotonic() * 1000000) % 1000000000)
        body = {"id": rid, "time_stamp": "%d000" % int(time.time())}
        body.update(payload)
        self.send(topic, body)
        return rid

    # -- what came --

    def frames(self, topic: Optional[str] = None) -> list:
        with self._cond:
            return [r for r in self.received if topic is None or r.topic == topic]

    def count(self, topic: str) -> int:
        return len(self.frames(topic))

    def wait_for(self, predicate: Callable[[Received], bool], timeout: float = 5.0, since: int = 0,
                 message: str = "") -> Received:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.received[since:]:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = ", ".join(r.topic or "binary" for r in self.received[-20:])
                    raise AssertionError("%s: not seen within %.1f s; last frames: %s" % (message or "frame",
                                                                                          timeout, seen))
                self._cond.wait(min(left, 0.2))

    def wait_topic(self, topic: str, timeout: float = 5.0, since: int = 0) -> Received:
        return self.wait_for(lambda r: r.topic == topic, timeout, since, topic)

    def mark(self) -> int:
        with self._cond:
            return len(self.received)

    # -- threads --

    def _accept(self) -> None:
        while self._running:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._cond:
                old, self._conn = self._conn, conn
                self._replied = False
                self.connections += 1
                self._cond.notify_all()
            if old is not None:
                old.close()
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn: socket.socket) -> None:
        parser = StreamParser()
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self._cond:
                    if self._conn is conn:
                        self._conn = None
                    self._cond.notify_all()
                return
            for r in parser.feed(data):
                with self._cond:
                    self.received.append(r)
                    self._cond.notify_all()
                if r.topic == CONNECT and self.answer_connect:
                    try:
                        self.send(CONNECT_REPLY, {"code": "200"})
                        self._replied = True
                    except (OSError, AssertionError):
                        pass

    def _beat(self) -> None:
        while self._running:
            interval = self.heartbeat
            time.sleep(interval or 0.1)
            if interval and self._replied and self._conn is not None:
                try:
                    self.send(HEARTBEAT, {"id": "5"})
                except (OSError, AssertionError):
                    pass
