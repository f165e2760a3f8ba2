// Discovery and election. The receive handler runs on the broadcast poll thread: while it links to a claimed
// master (a connect that ends at the stop, then the 3 s pause) no other datagram is read, as the protocol expects.
// The election runs on the main thread and waits through runtime_Pause, so a stop ends it.
#include "net/broadcast.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/logic_edit.h"
#include "automation/scene_state.h"
#include "automation/security_zones.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/crypto.h"
#include "coord/coord_readout.h"
#include "net/multi_gw_discovery.h"
#include "net/multi_gw_link.h"
#include "net/multi_gw_sync.h"
#include "net/udp_server.h"
#include "platform/clock.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/doorlock_user_table.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"
#include "store/standbind_table.h"

struct in_addr Host_Ip {};
struct sockaddr_in broadcast_addr {};
int BroadcastSocket_fd = -1;

namespace {
constexpr char kLogTag[] = "broadcast";
constexpr int kMaxInterfaces = 32;  // what a 1024-byte interface list holds
constexpr size_t kReceiveMax = 4096;
// Length without the terminator. In hex each byte takes three characters with its space, so
// DebugDatagram converts at most (511 + 2) / 3 = 171 bytes.
constexpr size_t kDebugTextMax = 511;
constexpr char kAnswerIfName[] = "wlan0";
constexpr auto kElectionWait = std::chrono::seconds(3);
constexpr auto kLinkSettle = std::chrono::seconds(3);

std::mutex sAddrLock;  // guards Host_Ip and broadcast_addr against the responders' look-up

// These three are replaced by tests. A null sMasterLink or an empty sElectionWait selects the real
// path.
int (*sLookUp)(const char *) = broadcast_GetGWIP;
void (*sMasterLink)(in_addr_t) = nullptr;
std::function<bool()> sElectionWait;

// Closes the look-up's socket on each of its early returns; a descriptor of -1 is left alone.
struct SocketFd {
    int fd;
    ~SocketFd() {
        if (fd >= 0) close(fd);
    }
};

// The address is copied out in network byte order, so b[0] is the first octet on any host.
uint32_t HostRank() {
    std::lock_guard<std::mutex> lock(sAddrLock);
    uint8_t b[4];
    std::memcpy(b, &Host_Ip.s_addr, 4);
    return discovery_AddrRank(b);
}

// Returns a copy, so that the send itself runs without the lock.
sockaddr_in BroadcastAddr() {
    std::lock_guard<std::mutex> lock(sAddrLock);
    return broadcast_addr;
}

// Lower rank than this gateway: an asker this gateway outranks and answers as master.
bool Outranked(int IpAddr) { return IpAddr != 0 && static_cast<uint32_t>(IpAddr) < HostRank(); }

// The id goes into the JSON unescaped, so pass only literals such as those in HandleFrame.
void DebugCommand(const char *id) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"broadcast_SocketRevCb\":{\"CommandId\":\"%s\"}}", id);
    bus_Debug(text, DebugGate::WhenOn);
}

// The two home-id remarks carry text from the datagram: built escaped.
void DebugHomeRemark(const std::string &homeId, const char *remark) {
    if (debug_onoff != 1) return;
    JsonPtr obj(cJSON_CreateObject());
    cJSON *inner = cJSON_AddObjectToObject(obj.get(), "broadcast_UnicastSendto");
    cJSON_AddStringToObject(inner, "g_HomeIdChar", g_HomeIdChar.get().c_str());
    cJSON_AddStringToObject(inner, "HomeId", homeId.c_str());
    cJSON_AddStringToObject(inner, "Remark", remark);
    const std::string text = bus_PrintJson(obj.get(), false);
    if (!text.empty()) bus_Debug(text, DebugGate::WhenOn);
}

// The flag carries the gateway's role in the answer to a discover-all request and is 0 in the
// master's announcement and answer. PubPem is measured with a bound, so a key that fills its array
// without a terminator is not read past the end.
GatewayInfo OwnInfo(uint8_t flag) {
    GatewayInfo info;
    info.flag = flag;
    info.time = static_cast<uint32_t>(platform_Time());
    info.name = g_GwName.get();
    info.gwId = g_GWId.get();
    info.pubPem.assign(PubPem, strnlen(PubPem, sizeof PubPem));
    info.imageType = GwImageType;
    info.hwVersion = HwVersion;
    info.fwVersion = FwVersion;
    return info;
}

std::vector<uint8_t> InfoFrame(uint8_t command, uint8_t flag) {
    return discovery_BuildInfo(HostRank(), g_HomeIdChar.get(), command, OwnInfo(flag));
}

