"""A broker client of the alarm tests that stays connected across the steps of a test: a paho client in the daemon's
namespace, driven from pytest over its stdin and stdout (one JSON line each way).

    app = LiveApp(daemon, "alarm-app")
    m = app.mark()                                  # messages received so far
    reply = app.request(4001, {...}, "Security/AdminLogin_Respon")
    app.wait("Security_ModeTriggerReport", since=m) # the payloads (parsed) of that topic from index m on
    app.close()
"""
import json
import select
import subprocess

from broker_helpers import HERE, nsenter_prefix
from conftest import mac_id

_SCRIPT = r'''
import sys, json, time
sys.path.insert(0, %r)
from broker_helpers import PahoApp, json_of
app = PahoApp(%r)
app.subscribe("#")
def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()
out({"ready": 1})
for line in sys.stdin:
    cmd = json.loads(line)
    if "pub" in cmd:
        info = app.client.publish(%r + "/req", cmd["pub"].encode(), qos=1)
        info.wait_for_publish(10)
        out({"ok": info.is_published()})
    elif "mark" in cmd:
        with app.cond:
            out({"mark": len(app.messages)})
    elif "wait" in cmd:
        suffix, since, count = "/" + cmd["wait"], cmd["since"], cmd["count"]
        deadline = time.monotonic() + cmd["timeout"]
        with app.cond:
            while True:
                got = [[t.split("/", 1)[1], p.decode("utf-8", "replace")] for t, p in app.messages[since:]
                       if t.endswith(suffix)]
                left = deadline - time.monotonic()
                if len(got) >= count or left <= 0:
                    break
                app.cond.wait(left)
        out({"got": got})
app.stop()
'''


class LiveApp:
    def __init__(self, daemon, name):
        script = _SCRIPT % (HERE, name, mac_id())
        self.proc = subprocess.Popen(nsenter_prefix(daemon) + ["/usr/bin/python3", "-c", script],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        assert json.loads(self.proc.stdout.readline()) == {"ready": 1}, "client did not subscribe"

    def _call(self, cmd, timeout=60):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout + cmd.get("timeout", 0))
        assert ready, "client gave no answer to %r" % cmd
        line = self.proc.stdout.readline()
        assert line, "client ended"
        return json.loads(line)

    def publish(self, text):
        assert self._call({"pub": text})["ok"], "the broker did not take the request"

    def mark(self):
        return self._call({"mark": 1})["mark"]

    def wait(self, topic, since=0, count=1, timeout=15):
        """The payloads of a topic from message index `since` on, parsed, once `count` of them came."""
        got = self._call({"wait": topic, "since": since, "count": count, "timeout": timeout})["got"]
        assert len(got) >= count, "%d of %d messages on %s" % (len(got), count, topic)
        return [json.loads(p, strict=False) for _, p in got]

    def none(self, topic, since, quiet=0.5):
        """Asserts that nothing came on the topic from `since` on within `quiet` seconds."""
        got = self._call({"wait": topic, "since": since, "count": 1, "timeout": quiet})["got"]
        assert not got, "unexpected %s: %s" % (topic, got)

    def request(self, command, data, topic, timeout=15):
        """Sends a gateway command and returns the "Data" of its first answer on the topic."""
        m = self.mark()
        self.publish(json.dumps({"DeviceAddr": "", "Epoint": 0, "Cluster_ID": 0, "Command": command, "SendMode": 2,
                                 "Data": data}))
        return self.wait(topic, since=m, timeout=timeout)[0]["Data"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
