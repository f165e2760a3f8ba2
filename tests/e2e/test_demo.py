"""The demo as a new user runs it: scripts/demo (here in a network namespace of its own, with the built daemon) and
the commands it prints, run as printed: permit join lets its three devices join, the list names them, the lamp
switches on."""
import os
import shlex
import shutil
import signal
import subprocess
import threading

from conftest import wait_until

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEVICES = ["00124b0001020304", "00124b0001020305", "00124b0001020306"]


class Demo:
    def __init__(self, binary):
        unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
        env = dict(os.environ, MESHHUBD_DEMO_BINARY=binary)
        self.proc = subprocess.Popen(unshare + ["sh", "-c", 'ip link set lo up && exec "$0"',
                                                os.path.join(TOP, "scripts", "demo")],
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True)
        self.reader.start()

    def printed(self, label):
        for line in self.lines:
            if line.startswith("demo: " + label):
                return line[len("demo: " + label):].strip()
        return None

    def in_netns(self, argv, **kw):
        prefix = ["nsenter", "--net=/proc/%d/ns/net" % self.proc.pid] if os.geteuid() == 0 else \
            ["nsenter", "-t", str(self.proc.pid), "-U", "-n", "--preserve-credentials"]
        return subprocess.Popen(prefix + argv, **kw)


def test_the_printed_commands_join_list_and_switch_the_demo_devices(meshhubd_path):
    demo = Demo(meshhubd_path)
    root = None
    watcher = None
    try:
        wait_until(lambda: demo.printed("switch the lamp") is not None, 60, "the demo printed no commands")
        root = demo.printed("scratch root").split()[0]
        watch = shlex.split(demo.printed("local broker").split("watch it with:")[1])
        seen = []
        watcher = demo.in_netns(["stdbuf", "-oL"] + watch, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        threading.Thread(target=lambda: seen.extend(watcher.stdout), daemon=True).start()

        def run(label):
            done = demo.in_netns(shlex.split(demo.printed(label)), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True)
            out, _ = done.communicate(timeout=20)
            assert done.returncode == 0, (label, out)

        def messages(topic_end):
            return [l for l in list(seen) if l.split(" ", 1)[0].endswith(topic_end)]

        run("open permit join")  # the devices join a second apart, well after the watcher subscribed
        wait_until(lambda: len(messages("/Device/DeviceJoinEnd_Respon")) == 3, 90,
                   "the devices did not join: %s" % seen[-20:])
        assert sorted(m for l in messages("/Device/DeviceJoinEnd_Respon") for m in DEVICES if m in l) == DEVICES

        heard = len(seen)
        run("list the devices")
        wait_until(lambda: messages("/DeviceInfoResponEnd"), 30, "no device list")
        listed = "".join(seen[heard:])  # mosquitto_sub prints a pretty-printed payload over several lines
        assert all('"DeviceAddr":\t"%s"' % mac in listed or '"DeviceAddr":"%s"' % mac in listed
                   for mac in DEVICES), listed

        frames = os.path.join(root, "sim-frames.log")
        heard = len(seen)
        run("switch the lamp")

        def switched():
            text = open(frames, encoding="utf-8", errors="replace").read()
            return any("gw>sim" in l and "addr=1A01 ep=1 mode=2 spec=1 cluster=0006 cmd=01" in l
                       for l in text.splitlines())
        wait_until(switched, 30, "no On frame reached the lamp")
        # The lamp reports its new state, and the daemon passes it on.
        wait_until(lambda: any(DEVICES[0] in l for l in list(seen)[heard:]), 30, "the lamp's report did not come")
    finally:
        if watcher is not None:
            watcher.kill()
            watcher.wait()
        if demo.proc.poll() is None:
            os.killpg(demo.proc.pid, signal.SIGINT)
        status = demo.proc.wait(30)
        demo.reader.join(5)
        if root and root.startswith("/tmp/meshhubd-demo-"):
            shutil.rmtree(root, ignore_errors=True)
    assert any("demo: stopped" in l for l in demo.lines), "".join(demo.lines[-20:])
    assert status in (0, 130, -signal.SIGINT), "".join(demo.lines[-20:])
