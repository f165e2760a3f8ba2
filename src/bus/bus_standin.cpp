#include "bus/bus_standin.h"

#include "coord/gw_identity.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"
#include "runtime/start_sequence.h"

int udpSocket_fd = -1;
int BroadcastSocket_fd = -1;

int UDPServer_SocketBind() {
    standin_Skipped(__func__);
    return -1;
}
int Broadcast_Init() {
    standin_Skipped(__func__);
    return -1;
}

void broacdast_DiscoverMasterGW() {
    // Without a home id the election ends at once: the gateway stays master and keeps its lists unloaded.
    if (g_HomeIdChar.empty()) return;
    // No other gateway can answer until discovery is built, so this one is the master of its home.
    standin_Skipped(__func__);
    g_IfMasterGw = 1;
    main_GWLoadDBList();
}

void bus_CloseServers() {
    MqttServer_Shutdown();
    UnixSocketSever_Shutdown();
}

MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfoByGwId(char *) { return nullptr; }
void MultipleGWTCPServer_SendHexData(int, unsigned char *, int) { standin_Skipped(__func__); }
void MultipleGWTCPClient_SendHexData(unsigned char *, int) {}  // no master link: nothing to forward to
void UDPServer_SocketRevCb() { standin_Skipped(__func__); }
void broadcast_SocketRevCb() { standin_Skipped(__func__); }

#include <algorithm>
#include <mutex>

namespace {
std::mutex sHandedLock;
std::vector<MultipleGWHandedRecord> sHanded;  // guarded by sHandedLock

void keepHanded(MultipleGWHandedRecord record) {
    std::lock_guard<std::mutex> lock(sHandedLock);
    sHanded.push_back(std::move(record));
}
}  // namespace

void MultipleGWTCPServer_SendWriteRecordDat(char *SceneRecord, unsigned char DataId) {
    if (SceneRecord == nullptr) return;
    MultipleGWHandedRecord r;
    r.id = DataId;
    r.line = SceneRecord;
    keepHanded(std::move(r));
}

void MultipleGWTCPServer_SendDeleteLogicDat(unsigned short LogicId) {
    MultipleGWHandedRecord r;
    r.id = 602;
    r.key = LogicId;
    keepHanded(std::move(r));
}

void MultipleGWTCPServer_SendDeleteDeviceInfoDat(unsigned char *Mac, unsigned char Epoint) {
    if (Mac == nullptr) return;
    MultipleGWHandedRecord r;
    r.id = 609;
    std::copy(Mac, Mac + 8, r.mac.begin());
    r.epoint = Epoint;
    keepHanded(std::move(r));
}

std::vector<MultipleGWHandedRecord> multipleGW_TakeHandedRecords() {
    std::lock_guard<std::mutex> lock(sHandedLock);
    std::vector<MultipleGWHandedRecord> out;
    out.swap(sHanded);
    return out;
}

void MultipleGWTCPServer_SendDeleteBindDat(char *MacAddr, unsigned char ButtonEpoint, unsigned short ButtonMode,
                                           unsigned char ButtonType) {
    if (MacAddr == nullptr) return;
    MultipleGWHandedRecord r;
    r.id = 603;
    r.line = MacAddr;
    r.epoint = ButtonEpoint;
    r.key = ButtonMode | (static_cast<unsigned>(ButtonType) << 16);
    keepHanded(std::move(r));
}

namespace {
void keepRemoval(int id, unsigned key) {
    MultipleGWHandedRecord r;
    r.id = id;
    r.key = key;
    keepHanded(std::move(r));
}
}  // namespace

void MultipleGWTCPServer_SendDeleteSecurityZoneDat(unsigned short ZoneId) { keepRemoval(604, ZoneId); }
void MultipleGWTCPServer_SendDeleteSecurityModeDat(unsigned short ModeId) { keepRemoval(605, ModeId); }
void MultipleGWTCPServer_SendDeleteSecurityUserDat(unsigned short UserId) { keepRemoval(606, UserId); }
void MultipleGWTCPServer_SendDeleteSecurityDelayDat() { keepRemoval(607, 0); }
