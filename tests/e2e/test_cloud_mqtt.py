"""The cloud MQTT session as the cloud sees it: after its login the gateway connects to the cloud broker (Debian's
mosquitto, with the credentials the HTTPS peer handed out), subscribes, runs the commands the cloud publishes and
sends their replies and the device's events back up; it reconnects after the broker restarts, closes a session
whose pings go unanswered, and survives hostile packets while it keeps serving local clients."""
import json
import os
import threading

from cloud_helpers import (BROKER_PORT, CLOUD_PASSWORD, CLOUD_USER, GATEWAY_CLOUD_ID, cloud_app, cloud_brokers,
                           cloud_env, cloud_peer, identity_file, login_files, pki_dir)  # noqa: F401
from conftest import wait_until
from coordsim import build_sent
from device_models import SimLight
from test_device_control import DEVICE_FILE, MAC, NWK, light_line
from test_gateway_settings_led import ask, gw

UP = "/UpperToLower/%s/Common/" % GATEWAY_CLOUD_ID
DOWN = "/LowerToUpper/%s/" % GATEWAY_CLOUD_ID
SCALE = "0.05"


# The cloud's application: waits for the online notice, switches the light, asks a requester-only command, sends junk.
BODY = r'''
hello = wait_for(lambda t, p: t == %(down)r + "OnlineNotify", 30)[1]
start = len(messages)
send(%(up)r + "Device/Control", {"DeviceAddr": %(mac)r, "Epoint": 1, "Cluster_ID": 6, "Command": 1, "SendMode": 2,
                                "Data": {}})
_, report = wait_for(lambda t, p: "/DeviceStatusReport/" in t, 20, start)
start = len(messages)
send(%(up)r + "Gateway/Key", {"Cluster_ID": 0, "Command": 101})
_, pem = wait_for(lambda t, p: b"BEGIN PUBLIC KEY" in p, 20, start)
send(%(up)r + "Gateway/Bad", b"this is not json {")
emit({"hello": hello and hello[1].decode(), "report": report and [report[0], json.loads(report[1])],
      "pem": pem and pem[0]})
''' % {"down": DOWN, "up": UP, "mac": MAC}


def start_gateway(start_daemon, root, pki, with_light=False, **identity):
    identity_file(root, **identity)
    login_files(root, 1)
    if with_light:
        root.write(DEVICE_FILE, light_line())
    env = cloud_env(pki, MESHHUBD_CLOUD_MQTT="127.0.0.1:%d" % BROKER_PORT, MESHHUBD_TIME_SCALE=SCALE)
    d = start_daemon("-o", "1", "-s", "veth0", env=env)
    d.wait_ready()
    return d


def gateway_users():
    return [("gw-user", "gw-pass-7"), (CLOUD_USER, CLOUD_PASSWORD)]


def test_cloud_commands_run_on_the_gateway_and_answers_come_back(start_daemon, root, sim, pki_dir, cloud_peer,
                                                                 cloud_brokers):
    daemon = start_gateway(start_daemon, root, pki_dir, with_light=True)
    lamp = SimLight(NWK, 1)
    sim.models.append(lamp)
    cloud_brokers("mosquitto", daemon, gateway_users())
    mark = sim.mark()
    marker = root.file("/tmp/cloud_app_subscribed")
    result = {}
    app = threading.Thread(target=lambda: result.update(out=cloud_app(daemon, BODY, marker=marker)))
    app.start()
    # The cloud's application listens before the gateway can log in, so it sees the online notice.
    wait_until(lambda: os.path.exists(marker), 20, "the cloud application did not subscribe")
    cloud_peer(daemon)
    app.join(90)
    out = result["out"]
    assert out["hello"] == "hello"
    topic, event = out["report"]
    assert topic.startswith(DOWN + "Common/DeviceStatusReport/%s/1/6" % MAC)
    assert event["DeviceAddr"] == MAC and event["Data"]["AttriBute"][0]["AttriButeData"] == 1
    assert out["pem"] and out["pem"].startswith(DOWN + "Common/")
    f = sim.wait_for(lambda f: f.cluster == 0x0006 and f.command == 0x01, timeout=10, since=mark)
    assert f.raw == build_sent(f.frame_id, 1, NWK, 1, 2, 1, 0x0006, 0x01, b"")
    # The broken command was dropped and the gateway still answers its local clients.
    assert "GwId" in json.loads(ask(daemon, [(gw(95, {}), "GetZbGwInfo_Respon")])[0])["Data"]
    assert "gw-pass-7" not in daemon.output


