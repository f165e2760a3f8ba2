// Every unit test runs with the ports wired as the daemon wires them; a test replaces only what it records.
#include "daemon/ports.h"

namespace {
const bool kWired = (daemon_WirePorts(), true);
}  // namespace
