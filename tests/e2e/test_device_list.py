"""Device lists as a client sees them: paging through this gateway's endpoints by position, the stream of every
endpoint of this gateway, and the reply for all gateways of the home."""
import pytest

from device_helpers import (Listener, gateway_request, objects, store_devices, store_other_gateway_devices,
                            texts)

# Ten devices of three endpoints each, in file order.
DEVICES = [("00124b00010203%02x" % i, 0x1000 + i, [1, 2, 3]) for i in range(10)]
ENDPOINTS = [(mac, ep) for mac, _, eps in DEVICES for ep in eps]
OTHER_GW = "aabbccddeeff"
OTHER_DEVICES = [("00124b0009090901", 0x2001, [1, 2])]


def close_text(data_id, total):
    return '{"Data_ID":%d,"Data":{"TotalNum":%d,"result":0}}' % (data_id, total)


def entry_keys(entries):
    return [(e["DeviceAddr"], e["Epoint"]) for e in entries]


@pytest.fixture
def home(start_daemon, root):
    store_devices(root, DEVICES)
    store_other_gateway_devices(root, OTHER_GW, OTHER_DEVICES)
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    return d


def test_paging_by_position_returns_each_endpoint_once(home, root):
    positions = list(range(0, len(ENDPOINTS) + 2))  # 0 and 31 lie outside the list
    requests = [gateway_request(88, {"EPDeviceSNNum": sn}) for sn in positions]
    messages = Listener(home, root, "paging", "GetEPDeviceInfoBySNNum_ResponEnd", len(positions), requests=requests,
                        raw=True).messages()
    entries = objects(messages, "DeviceInfoRespon")
    assert entry_keys(entries) == ENDPOINTS
    assert [(e["Data"]["DeviceNum"], e["Data"]["TotalNum"]) for e in entries] == \
        [(n, len(ENDPOINTS)) for n in range(1, len(ENDPOINTS) + 1)]
    assert texts(messages, "GetEPDeviceInfoBySNNum_ResponEnd") == [close_text(88, len(ENDPOINTS))] * len(positions)


def test_stream_of_this_gateway_runs_once_and_all_gateways_add_the_others(home, root):
    # A second request while the first streams is dropped.
    messages = Listener(home, root, "local", "DeviceInfoResponEnd",
                        requests=[gateway_request(93, {}), gateway_request(93, {})], raw=True).messages()
    entries = objects(messages, "DeviceInfoRespon")
    assert entry_keys(entries) == ENDPOINTS
    assert [e["Data"]["DeviceNum"] for e in entries] == list(range(1, len(ENDPOINTS) + 1))
    assert texts(messages, "DeviceInfoResponEnd") == [close_text(93, len(ENDPOINTS))]

    others = [(mac, ep) for mac, _, eps in OTHER_DEVICES for ep in eps]
    total = len(ENDPOINTS) + len(others)
    messages = Listener(home, root, "all", "AllDeviceInfoResponEnd", requests=[gateway_request(90, {})],
                        raw=True).messages()
    entries = objects(messages, "AllDeviceInfoRespon")
    assert entry_keys(entries[:len(ENDPOINTS)]) == ENDPOINTS
    assert sorted(entry_keys(entries[len(ENDPOINTS):])) == others
    assert [(e["Data"]["DeviceNum"], e["Data"]["TotalNum"]) for e in entries] == \
        [(n, total) for n in range(1, total + 1)]
    assert {e["Data"]["GwId"] for e in entries[len(ENDPOINTS):]} == {OTHER_GW}
    assert texts(messages, "AllDeviceInfoResponEnd") == [close_text(90, total)]
