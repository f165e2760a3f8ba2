"""Group memberships an endpoint confirms are stored in its device line, survive a restart and leave again."""
from conftest import wait_until
from device_helpers import lines_of, store_devices

MAC = "00124b0001020304"
NWK = 0x1234
CLUSTER_GROUPS = 0x0004
ADD_GROUP_RESPONSE = 0x00
REMOVE_GROUP_RESPONSE = 0x03


def group_answer(sim, command, status, group):
    sim.inject_frame(1, NWK, 1, 1, CLUSTER_GROUPS, command, bytes([status, group & 0xFF, group >> 8]))


def live_line(root):
    live = lines_of(root, MAC)[0]
    return live[0] if len(live) == 1 else ""


def test_confirmed_group_survives_a_restart_and_leaves(start_daemon, root, sim):
    store_devices(root, [(MAC, NWK, [1])])
    d = start_daemon("-o", "1", "-s", "veth0")
    d.wait_ready()
    group_answer(sim, ADD_GROUP_RESPONSE, 0x00, 0x0102)
    wait_until(lambda: ", 0x01 , 0x0102 , " in live_line(root), 10, "the membership in the device line")
    assert d.stop() == 0

    again = start_daemon("-o", "1", "-s", "veth0")
    again.wait_ready()
    assert ", 0x01 , 0x0102 , " in live_line(root)
    # Only a membership the reload brought back can be removed, so the line changing shows it was loaded.
    group_answer(sim, REMOVE_GROUP_RESPONSE, 0x00, 0x0102)
    # One read per check: a rewrite under way shows two live lines for a moment.
    wait_until(lambda: (lambda l: l and "0x0102" not in l and l.rstrip().endswith(", 0x00"))(live_line(root)), 10,
               "the membership removed")
