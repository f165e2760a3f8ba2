#include "zcl/zcl_ports.h"

namespace {
ZclUpPorts sPorts{};  // filled before the threads start
}  // namespace

void zcl_SetUpPorts(const ZclUpPorts &ports) { sPorts = ports; }
const ZclUpPorts &zcl_UpPorts() { return sPorts; }
