#include "zcl/security_ports.h"

namespace {
ZclSecurityPorts sPorts{};  // set once at start-up, before the reader threads
}  // namespace

void zcl_SetSecurityPorts(const ZclSecurityPorts &ports) { sPorts = ports; }
const ZclSecurityPorts &zcl_SecurityPorts() { return sPorts; }