void Broadcast(std::vector<uint8_t> frame) {
    if (frame.empty()) return;
    broadcast_BroadcastSendto(reinterpret_cast<char *>(frame.data()), static_cast<int>(frame.size()));
}

// An answer (0xA1, 0xA2) carries the address as it is now; a failed look-up keeps the previous one.
void RefreshAddress() { sLookUp(kAnswerIfName); }

// The tables are requested only after the connect and a full settle pause. A stop during the pause
// returns first, so no download begins while the daemon is going down.
void LinkToMaster(in_addr_t masterAddr) {
    if (sMasterLink) {
        sMasterLink(masterAddr);
        return;
    }
    MultipleGWTCPClient_Socket();
    MultipleGWTCPClient_Connect(masterAddr, kMultipleGWTCPPort, nullptr);
    if (!runtime_Pause(kLinkSettle)) return;
    DataSync_OpenDatForWirteSendDownloadCmd();
}

// Bytes 3 to 6 of a frame are the sender's address, used as they stand without a byte swap. The
// copy is needed because offset 3 is not aligned for a 32-bit read; the frame must have at least 7
// bytes.
in_addr_t FrameAddr(std::span<const uint8_t> frame) {
    in_addr_t addr;
    std::memcpy(&addr, &frame[3], sizeof addr);
    return addr;
}

// Acts on one frame of a datagram. The result is false once a stop has been requested, which
// matters because linking to a master can take seconds and further frames may follow in the same
// datagram.
bool HandleFrame(const DiscoverHead &head, std::span<const uint8_t> frame, const sockaddr_in &src) {
    char srcText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &src.sin_addr, srcText, sizeof srcText);
    MYPRINTF("broadcast command:%d, ipaddr:%d, src_addr2:%s\n", head.command, static_cast<int>(head.ipAddr), srcText);
    // The handlers take a terminated, writable C string, while the frame's home id has no
    // terminator, hence this copy.
    std::vector<char> homeId(head.homeId.begin(), head.homeId.end());
    homeId.push_back('\0');
    const int ipAddr = static_cast<int>(head.ipAddr);
    // The cast is sound only as long as the announcement handler merely reads the buffer.
    unsigned char *raw = const_cast<unsigned char *>(frame.data());
    switch (head.command) {
    case kDiscoverMaster:
        broadcast_DiscoverMasterGWSendRsp(ipAddr, homeId.data());
        break;
    case kDiscoverAll: {
        DebugCommand("0x02");
        sockaddr_in asker = src;
        Broadcast_DiscoverAllGWSendRsp(ipAddr, homeId.data(), &asker);
        break;
    }
    case kBecomeMaster:
        DebugCommand("0x03");
        if (broadcast_BecomeMasterGWAnnounceRecvOrSendRspHandle(raw, head.ipAddr, homeId.data()) == 0) {
            // An announcement replaces whatever link exists, even one that is up, so the old one
            // is closed before the new connect.
            MultipleGWTCPClient_Close();
            LinkToMaster(FrameAddr(frame));
        }
        break;
    case kDiscoverMasterRsp:
        DebugCommand("0xa1");
        if (broadcast_BecomeMasterGWAnnounceRecvOrSendRspHandle(raw, head.ipAddr, homeId.data()) == 0) {
            g_IfMasterGw = 1;
            // Unlike an announcement, an answer leaves an established link alone, so repeated
            // answers cause no reconnects.
            if (g_MultipleGWTCPClientFdIfConnect != 1) LinkToMaster(FrameAddr(frame));
        }
        break;
    default:
        break;
    }
    return !runtime_StopRequested();
}

void DebugDatagram(const uint8_t *buf, size_t len, const sockaddr_in &src) {
    if (debug_onoff != 1) return;
    // Whole bytes until the text reaches the bound.
    const std::string hex = bytes_Hex(buf, std::min(len, (kDebugTextMax + 2) / 3), HexCase::Lower, ' ');
    char srcText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &src.sin_addr, srcText, sizeof srcText);
    char text[kDebugTextMax + 1];
    std::snprintf(text, sizeof text,
                  "{\"broadcast_SocketRevCb\":{\"RevBuf\":\"%s\",\"sin_addr\":\"%s\",\"sin_port\":%d,\"len\":%d}}",
                  hex.c_str(), srcText, ntohs(src.sin_port), static_cast<int>(sizeof src));
    bus_Debug(text, DebugGate::WhenOn);
}

