"""Cloud login against the HTTPS peer: each login kind stores what the cloud answers, a redirect moves the API
host, and a server the CA did not sign or that never answers fails the login. No secret reaches the console."""
import json
import time

import pytest

from cloud_helpers import (API_PORT, CENTER_PORT, DEFAULT_SECRET, ROGUE_PORT, SILENT_PORT, cloud_env, cloud_peer,
                           login_files, pki_dir)  # noqa: F401
from conftest import mac_id, wait_until
from test_gateway_settings_led import ask, gw

HOME = "5f0c8e7a-0000-4000-8000-00000000c10d"


def set_home(daemon, home=HOME):
    ask(daemon, [(gw(82, {"HomeId": home, "AccountId": "account-7"}), None)])


def gateway_info(daemon):
    out = ask(daemon, [(gw(95, {}), "GetZbGwInfo_Respon")])
    return json.loads(out[0])["Data"]


def start(start_daemon, pki, **env):
    d = start_daemon("-o", "1", "-s", "veth0", env=cloud_env(pki, **env))
    d.wait_ready()
    return d


@pytest.mark.parametrize("kind", ["old", "mac", "secret"])
def test_each_login_kind_stores_the_cloud_answer(start_daemon, root, pki_dir, cloud_peer, kind):
    login_files(root, 0 if kind == "old" else 1, DEFAULT_SECRET if kind == "secret" else None)
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    set_home(daemon)
    daemon.wait_for_line("login succeeded", timeout=20)

    path = "/ProposedProductionApi/QzkGateway/Login" if kind == "old" else "/iot-link/deviceAuth/authByDeviceMac"
    logins = peer.requests(path)
    assert len(logins) == 1
    body = json.loads(logins[0]["body"])
    if kind == "old":
        assert (body["Mac"], body["HomeId"], body["AccountId"]) == (mac_id(), HOME, "account-7")
    elif kind == "mac":
        assert (body["mac"], body["homeId"], body["gatewayType"]) == (mac_id(), HOME, "ZIGBEEGATEWAY")
    else:
        assert set(body) == {"gatewayType", "action", "timestamp", "macKey", "request", "sign"}

    info = gateway_info(daemon)
    assert (info["MqttClientId"], info["MqttBrokerUserName"]) == ("gw-client", "gw-user")
    if kind != "old":
        # The new cloud's folders are listed with the gateway id it handed out, and the automatic-backup folder
        # is made when none exists.
        wait_until(lambda: peer.requests("/folder/add"), 10, "no folder created")
        assert json.loads(peer.requests("/folder/findAll")[0]["body"]) == {"gatewayId": "gw-cloud-1"}
        assert json.loads(peer.requests("/folder/add")[0]["body"])["folderName"] == "zb_autobackup"
    if kind == "secret":
        assert root.read("/home/vtr/qzkDat/HttpsNewLoginRspGatewayId") == "gw-cloud-1\n"
    for secret in (DEFAULT_SECRET, "gw-pass-7", body.get("sign", "no sign")):
        assert secret not in daemon.output


def test_a_redirect_moves_the_api_host_to_the_other_centre(start_daemon, root, pki_dir, cloud_peer):
    login_files(root, 1, DEFAULT_SECRET)
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    peer.script({"secret_login": ["redirect:localhost:%d" % CENTER_PORT, "ok"]})
    set_home(daemon)
    daemon.wait_for_line("login failed", timeout=20)
    assert peer.requests("/folder/findAll") == []
    set_home(daemon)
    daemon.wait_for_line("login succeeded", timeout=20)
    logins = peer.requests("/authByDeviceMac")
    assert [r["port"] for r in logins] == [API_PORT, API_PORT]  # the login address stays as it was built
    wait_until(lambda: peer.requests("/folder/findAll"), 10, "no folder listing")
    assert {r["port"] for r in peer.requests("/folder/")} == {CENTER_PORT}


@pytest.mark.parametrize("port", [ROGUE_PORT, SILENT_PORT], ids=["untrusted-certificate", "never-answers"])
def test_a_server_that_cannot_be_trusted_or_never_answers_fails_the_login(start_daemon, root, pki_dir, cloud_peer,
                                                                            port):
    login_files(root, 1)
    daemon = start(start_daemon, pki_dir, api_port=port)
    peer = cloud_peer(daemon)
    set_home(daemon)
    daemon.wait_for_line("login failed", timeout=30)
    assert peer.requests() == []
    info = gateway_info(daemon)
    assert info["MqttBrokerUserName"] == ""


def test_a_stalled_login_ends_within_the_stall_limit_and_a_new_home_id_then_logs_in(start_daemon, root, pki_dir,
                                                                                     cloud_peer):
    login_files(root, 0)
    daemon = start(start_daemon, pki_dir)
    peer = cloud_peer(daemon)
    # The first answer sends its headers and 4 of the 4096 bytes it announces, then falls silent.
    peer.script({"stall": {"/QzkGateway/Login": 1}})
    set_home(daemon)
    wait_until(lambda: peer.requests("/QzkGateway/Login"), 20, "no login")
    set_home(daemon, "5f0c8e7a-0000-4000-8000-0000000000b2")
    wait_until(lambda: len(peer.requests("/QzkGateway/Login")) == 2, 30, "the new home id never led to a login")
    first, second = peer.requests("/QzkGateway/Login")
    assert json.loads(second["body"])["HomeId"] == "5f0c8e7a-0000-4000-8000-0000000000b2"
    # The stall limit is 60 s, scaled by 0.01 but never below 2 s; the library calls back once a second.
    assert second["time"] - first["time"] < 6
    daemon.wait_for_line("login succeeded", timeout=20)
