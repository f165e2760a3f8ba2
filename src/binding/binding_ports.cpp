#include "binding/binding_ports.h"

namespace {
BindingUpPorts sPorts{};  // filled before the threads start
}  // namespace

void binding_SetUpPorts(const BindingUpPorts &ports) { sPorts = ports; }
const BindingUpPorts &binding_UpPorts() { return sPorts; }
