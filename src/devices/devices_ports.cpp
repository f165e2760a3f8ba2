#include "devices/devices_ports.h"

namespace {
DevicesUpPorts sPorts{};  // filled before the threads start
}  // namespace

void devices_SetUpPorts(const DevicesUpPorts &ports) { sPorts = ports; }
const DevicesUpPorts &devices_UpPorts() { return sPorts; }
