#include "coord/coord_ports.h"

namespace {
CoordUpPorts sPorts{};  // filled before the threads start
}  // namespace

void coord_SetUpPorts(const CoordUpPorts &ports) { sPorts = ports; }
const CoordUpPorts &coord_UpPorts() { return sPorts; }