// False means that a stop ended the wait; the election then returns without deciding anything.
bool ElectionWait() { return sElectionWait ? sElectionWait() : runtime_Pause(kElectionWait); }
}  // namespace

// Finds the interface by name in the kernel's list, then queries it step by step and publishes
// each value as it arrives. The result is 0 only when every query succeeded. If just the last one
// fails, the hardware address, Host_Ip and g_GwIp are already new while broadcast_addr keeps its
// earlier value.
int broadcast_GetGWIP(const char *ifname) {
    SocketFd s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0 || ifname == nullptr) return -1;
    struct ifreq reqs[kMaxInterfaces];
    struct ifconf conf {};
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (ioctl(s.fd, SIOCGIFCONF, &conf) != 0) return -1;
    // ifc_len went in as the size of the buffer and comes back as the bytes filled, so three
    // interfaces give a count of 3. The kernel's list holds only interfaces that have an IPv4
    // address.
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
    if (ioctl(s.fd, SIOCGIFHWADDR, &req) != 0) return -1;
    // The results share one union inside req, so each must be taken before the next ioctl
    // overwrites it.
    main_SetHwAddr(reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data));
    if (ioctl(s.fd, SIOCGIFADDR, &req) != 0) return -1;
    struct in_addr ip = reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr;
    {
        // This scope must end before the lock below, because std::mutex cannot be taken twice by
        // one thread. It also keeps the text update and the next ioctl outside the lock.
        std::lock_guard<std::mutex> lock(sAddrLock);
        Host_Ip = ip;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, dotted, sizeof dotted);
    g_GwIp.set(dotted);
    if (ioctl(s.fd, SIOCGIFBRDADDR, &req) != 0) return -1;
    std::lock_guard<std::mutex> lock(sAddrLock);
    // The ioctl supplies only an address. Family and port are filled in under the same lock, so
    // BroadcastAddr never copies a destination that lacks its port.
    broadcast_addr = *reinterpret_cast<struct sockaddr_in *>(&req.ifr_broadaddr);
    broadcast_addr.sin_family = AF_INET;
    broadcast_addr.sin_port = htons(kBroadcastPort);
    return 0;
}

// One socket serves both directions: bound to any address, it receives broadcasts as well as
// unicasts, and what it sends leaves from kBroadcastPort. Broadcast_Sock is set only after the
// bind succeeded; on failure the result is -1 and the global keeps its value.
int Broadcast_Init() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kBroadcastPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        MYPRINTF("bind failed: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    int on = 1;
    // Without this option the kernel refuses a sendto to a broadcast address with EACCES.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    Broadcast_Sock = fd;
    return fd;
}

void broadcast_Close() {
    if (Broadcast_Sock >= 0) close(Broadcast_Sock);
    // Makes a second call harmless; otherwise it could close an unrelated descriptor that was
    // given the same number.
    Broadcast_Sock = -1;
}