# The cloud asks until the gateway answers: the session is up and subscribed.
ANSWERED = r'''
deadline = time.monotonic() + 40
got = None
while got is None and time.monotonic() < deadline:
    start = len(messages)
    send(%r + "Gateway/Key", {"Cluster_ID": 0, "Command": 101})
    got = wait_for(lambda t, p: b"BEGIN PUBLIC KEY" in p, 1, start)[1]
emit(got is not None)
''' % UP


def test_the_gateway_reconnects_after_the_broker_restarts(start_daemon, root, sim, pki_dir, cloud_peer,
                                                          cloud_brokers):
    daemon = start_gateway(start_daemon, root, pki_dir)
    broker = cloud_brokers("mosquitto", daemon, gateway_users())
    peer = cloud_peer(daemon)
    answered = ANSWERED
    assert cloud_app(daemon, answered)
    # Counted while the session is up: a quick re-login after the stop must count as new.
    logins = len(peer.requests("/authByDeviceMac"))
    broker.stop()
    broker.start()
    assert cloud_app(daemon, answered)
    # The new cloud logs in again before it reconnects.
    assert len(peer.requests("/authByDeviceMac")) > logins


def test_a_gateway_of_no_home_logs_in_by_mac_and_opens_its_session(start_daemon, root, sim, pki_dir, cloud_peer,
                                                                    cloud_brokers):
    daemon = start_gateway(start_daemon, root, pki_dir, home="")
    cloud_brokers("mosquitto", daemon, gateway_users())
    peer = cloud_peer(daemon)
    assert cloud_app(daemon, ANSWERED)
    assert json.loads(peer.requests("/authByDeviceMac")[0]["body"])["homeId"] == ""


def test_three_unanswered_pings_close_the_session(start_daemon, root, sim, pki_dir, cloud_peer, cloud_brokers):
    daemon = start_gateway(start_daemon, root, pki_dir)
    broker = cloud_brokers("scripted", daemon, {"pingresp": False})
    cloud_peer(daemon)
    wait_until(lambda: broker.events(conn=1, event="closed"), 30, "first session never closed")
    pings = [e for e in broker.events(conn=1, event="packet") if e["type"] == 12]
    assert len(pings) == 3
    first = broker.events(conn=1, event="packet")[0]
    assert first["type"] == 1 and bytes.fromhex(first["hex"])[2:8] == b"\x00\x04MQTT"
    wait_until(lambda: broker.events(conn=2, event="connect"), 30, "no reconnect")


def test_hostile_packets_drop_or_close_and_local_clients_are_still_served(start_daemon, root, sim, pki_dir,
                                                                           cloud_peer, cloud_brokers):
    daemon = start_gateway(start_daemon, root, pki_dir)
    topic = (UP + "x").encode()
    bad_topic_length = "3005" + "0040616263"                       # topic length past the packet: dropped
    non_json = ("30%02x" % (2 + len(topic) + 5)) + len(topic).to_bytes(2, "big").hex() + topic.hex() + \
        b"{nope".hex()                                               # not JSON: ignored
    oversized = "30ffff7f"                                           # 2 MB announced: the session drops
    broker = cloud_brokers("scripted", daemon, {"after_subscribe": [bad_topic_length, non_json, oversized]})
    cloud_peer(daemon)
    wait_until(lambda: broker.events(conn=1, event="closed"), 30, "the oversized packet did not close the session")
    wait_until(lambda: broker.events(conn=2, event="connect"), 30, "no reconnect")
    assert "GwId" in json.loads(ask(daemon, [(gw(95, {}), "GetZbGwInfo_Respon")])[0])["Data"]
    assert daemon.proc.poll() is None
