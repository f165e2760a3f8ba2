#!/usr/bin/python3
"""Layout checks over the #include "..." lines of src/.

  check_layout.py standins   fails when a *_standin.h includes a project header
  check_layout.py floors     fails when a folder includes a folder of a higher floor

Floors, bottom up; folders on one floor may include each other. Where data must flow upward, the lower floor
declares a port (a struct of function pointers) that daemon/ fills at start-up."""
import os
import re
import sys

FLOORS = [
    ["platform"],
    ["runtime"],
    ["bus"],
    ["store"],
    ["coord"],
    ["zcl"],
    ["devices"],
    ["automation", "binding", "cloud", "thing"],
    ["net"],
    ["daemon"],
]
LEVEL = {folder: n for n, floor in enumerate(FLOORS) for folder in floor}

# Upward includes that go once their ports are built: "including file -> included header".
ALLOWED_UP = {
    # The fan-out's default destinations and the reply builders' thing-model lock; daemon/ fills the fan-out port.
    "bus/fanout.cpp -> cloud/cloud_handlers_standin.h",
    "bus/fanout.cpp -> cloud/cloud_state.h",
    "bus/fanout.cpp -> net/mqtt_server.h",
    "bus/fanout.cpp -> net/tcp_app_server.h",
    "bus/fanout.cpp -> net/uds_server.h",
    "bus/fanout.cpp -> thing/thing_handlers_standin.h",
    "bus/fanout.cpp -> thing/thing_state.h",
    "bus/replies.cpp -> store/device_list.h",
    "bus/replies.cpp -> store/group_table.h",
    "bus/replies.cpp -> thing/thing_state.h",
    # Record changes told to the master/slave link and the automation hooks of the tables; a replication port.
    "store/button_bind_table.cpp -> net/multi_gw_link.h",
    "store/ep_groups.cpp -> thing/thing_standin.h",
    "store/ep_groups.cpp -> thing/thing_state.h",
    "store/logic_list.cpp -> automation/automation_standin.h",
    "store/logic_table.cpp -> automation/automation_standin.h",
    "store/logic_table.cpp -> net/multi_gw_link.h",
    "store/record_engine.cpp -> net/multi_gw_link.h",
    "store/security_mode_table.cpp -> net/multi_gw_link.h",
    "store/security_user_table.cpp -> net/multi_gw_link.h",
    "store/security_zone_table.cpp -> net/multi_gw_link.h",
    "store/standbind_table.cpp -> net/multi_gw_link.h",
    # The received-frame dispatcher, the routed sender, reboot and upgrade calls of the link; frame and route ports.
    "coord/coord_bootloader.cpp -> devices/permit_join.h",
    "coord/coord_bootloader.cpp -> net/mcu_upgrade.h",
    "coord/coord_passthrough.cpp -> devices/device_announce.h",
    "coord/coord_readout.cpp -> cloud/gw_identity.h",
    "coord/coord_readout.cpp -> thing/thing_standin.h",
    "coord/coord_readout.cpp -> zcl/zcl_foundation.h",
    "coord/coord_time.cpp -> zcl/zcl_foundation.h",
    "coord/coord_update.cpp -> cloud/cloud_standin.h",
    "coord/coord_update.cpp -> net/gw_reboot.h",
    "coord/dispatch.cpp -> automation/automation_standin.h",
    "coord/dispatch.cpp -> binding/binding_standin.h",
    "coord/dispatch.cpp -> cloud/cloud_state.h",
    "coord/dispatch.cpp -> daemon/supervision.h",
    "coord/dispatch.cpp -> devices/device_announce.h",
    "coord/dispatch.cpp -> devices/interview.h",
    "coord/dispatch.cpp -> devices/leave_handling.h",
    "coord/dispatch.cpp -> devices/online_state.h",
    "coord/dispatch.cpp -> devices/permit_join.h",
    "coord/dispatch.cpp -> devices/registry_messages.h",
    "coord/dispatch.cpp -> net/gw_reboot.h",
    "coord/dispatch.cpp -> net/multi_gw_link.h",
    "coord/dispatch.cpp -> zcl/default_response.h",
    "coord/dispatch.cpp -> zcl/zcl_onoff.h",
    "coord/dispatch.cpp -> zcl/zcl_report.h",
    "coord/dispatch.cpp -> zcl/zcl_responses.h",
    "coord/dispatch.cpp -> zcl/zcl_ias.h",  # the zone-status handler, until now declared in zcl_standin.h
    "coord/dispatch.cpp -> zcl/zcl_standin.h",
    "coord/legacy_senders.cpp -> devices/device_announce.h",
    "coord/legacy_senders.cpp -> net/mcu_upgrade.h",
    "coord/legacy_senders.cpp -> net/multi_gw_link.h",
    "coord/route.cpp -> cloud/cloud_state.h",
    "coord/route.cpp -> net/multi_gw_link.h",
    "coord/route.cpp -> net/uds_server.h",
    # The report road's hooks into automation, cloud and the thing model; a report port.
    "zcl/attr_cache.cpp -> thing/thing_state.h",
    "zcl/default_response.cpp -> automation/automation_standin.h",
    "zcl/default_response.cpp -> thing/zcl_control_queue.h",
    "zcl/zcl_colour.cpp -> net/multi_gw_link.h",
    "zcl/zcl_colour.cpp -> net/udp_server.h",
    "zcl/zcl_foundation.cpp -> thing/zcl_control_queue.h",
    "zcl/zcl_level.cpp -> net/multi_gw_link.h",
    "zcl/zcl_onoff.cpp -> automation/automation_standin.h",
    "zcl/zcl_onoff.cpp -> thing/zcl_control_queue.h",
    "zcl/zcl_reboot_reads.cpp -> thing/thing_standin.h",
    "zcl/zcl_reboot_reads.cpp -> thing/thing_state.h",
    "zcl/zcl_report.cpp -> automation/automation_standin.h",
    "zcl/zcl_report.cpp -> cloud/cloud_handlers_standin.h",
    "zcl/zcl_report.cpp -> cloud/cloud_state.h",
    "zcl/zcl_report.cpp -> devices/online_state.h",
    "zcl/zcl_report.cpp -> thing/thing_standin.h",
    "zcl/zcl_report.cpp -> thing/thing_state.h",
    "zcl/zcl_responses.cpp -> thing/thing_standin.h",
    "zcl/zcl_responses.cpp -> thing/thing_state.h",
    "zcl/zcl_responses.cpp -> thing/zcl_control_queue.h",
    # Membership's hooks into binding, the thing model and the gateway link; a membership port.
    "devices/auto_bind.cpp -> binding/binding_standin.h",
    "devices/device_delete.cpp -> automation/automation_standin.h",
    "devices/device_delete.cpp -> binding/binding_standin.h",
    "devices/device_delete.cpp -> thing/thing_standin.h",
    "devices/device_list_replies.cpp -> thing/thing_standin.h",
    "devices/device_names.cpp -> thing/thing_standin.h",
    "devices/device_replace.cpp -> binding/binding_standin.h",
    "devices/gateway_devices.cpp -> binding/binding_standin.h",
    "devices/gateway_devices.cpp -> net/multi_gw_link.h",
    "devices/interview.cpp -> binding/binding_standin.h",
    "devices/interview.cpp -> thing/thing_standin.h",
    "devices/interview.cpp -> thing/thing_state.h",
    "devices/leave_handling.cpp -> thing/thing_standin.h",
    "devices/online_state.cpp -> net/multi_gw_link.h",
    "devices/online_state.cpp -> thing/thing_standin.h",
    "devices/online_state.cpp -> thing/thing_state.h",
    "devices/permit_join.cpp -> net/uds_server.h",
    "devices/registry_messages.cpp -> net/multi_gw_link.h",
    # The gateway information and reboot reading the supervision's figures.
    "net/broadcast.cpp -> daemon/start_sequence.h",
    "net/gw_info.cpp -> daemon/startup.h",
    "net/gw_info.cpp -> daemon/supervision.h",
    "net/gw_reboot.cpp -> daemon/supervision.h",
}

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for directory, _, names in os.walk(SRC):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, SRC), open(path, encoding="utf-8", errors="replace").read()


