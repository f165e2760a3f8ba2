"""What the benchmark scripts share: running again inside a fresh network namespace (loopback only), and there
meshhubd against the coordinator simulator in a scratch root on 1883 beside Debian's mosquitto on 127.0.0.1:1884."""
import contextlib
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

GW_PORT, MOSQ_PORT = 1883, 1884


def rerun_in_namespace(script, argv):
    """Runs script again with --inside and argv in a new network namespace and exits with its status."""
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    sys.exit(subprocess.call(unshare + ["/usr/bin/python3", os.path.abspath(script), "--inside"] + argv))


@contextlib.contextmanager
def gateway_and_mosquitto(meshhubd, mosquitto_conf, gateway_stop_s):
    """Inside the namespace: both brokers started and ready while the block runs, stopped after it.
    mosquitto_conf holds the configuration lines after its listener."""
    from conftest import ScratchRoot
    from coordsim import CoordinatorSim
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = ScratchRoot()
    sim = CoordinatorSim()
    sim.start()
    env = dict(os.environ, MESHHUBD_ROOT=root.path, MESHHUBD_TIME_SCALE="0.01", MESHHUBD_PROBE_HOST="127.0.0.1:9")
    gw = subprocess.Popen([meshhubd, "-d", sim.device_path, "-n"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    conf.write("listener %d 127.0.0.1\n" % MOSQ_PORT + mosquitto_conf)
    conf.close()
    mosq = subprocess.Popen(["mosquitto", "-c", conf.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for line in gw.stdout:
            if "main:while(1)" in line:
                break
        threading.Thread(target=lambda: [None for _ in gw.stdout], daemon=True).start()
        yield
    finally:
        gw.terminate()
        gw.wait(gateway_stop_s)
        mosq.terminate()
        mosq.wait(10)
        sim.stop()
        os.unlink(conf.name)
        root.remove()
