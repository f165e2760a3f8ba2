/*
 * Looks up one network interface through ioctl calls on a temporary socket and publishes its
 * hardware address, IPv4 address and broadcast address in globals. The values are set step by
 * step, so a -1 from a late step can follow changes already made by earlier ones.
 */
#include "bus/broadcast.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "runtime/start_sequence.h"

struct in_addr Host_Ip {};
struct sockaddr_in broadcast_addr {};

namespace {
constexpr int kBroadcastPort = 7624;
constexpr int kMaxInterfaces = 32;  // what a 1024-byte interface list holds

struct SocketFd {
    int fd;
    // Closing in the destructor covers each early return of the look-up.
    ~SocketFd() {
        if (fd >= 0) close(fd);
    }
};
}  // namespace

int broadcast_GetGWIP(const char *ifname) {
    SocketFd s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0 || ifname == nullptr) return -1;
    struct ifreq reqs[kMaxInterfaces];
    struct ifconf conf {};
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (ioctl(s.fd, SIOCGIFCONF, &conf) != 0) return -1;
    // The kernel sets ifc_len to the bytes it filled, so three entries give 3 and the unfilled
    // array tail is not read.
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    struct ifreq *found = nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(reqs[i].ifr_name, ifname, IFNAMSIZ) == 0) {
            found = &reqs[i];
            break;
        }
    }
    if (!found) return -1;
    struct ifreq req {};
    std::memcpy(req.ifr_name, found->ifr_name, IFNAMSIZ);
    if (ioctl(s.fd, SIOCGIFFLAGS, &req) != 0) return -1;
    // The result members of ifreq share a union, so each answer must be used before the next ioctl
    // overwrites it. The interface name lies outside that union and stays valid.
    if (ioctl(s.fd, SIOCGIFHWADDR, &req) != 0) return -1;
    main_SetHwAddr(reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data));
    if (ioctl(s.fd, SIOCGIFADDR, &req) != 0) return -1;
    Host_Ip = reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &Host_Ip, dotted, sizeof dotted);
    g_GwIp.set(dotted);
    if (ioctl(s.fd, SIOCGIFBRDADDR, &req) != 0) return -1;
    broadcast_addr = *reinterpret_cast<struct sockaddr_in *>(&req.ifr_broadaddr);
    broadcast_addr.sin_family = AF_INET;
    broadcast_addr.sin_port = htons(kBroadcastPort);
    return 0;
}
