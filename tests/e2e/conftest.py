"""End-to-end fixtures: the real meshhubd in a scratch root and its own network namespace, against the simulator.

Nothing here sends traffic outside the namespace the test made: the daemon runs under `unshare -n`, where only a
loopback and a veth pair of its own exist.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
from coordsim import CoordinatorSim  # noqa: E402

READY_LINE = "[(Zzmain)main_SafeFork]main:while(1)"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
DEFAULT_TIME_SCALE = "0.01"
VETH_MAC = "02:11:22:33:44:55"


def pytest_addoption(parser):
    parser.addoption("--meshhubd", action="store", default=None, help="path of the meshhubd binary under test")


@pytest.fixture(scope="session")
def meshhubd_path(request):
    path = request.config.getoption("--meshhubd") or os.environ.get("MESHHUBD_BIN")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("give the binary with --meshhubd or MESHHUBD_BIN")
    return os.path.abspath(path)


def wait_until(predicate, timeout, message):
    """Polls a cheap observable until it holds; fails with the message after the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(message)
        time.sleep(0.05)


class ScratchRoot:
    """The directory MESHHUBD_ROOT points at: every absolute path of the daemon lands below it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="meshhubd-e2e-")
        # The board's own directories; the daemon creates only its data directories under /home/qdu.
        for d in ("/board", "/home/vtr/qzkDat", "/home/vtr/config"):
            os.makedirs(self.file(d), exist_ok=True)

    def file(self, system_path):
        return self.path + system_path

    def read(self, system_path, default=None):
        try:
            with open(self.file(system_path), "r", encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return default

    def write(self, system_path, text):
        os.makedirs(os.path.dirname(self.file(system_path)), exist_ok=True)
        with open(self.file(system_path), "w", encoding="utf-8") as f:
            f.write(text)

    def board_commands(self):
        text = self.read("/board/commands.log", "")
        return [line for line in text.splitlines() if line]

    def answer(self, command, output):
        """Stubs the output of a board command."""
        with open(self.file("/board/answers"), "a", encoding="utf-8") as f:
            f.write("%s\t%s\n" % (command, output.replace("\n", "\\n")))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def namespace_prefix(with_veth):
    """Runs the daemon in a network namespace of its own; a veth pair gives it an interface with a MAC."""
    setup = "ip link set lo up"
    if with_veth:
        setup += (" && ip link add veth0 type veth peer name veth1"
                  " && ip link set veth0 address %s && ip addr add 192.0.2.1/24 dev veth0"
                  " && ip link set veth0 up && ip link set veth1 up" % VETH_MAC)
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    return unshare + ["sh", "-c", setup + ' && exec "$0" "$@"']


class Daemon:
    """One meshhubd process: its console output collected line by line, stopped with SIGTERM."""

    def __init__(self, binary, root, args, env=None, with_veth=True):
        self.root = root
        full_env = dict(os.environ)
        # The reachability probe goes to loopback: nothing may try a public host from a test.
        full_env.update({"MESHHUBD_ROOT": root.path, "MESHHUBD_TIME_SCALE": DEFAULT_TIME_SCALE,
                         "MESHHUBD_PROBE_HOST": "127.0.0.1:9"})
        full_env.update(env or {})
        self.lines = []
        self._lock = threading.Condition()
        self.proc = subprocess.Popen(namespace_prefix(with_veth) + [binary] + list(args), env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    @property
    def output(self):
        with self._lock:
            return "\n".join(self.lines)

    def wait_for_line(self, text, timeout=20):
        """The index of the first line containing text, waiting for it to appear."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for i, line in enumerate(self.lines):
                    if text in line:
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("no line %r; output:\n%s" % (text, "\n".join(self.lines[-60:])))
                self._lock.wait(min(left, 0.2))

    def wait_ready(self, timeout=30):
        self.wait_for_line(READY_LINE, timeout)

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        finally:
            self._reader.join(5)

    def stop(self, timeout=20):
        """SIGTERM, then the exit status; the daemon must end by itself and cleanly."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(timeout)
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait_exit(10)

    def sanitizer_reports(self):
        return [line for line in self.lines if any(mark in line for mark in SANITIZER_MARKS)]


@pytest.fixture
def root():
    r = ScratchRoot()
    yield r
    r.remove()


@pytest.fixture
def sim():
    s = CoordinatorSim()
    s.start()
    yield s
    s.stop()


@pytest.fixture
def start_daemon(meshhubd_path, root, sim):
    """Starts meshhubd on the simulator's pty; every daemon is stopped and checked at the end of the test."""
    started = []

    def start(*args, env=None, with_veth=True, device=None):
        argv = ["-d", device or sim.device_path] + list(args)
        d = Daemon(meshhubd_path, root, argv, env=env, with_veth=with_veth)
        started.append(d)
        return d

    yield start
    for d in started:
        if d.proc.poll() is None:
            try:
                status = d.stop()
            except subprocess.TimeoutExpired:
                d.kill()
                pytest.fail("meshhubd did not stop on SIGTERM; output:\n" + d.output[-4000:])
            assert status == 0, "exit status %s; output:\n%s" % (status, d.output[-4000:])
        assert not d.sanitizer_reports(), "\n".join(d.sanitizer_reports())


@pytest.fixture
def daemon(start_daemon):
    """A started, ready daemon with console prints on, its interface on the veth."""
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def ordered(lines, needles):
    """Index of each needle's first line, in the order given; fails naming the first missing one."""
    positions = []
    for needle in needles:
        for i, line in enumerate(lines):
            if needle in line:
                positions.append(i)
                break
        else:
            raise AssertionError("missing %r" % needle)
    return positions


def mac_id(mac=VETH_MAC):
    return re.sub(":", "", mac).lower()