def project_includes(text):
    return [inc for inc in INCLUDE.findall(text) if os.path.exists(os.path.join(SRC, inc))]


def check_standins():
    bad = [f"{path} includes {inc}" for path, text in sources() if path.endswith("_standin.h")
           for inc in project_includes(text)]
    for line in bad:
        print("stand-in header includes a project header:", line)
    return not bad


def check_floors():
    unknown, up, seen = [], [], set()
    for path, text in sources():
        folder = path.split("/")[0] if "/" in path else None
        if folder is None:
            continue  # src/main.cpp stands above every floor
        if folder not in LEVEL:
            unknown.append(path)
            continue
        for inc in project_includes(text):
            target = inc.split("/")[0]
            if target not in LEVEL:
                unknown.append(inc)
            elif LEVEL[target] > LEVEL[folder]:
                edge = f"{path} -> {inc}"
                seen.add(edge)
                if edge not in ALLOWED_UP:
                    up.append(edge)
    stale = sorted(ALLOWED_UP - seen)
    for path in sorted(set(unknown)):
        print("folder on no floor:", path)
    for edge in up:
        print("include of a higher floor:", edge)
    for edge in stale:
        print("allowed upward include no longer present (drop it from the list):", edge)
    return not unknown and not up and not stale


if __name__ == "__main__":
    checks = {"standins": check_standins, "floors": check_floors}
    if len(sys.argv) != 2 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    sys.exit(0 if checks[sys.argv[1]]() else 1)
