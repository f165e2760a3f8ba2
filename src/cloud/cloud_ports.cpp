#include "cloud/cloud_ports.h"

#include <atomic>

#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "CloudPorts";
// Until start-up wires them: nothing runs, and the console says so.
void NoDispatch(int, char *, int) { Myprintf("[(%s)cloud dispatch port]port not wired, skipped\n", kLogTag); }
void NoError(int, int) {}
std::string NoMask(const cJSON *, bool) { return "{}"; }
int NoLookUp() { return -1; }
void NoReboot(const char *) { Myprintf("[(%s)cloud reboot port]port not wired, skipped\n", kLogTag); }

CloudPorts sPorts{NoDispatch, NoError, NoMask, NoLookUp, NoReboot};  // written at start-up before the cloud threads
}  // namespace

const CloudPorts &cloud_Ports() { return sPorts; }

CloudPorts cloud_SetPorts(const CloudPorts &ports) {
    CloudPorts previous = sPorts;
    sPorts = ports;
    return previous;
}
