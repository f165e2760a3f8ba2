#include "thing/services/thing_ports.h"

namespace {
ThingUpPorts sPorts{};  // written once at start-up, before any thread reads it
}  // namespace

void thing_SetUpPorts(const ThingUpPorts &ports) { sPorts = ports; }
const ThingUpPorts &thing_UpPorts() { return sPorts; }
