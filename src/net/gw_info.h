// The gateway as a whole: the information report (command 95 and start-up), the master report of the gateway
// discovery, and the free disk and RAM probes. Reports run on the caller's thread and read the shared values as
// they are at that moment; the interface look-ups they make refresh the gateway's address globals.
#pragma once
#include <cstdint>

// Publishes the information report to all clients and the thing-model host, then runs the memory check (which may
// reboot). The argument is not used.
void Device_GetGWinfo(int clientfd);
// Publishes the master report on "BeMainGw_Report" to all clients.
void Device_BecomeMasterGwReport();
// Free space of the root file system in KB.
long Device_GetDiskInfo();
// Free RAM in KB.
uint64_t Device_GetMemoryInfo();