void broadcast_BroadcastSendto(char *buff, int len) {
    if (buff == nullptr || len <= 0) return;
    sockaddr_in to = BroadcastAddr();
    sendto(Broadcast_Sock, buff, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

void broadcast_UnicastSendto(char *buff, int len, struct sockaddr_in *paddr2) {
    if (buff == nullptr || len <= 0 || paddr2 == nullptr) return;
    // A failed send is not reported to the caller; it shows only as ret -1 in the debug text.
    ssize_t ret = sendto(Broadcast_Sock, buff, static_cast<size_t>(len), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr *>(paddr2), sizeof *paddr2);
    if (debug_onoff != 1) return;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &paddr2->sin_addr, addr, sizeof addr);
    char text[160];
    std::snprintf(text, sizeof text, "{\"broadcast_UnicastSendto\":{\"ret\":%d,\"sin_addr\":\"%s\",\"port\":%d}}",
                  static_cast<int>(ret), addr, ntohs(paddr2->sin_port));
    bus_Debug(text, DebugGate::WhenOn);
}

// The request carries this gateway's rank. A receiver of the same home compares it with its own in
// broadcast_DiscoverMasterGWSendRsp to decide whether to claim the master role.
void broadcast_DiscoverMasterGWSend() { Broadcast(discovery_BuildRequest(HostRank(), g_HomeIdChar.get(), kDiscoverMaster)); }

void broadcast_DiscoverAllGWSend() { Broadcast(discovery_BuildRequest(HostRank(), g_HomeIdChar.get(), kDiscoverAll)); }

void broadcast_BecomeMasterGWAnnounce() { Broadcast(InfoFrame(kBecomeMaster, 0)); }

void broadcast_DiscoverAllGWBroadcastRespon() {
    RefreshAddress();
    Broadcast(InfoFrame(kDiscoverAllRsp, g_IfMasterGw));
}

void broadcast_DiscoverAllGWUnicastRespon(struct sockaddr_in *paddr2) {
    RefreshAddress();
    // Read once, so that the role logged and the role sent agree even if the role changes in
    // between.
    const uint8_t role = g_IfMasterGw;
    MYPRINTF("host_ip:0x%04x, g_IfMasterGw:%d, gwName:%s, PubPem:%s, gwId:%s\n", HostRank(), role,
             g_GwName.get().c_str(), std::string(PubPem, strnlen(PubPem, sizeof PubPem)).c_str(),
             g_GWId.get().c_str());
    MYPRINTF("GwImageType:0x%02x, HwVersion:0x%02x, FwVersion:0x%02x\n", GwImageType.load(), HwVersion.load(),
             FwVersion.load());
    std::vector<uint8_t> frame = InfoFrame(kDiscoverAllRsp, role);
    if (frame.empty()) return;
    broadcast_UnicastSendto(reinterpret_cast<char *>(frame.data()), static_cast<int>(frame.size()), paddr2);
}

// Only a master of the same home answers, but a gateway that outranks the asker becomes master on
// the spot. With an own rank of 200, an asker of rank 100 triggers the promotion and an answer,
// while one of rank 300 is answered only if this gateway is master already. Rank 0 never promotes.
void broadcast_DiscoverMasterGWSendRsp(int IpAddr, char *HomeId) {
    if (HomeId == nullptr || g_HomeIdChar.get() != HomeId) return;
    if (g_IfMasterGw != 1 && Outranked(IpAddr)) g_IfMasterGw = 1;
    if (g_IfMasterGw != 1) return;
    RefreshAddress();
    Broadcast(InfoFrame(kDiscoverMasterRsp, 0));
}

// The asker's rank selects the way back: 0 is answered by unicast to paddr2, any other rank by
// broadcast, so that other gateways hear it too. The home id decides whether there is an answer at
// all. The wildcard id with rank 0 is answered whatever home this gateway has.
void Broadcast_DiscoverAllGWSendRsp(int IpAddr, char *HomeId, struct sockaddr_in *paddr2) {
    if (HomeId == nullptr) return;
    const std::string local = g_HomeIdChar.get();
    MYPRINTF("homeid:%s, local_homeid:%s, ipaddr:%d\n", HomeId, local.c_str(), IpAddr);
    if (std::strcmp(HomeId, kDiscoverAnyHome) == 0 && IpAddr == 0) {
        broadcast_DiscoverAllGWUnicastRespon(paddr2);
        return;
    }
    if (local == HomeId || local.empty()) {
        // A gateway without a home id stays silent towards ranked askers and so cannot be promoted
        // by them; it still answers rank 0.
        if (local.empty() && IpAddr != 0) {
            DebugHomeRemark(HomeId, "strlen(g_HomeIdChar) ==0 && IpAddr!=0");
            return;
        }
        // The role is settled before the answer is built, because the frame carries it as its
        // flag. For rank 0 Outranked is false, so the role stays as it was.
        if (g_IfMasterGw != 1 && Outranked(IpAddr)) g_IfMasterGw = 1;
        if (IpAddr == 0) {
            broadcast_DiscoverAllGWUnicastRespon(paddr2);
        } else {
            broadcast_DiscoverAllGWBroadcastRespon();
        }
        return;
    }
    MYPRINTF("discovertime:%d\n", DiscoverTime.load());
    // Askers from another home get an answer only with rank 0 and only while DiscoverTime is above
    // 0.
    if (IpAddr == 0 && DiscoverTime > 0) broadcast_DiscoverAllGWUnicastRespon(paddr2);
    DebugHomeRemark(HomeId, "strcmp(g_HomeIdChar ,HomeId)!=0 && strlen(g_HomeIdChar)!=0");
}

// Returns 0 when the frame belongs to this gateway's own, non-empty home id and its body parses,
// else -1. It changes no state; the caller acts on the result. The unnamed rank argument is
// ignored.
int broadcast_BecomeMasterGWAnnounceRecvOrSendRspHandle(unsigned char *RevBuf, unsigned int, char *HomeId) {
    if (RevBuf == nullptr || HomeId == nullptr) return -1;
    const std::string local = g_HomeIdChar.get();
    if (local.empty() || local != HomeId) return -1;
    // Bytes 1 and 2 hold the body length, low byte first, and 3 header bytes precede the body:
    // 0x2C 0x01 means 300, so the frame is 303 bytes. RevBuf must really hold that many, as
    // nothing here can check it.
    const size_t size = 3 + static_cast<size_t>(RevBuf[1] | (RevBuf[2] << 8));
    // The values are not used; a body that reaches past its frame marks the whole frame as malformed.
    return discovery_ParseInfo({RevBuf, size}) ? 0 : -1;
}

// Role 2 means undecided and 1 means master. The gateway asks for a master, waits, asks for all
// gateways, waits again, and takes the role only if it is still 2 after both waits, about 6
// seconds in all. Without a home id there is no election, and a stop during a wait leaves the role
// as it stands.
void broacdast_DiscoverMasterGW() {
    if (g_HomeIdChar.empty()) return;
    // Set before the first request goes out, so that a quick answer handled on the reader thread
    // is not overwritten.
    g_IfMasterGw = 2;
    if (!GwType_GWZigbee) {
        // Nobody is asked: the waits alone, then master.
        if (!ElectionWait() || !ElectionWait()) return;
        g_IfMasterGw = 1;
        main_GWLoadDBList();
        return;
    }
    broadcast_DiscoverMasterGWSend();
    if (!ElectionWait()) return;
    if (g_IfMasterGw != 2) {
        MYPRINTF("another gateway of the home answered\n");
        return;
    }
    broadcast_DiscoverAllGWSend();
    if (!ElectionWait()) return;
    // Only the broadcast reader changes the role meanwhile, and then this gateway does not take the tables.
    uint8_t running = 2;
    // A plain store could overwrite a role that the reader set just before. The exchange succeeds
    // only from 2, so exactly one side decides.
    if (!g_IfMasterGw.compare_exchange_strong(running, 1)) {
        MYPRINTF("another gateway of the home answered\n");
        return;
    }
    MYPRINTF("no gateway of the home answered: master\n");
    // The tables are loaded before the announcement, since gateways that hear it link here and
    // start their download.
    main_GWLoadDBList();
    broadcast_BecomeMasterGWAnnounce();
}

void broadcast_HandleDatagram(const uint8_t *buf, size_t len, const struct sockaddr_in &src) {
    // A usable frame has at least 7 bytes, 3 of header and 4 of address; anything shorter cannot
    // supply what FrameAddr reads.
    if (buf == nullptr || len <= 6) return;
    DebugDatagram(buf, len, src);
    discovery_Scan({buf, len}, HostRank(),
                   [&src](const DiscoverHead &head, std::span<const uint8_t> frame) {
                       return HandleFrame(head, frame, src);
                   });
}

// Reads one datagram per call. MSG_DONTWAIT makes a wake-up with nothing to read return at once
// instead of blocking the poll thread. Bytes beyond kReceiveMax are dropped by the kernel.
void broadcast_SocketRevCb() {
    std::vector<uint8_t> buf(kReceiveMax);
    sockaddr_in src{};
    socklen_t srcLen = sizeof src;
    ssize_t n = recvfrom(Broadcast_Sock, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src),
                         &srcLen);
    if (n <= 0) return;
    broadcast_HandleDatagram(buf.data(), static_cast<size_t>(n), src);
}

// A null pointer restores the real look-up.
void broadcast_SetLookUpForTest(int (*lookUp)(const char *)) { sLookUp = lookUp ? lookUp : broadcast_GetGWIP; }
void broadcast_SetMasterLinkForTest(void (*link)(in_addr_t)) { sMasterLink = link; }
void broadcast_SetElectionWaitForTest(std::function<bool()> wait) { sElectionWait = std::move(wait); }

// The election calls this on taking the master role. Keep the order: the scene, logic and zone
// tables are loaded first, and the steps that carry their information into the endpoint device
// list come after.
void main_GWLoadDBList() {
    dbscene_LoadDBToMem();
    dblogic_LoadDBToMem();
    SecurityListToMemory();
    SecurityModeDbToMemory();
    SecurityUserInfoToMemory();
    Security_ModeGWLoadAtHomeMode();
    Security_ModeGWLoadLeaveHomeMode();
    Security_ModeGWLoadAllZone();
    StandBindLoadDBToMem();
    Scene_SceneInfoUpdateToEPDeviceList();
    Logic_LogicInfoUpdateToEPDeviceList();
    Security_ZoneInfoUpdateToEPDeviceList();
    dbdoorlockUserInfoLoadDBToMemList();
}
