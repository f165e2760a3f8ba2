// Design: the name look-up runs asynchronously (getaddrinfo_a) so that its wait can be bounded; when the waiter
// gives up first, the look-up's completion frees its record. The connection is non-blocking and polled together
// with the stop descriptor.
#include "platform/network.h"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

std::atomic<int> g_GwIfConnectBaiduOk{0};

namespace {
constexpr const char *kDefaultProbeHost = "www.baidu.com";
constexpr const char *kProbePort = "80";
constexpr auto kResolveLimit = std::chrono::seconds(3);
constexpr int kConnectLimitMs = 3000;

PlatformUpPorts sPorts{};  // set before any thread probes

void Note(const char *remark) {
    if (sPorts.probeNote) sPorts.probeNote(remark);
}

// One name look-up that may outlive its caller: whoever comes last (waiter or resolver) frees it.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;   // guarded by lock
    bool abandoned = false;  // guarded by lock
    std::string host;
    struct addrinfo hints {};
    struct gaicb request {};
};

void OnLookupDone(union sigval v) {
    auto *l = static_cast<Lookup *>(v.sival_ptr);
    std::unique_lock<std::mutex> guard(l->lock);
    l->finished = true;
    if (l->abandoned) {
        guard.unlock();
        std::unique_ptr<Lookup> owned(l);  // the waiter gave up: nobody else holds it
        if (owned->request.ar_result) freeaddrinfo(owned->request.ar_result);
        return;
    }
    l->done.notify_all();
}

// IPv4 address of host within the limit.
bool Resolve(const std::string &host, struct sockaddr_in *out) {
    auto owner = std::make_unique<Lookup>();  // passed to OnLookupDone when the waiter gives up
    Lookup *l = owner.get();
    l->host = host;
    l->hints.ai_family = AF_INET;
    l->hints.ai_socktype = SOCK_STREAM;
    l->request.ar_name = l->host.c_str();
    l->request.ar_service = kProbePort;
    l->request.ar_request = &l->hints;
    struct gaicb *list[] = {&l->request};
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD;
    ev.sigev_notify_function = OnLookupDone;
    ev.sigev_value.sival_ptr = l;
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, &ev) != 0) return false;
    std::unique_lock<std::mutex> guard(l->lock);
    if (!l->done.wait_for(guard, kResolveLimit, [l] { return l->finished; })) {
        l->abandoned = true;
        owner.release();  // OnLookupDone frees it
        return false;
    }
    bool ok = gai_error(&l->request) == 0 && l->request.ar_result;
    if (ok) *out = *reinterpret_cast<struct sockaddr_in *>(l->request.ar_result->ai_addr);
    guard.unlock();
    if (l->request.ar_result) freeaddrinfo(l->request.ar_result);
    return ok;
}

// "host" or "host:port".
void ProbeTarget(std::string *host, int *port) {
    const char *env = std::getenv("MESHHUBD_PROBE_HOST");
    *host = env && *env ? env : kDefaultProbeHost;
    *port = std::atoi(kProbePort);
    size_t colon = host->rfind(':');
    if (colon != std::string::npos) {
        *port = std::atoi(host->c_str() + colon + 1);
        host->resize(colon);
    }
}
}  // namespace

void platform_SetUpPorts(const PlatformUpPorts &ports) { sPorts = ports; }
const PlatformUpPorts &platform_UpPorts() { return sPorts; }

int main_CheckGwIfConnectBaiduOk(const char *str) {
    std::string host;
    int port;
    ProbeTarget(&host, &port);
    struct sockaddr_in addr {};
    bool resolved = Resolve(host, &addr);
    if (sPorts.probeAsked) sPorts.probeAsked(str);
    if (!resolved) {
        Note("NULL == host...");
        g_GwIfConnectBaiduOk = 0;
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Note("sock_cli<0...");
        return -1;
    }
    Note("connect...");
    bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
        struct pollfd p[2] = {{fd, POLLOUT, 0}, {sPorts.stopFd ? sPorts.stopFd() : -1, POLLIN, 0}};
        if (poll(p, 2, kConnectLimitMs) > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    close(fd);
    Note(ok ? "connect baidu success..." : "connect baidu failsure,connect<0...");
    g_GwIfConnectBaiduOk = ok ? 1 : 0;
    return ok ? 0 : -1;
}
