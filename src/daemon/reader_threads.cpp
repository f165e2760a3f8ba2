// Reader poll threads. Every pass first checks the stop and run mode 4, then polls its descriptors together with
// runtime_StopFd(), so a stop wakes even the serial reader's unbounded wait. A negative descriptor is ignored by
// poll. The short pause after a pass bounds the CPU of an idle reader whose poll returns without input, so only
// such a pass takes it: input that arrives while a pass is handled is picked up by the next poll at once, and a
// poll that waited out its whole time-out has bounded the CPU already.
#include "daemon/reader_threads.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bus/fanout.h"
#include "cloud/cloud_state.h"
#include "cloud/mqtt_client.h"
#include "coord/mscomm.h"
#include "net/broadcast.h"
#include "net/mqtt_server.h"
#include "net/udp_server.h"
#include "net/uds_server.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

namespace {
constexpr int kPollMs = 2000;
constexpr auto kPassPause = std::chrono::milliseconds(2);
constexpr auto kSerialPassPause = std::chrono::microseconds(10);
// A hung-up or invalid descriptor stays ready; this bounds the passes it can cause.
constexpr auto kFaultPause = std::chrono::milliseconds(100);
constexpr short kAllEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;
constexpr short kFaultEvents = POLLERR | POLLHUP | POLLNVAL;

const reader_Ops kModuleOps = {
    mscomm_Read,
    UDPServer_SocketRevCb,
    MqttClient_Read,
    MqttClient_Close,
    broadcast_SocketRevCb,
    UnixSocketSever_GetUnixSocketClientNum,
    UnixSocketSever_GetUnixSocketClientFdsPoint,
    UnixsocketServer_Read,
    MqttServer_GetMqttClientsNum,
    MqttServer_GetClientRecord,
    MqttServer_PollReventHandle,
    nullptr,
    0,
};
std::atomic<const reader_Ops *> sOps{&kModuleOps};

const reader_Ops &Ops() { return *sOps.load(); }

void SleepPause(std::chrono::microseconds d) {
    if (d >= std::chrono::milliseconds(1)) {
        runtime_WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    } else {
        std::this_thread::sleep_for(d);
    }
}

void Pause(std::chrono::microseconds d) { (Ops().pause ? Ops().pause : SleepPause)(d); }

// Descriptors that reported a fault in this thread's previous pass.
thread_local std::vector<int> sFaultedLastPass;

// How a pass ended: it handled input, its poll waited out the time-out, or neither (an error, a stray event).
enum class PassEnd { kHandled, kTimedOut, kIdle };

PassEnd Outcome(bool handled, int polled) {
    if (handled) return PassEnd::kHandled;
    return polled == 0 ? PassEnd::kTimedOut : PassEnd::kIdle;
}

// Ends a pass. A descriptor whose fault outlives its handler (it reported one in the previous pass too) would keep
// poll returning at once: such a pass takes the fault pause. Otherwise only a pass whose poll came back early with
// nothing handled takes the short pause.
void EndPass(PassEnd end, const std::vector<pollfd> &set, std::chrono::microseconds idlePause) {
    bool stuck = false;
    std::vector<int> faulted;
    for (const pollfd &p : set) {
        if (p.fd < 0 || !(p.revents & kFaultEvents)) continue;
        faulted.push_back(p.fd);
        for (int fd : sFaultedLastPass) stuck = stuck || fd == p.fd;
    }
    sFaultedLastPass.swap(faulted);
    if (stuck) {
        Pause(kFaultPause);
    } else if (end == PassEnd::kIdle && !runtime_StopRequested()) {
        Pause(idlePause);
    }
}

bool KeepReading() { return !runtime_StopRequested() && g_GwRunMode != 4; }

int PollMs() { return Ops().pollMs > 0 ? Ops().pollMs : kPollMs; }

// Polls the given descriptors plus the stop descriptor (last). The poll result; revents are in the set.
int PollWithStop(std::vector<pollfd> &set, int timeoutMs) {
    set.push_back({runtime_StopFd(), POLLIN, 0});
    int r = poll(set.data(), set.size(), timeoutMs);
    set.pop_back();
    return r;
}

void SerialPass() {
    Myprintf("[(Zzmain)main_MscommReadPollThread] while(1)\n");
    const int serial = zbSoc_fd;
    std::vector<pollfd> set{{serial, POLLIN, 0}};
    const bool cloudReadsUdp = g_IfQuenvaleSystem == 1;
    if (!cloudReadsUdp) set.push_back({udpSocket_fd, POLLIN, 0});
    bool handled = false;
    const int polled = PollWithStop(set, cloudReadsUdp ? PollMs() : -1);
    if (polled > 0) {
        if ((set[0].revents & POLLIN) && serial > 0) {
            Ops().mscommRead();
            handled = true;
        }
        if (!cloudReadsUdp && (set[1].revents & POLLIN) && set[1].fd > 0) {
            Ops().udpRevCb();
            handled = true;
        }
    }
    EndPass(Outcome(handled, polled), set, kSerialPassPause);
}

void CloudPass() {
    const int cloud = G_MqttClientEMQfd;
    std::vector<pollfd> set{{udpSocket_fd, POLLIN, 0}, {cloud, POLLIN | POLLERR | POLLNVAL, 0}};
    bool handled = false;
    const int polled = PollWithStop(set, PollMs());
    if (polled > 0) {
        if ((set[0].revents & POLLIN) && set[0].fd > 0) {
            Ops().udpRevCb();
            handled = true;
        }
        if (set[1].revents & POLLIN) {
            if (cloud > 0) Ops().mqttClientRead();
            if (G_MqttClientEMQfd < 0) Ops().mqttClientClose();
            handled = true;
        }
        if (set[1].revents & (POLLNVAL | POLLERR)) {
            Ops().mqttClientClose();
            handled = true;
        }
    }
    EndPass(Outcome(handled, polled), set, kPassPause);
}

void BroadcastPass() {
    std::vector<pollfd> set{{BroadcastSocket_fd, POLLIN, 0}};
    bool handled = false;
    const int polled = PollWithStop(set, PollMs());
    if (polled > 0 && set[0].revents) {
        Ops().broadcastRevCb();
        handled = true;
    }
    EndPass(Outcome(handled, polled), set, kPassPause);
}

// One pass of a reader over a server's client list: a fresh snapshot each pass picks up new and gone clients.
void ListPass(int (*count)(), void (*copy)(int *, int), void (*handle)(int, int)) {
    const int n = count();
    if (n <= 0) {
        // The server is not open: nothing to poll, so wait as long as a poll would rather than spin.
        runtime_WaitFor(std::chrono::milliseconds(PollMs()));
        return;
    }
    std::vector<int> fds(static_cast<size_t>(n), -1);
    copy(fds.data(), n);
    std::vector<pollfd> set;
    set.reserve(fds.size() + 1);
    for (int fd : fds) set.push_back({fd, kAllEvents, 0});
    bool handled = false;
    const int polled = PollWithStop(set, PollMs());
    if (polled > 0) {
        for (const pollfd &p : set) {
            if (!p.revents || !KeepReading()) continue;
            handle(p.fd, p.revents);
            handled = true;
        }
    }
    EndPass(Outcome(handled, polled), set, kPassPause);
}

void StartReader(const char *name, int recordedFd, void (*pass)()) {
    bool started = runtime_StartThread(name, 0, [name, recordedFd, pass] {
        debug_WriteProcessThreadPid(name, recordedFd);
        while (KeepReading()) pass();
    });
    if (!started) Myprintf("[(Zzmain)%s]thread start failed\n", name);
}
}  // namespace

void main_MscommReadPollThread() { StartReader("main_MscommReadPollThread", zbSoc_fd, SerialPass); }

void main_MqttClientReadPollThread() { StartReader("main_MqttClientReadPollThread", G_MqttClientEMQfd, CloudPass); }

void main_UdsServerReadPollThread() {
    StartReader("main_UdsServerReadPollThread", -1, [] {
        ListPass(Ops().udsClientNum, Ops().udsClientFds, Ops().udsRead);
    });
}

void main_MqttServerReadPollThread() {
    StartReader("main_MqttServerReadPollThread", -1, [] {
        ListPass(Ops().brokerClientNum, Ops().brokerClientFds, Ops().brokerRead);
    });
}

void main_UdpBroadcastReadPollThread() {
    StartReader("main_UdpBroadcastReadPollThread", BroadcastSocket_fd, BroadcastPass);
}

void reader_SetOpsForTest(const reader_Ops *ops) { sOps.store(ops ? ops : &kModuleOps); }
