// The reader poll threads: each waits in poll on the descriptors of one transport (and the stop descriptor) and
// hands every ready descriptor to the owning module's reading operation, on this thread. The threads own no data.
// Each leaves its loop at the stop and when the run mode becomes 4 (system reset or update).
#pragma once
#include <chrono>

// Each starts its reader thread through runtime_StartThread.
void main_MscommReadPollThread();        // serial port (and UDP 3320 while the cloud switch is off)
void main_UdsServerReadPollThread();     // Unix-domain server sockets
void main_UdpBroadcastReadPollThread();  // UDP 7624 discovery
void main_MqttServerReadPollThread();    // local broker sockets
// Cloud MQTT socket and UDP 3320; the cloud link's reader thread.
void main_MqttClientReadPollThread();

// The operations the readers hand ready descriptors to. Tests replace them; nullptr restores the modules' own.
struct reader_Ops {
    void (*mscommRead)();
    void (*udpRevCb)();
    void (*mqttClientRead)();
    void (*mqttClientClose)();
    void (*broadcastRevCb)();
    int (*udsClientNum)();
    void (*udsClientFds)(int *fds, int maxFds);
    void (*udsRead)(int fd, int revents);
    int (*brokerClientNum)();
    void (*brokerClientFds)(int *fds, int maxFds);
    void (*brokerRead)(int fd, int revents);
    void (*pause)(std::chrono::microseconds d);  // the pause after a pass; nullptr: a real sleep
    int pollMs;                                   // the poll time-out; 0: the readers' 2000 ms
};
void reader_SetOpsForTest(const reader_Ops *ops);
