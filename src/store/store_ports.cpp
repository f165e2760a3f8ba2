#include "store/store_ports.h"

namespace {
StoreUpPorts sPorts{};  // filled before the threads start
}  // namespace

void store_SetUpPorts(const StoreUpPorts &ports) { sPorts = ports; }
const StoreUpPorts &store_UpPorts() { return sPorts; }
