"""Command 81: a client removes every endpoint of one other gateway of the home, and the removal outlasts a
restart."""
from device_helpers import ELSE_DEVICE_FILE, Listener, else_device_line, gateway_request, objects

LEAVING = "a0b1c2d3e4f5"
STAYING = "0f1e2d3c4b5a"
GATEWAYS = {
    LEAVING: [("00124b0001010101", 0x3001, [1, 2]), ("00124b0001010102", 0x3002, [1])],
    STAYING: [("00124b0002020201", 0x4001, [1, 2])],
}

# (request data, expected reply data or None when no reply may come), sent in this order by one client.
REMOVALS = [
    ({"GwId": 12}, None),
    ({"GwId": "ffffffffffff"}, {"GwId": "ffffffffffff", "RemoveNum": 0}),
    ({"GwId": STAYING + "0123456"}, {"GwId": STAYING + "0123", "RemoveNum": 0}),  # only 16 characters count
    ({"GwId": LEAVING}, {"GwId": LEAVING, "RemoveNum": 3}),
    ({"GwId": LEAVING}, {"GwId": LEAVING, "RemoveNum": 0}),
]


def endpoints(gw_id):
    return sorted((mac, ep) for mac, _, eps in GATEWAYS[gw_id] for ep in eps)


def listed_other_endpoints(daemon, root, name):
    """The (MAC, endpoint, gateway id) of every other-gateway endpoint in the all-gateways device list."""
    messages = Listener(daemon, root, name, "AllDeviceInfoResponEnd", requests=[gateway_request(90, {})],
                        raw=True).messages()
    return sorted((e["DeviceAddr"], e["Epoint"], e["Data"]["GwId"]) for e in objects(messages, "AllDeviceInfoRespon"))


def live_file_gateways(root):
    return sorted(gw for gw in GATEWAYS for line in root.read(ELSE_DEVICE_FILE, "").splitlines()
                  if not line.startswith(";") and '"%s"' % gw in line)


def test_removal_by_gateway_id_answers_the_count_and_survives_a_restart(start_daemon, root):
    root.write(ELSE_DEVICE_FILE, "".join(else_device_line(mac, nwk, ep, gw) for gw, devices in GATEWAYS.items()
                                         for mac, nwk, eps in devices for ep in eps))
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    staying = [(mac, ep, STAYING) for mac, ep in endpoints(STAYING)]
    assert listed_other_endpoints(d, root, "before") == sorted(
        [(mac, ep, LEAVING) for mac, ep in endpoints(LEAVING)] + staying)

    expected = [reply for _, reply in REMOVALS if reply is not None]
    messages = Listener(d, root, "remove", "RemoveEqOfGw_Respon", len(expected),
                        requests=[gateway_request(81, data) for data, _ in REMOVALS]).messages()
    assert [p for t, p in messages if t == "RemoveEqOfGw_Respon"] == [{"Data_ID": 81, "Data": r} for r in expected]
    assert listed_other_endpoints(d, root, "after") == staying
    assert live_file_gateways(root) == [STAYING] * len(staying)
    assert d.stop() == 0

    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    assert listed_other_endpoints(again, root, "restarted") == staying

