#include "binding/bind_zdo.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <string>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "devices/auto_bind.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

std::mutex cond_mutex_MsGetLocalBindlistHandle;
std::atomic<uint8_t> GetDeivceLocalBindTableFlag{0};

namespace {
constexpr char kLogTag[] = "Zbind";
constexpr uint8_t kStatusNoEntry = 0x88;  // ZDO NO_ENTRY: the binding is gone already
constexpr char kRemarkLeftover[] = "设备残留绑定目标";
constexpr char kRemarkCoordinator[] = "自动绑定本网关协调器";

struct ZdoReport {
    uint8_t frameId;  // the coordinator frame id, or the ZDO sequence number of an answer
    uint8_t nwk[2];
    uint8_t value;    // the first data byte: the sequence number assigned, or the answer's status
};

// False for a frame without its data byte.
bool ReadReport(const coord_RxFrame &rx, ZdoReport *r) {
    if (rx.dataLen < 1) return false;
    r->frameId = rx.frameId;
    r->nwk[0] = rx.nwk[0];
    r->nwk[1] = rx.nwk[1];
    r->value = rx.data[0];
    return true;
}

bool IsMaster() { return g_IfMasterGw.load() == 1; }

// The device whose last direct bind carried this coordinator frame id learns the sequence number.
void NoteDirectSequence(uint8_t frameId, uint8_t sequence) {
    ZigbeeNode n = GetZigbeeDevByZCLFrameId(frameId);
    if (!n) return;
    ZigbeeListEdit edit;
    if (n->ZigbeeDev) n->ZigbeeDev->ZDOBindFrameId = sequence;
}

// The device that sent a bind or unbind answer, marked online; empty on a slave or for an unknown sender.
std::optional<BindDevice> Responder(const coord_RxFrame &rx, ZdoReport *r) {
    if (!ReadReport(rx, r) || !IsMaster()) return std::nullopt;
    std::optional<BindDevice> responder = bind_FindByNwk(r->nwk);
    if (responder) bind_MarkOnline(*responder);
    return responder;
}

std::string TargetName(const uint8_t mac[8], uint8_t endpoint) {
    std::optional<BindDevice> d = bind_FindByMacEp(mac, endpoint);
    return d ? d->name() : std::string();
}

// The 152 and 153 answers of direct binds: the endpoint is the one whose direct request had that sequence number.
void PublishDirectAnswer(const BindDevice &responder, uint8_t sequence, uint8_t status, int dataId,
                         const char *topic) {
    int endpoint = 0;
    if (ZigbeeNode n = GetZigbeeDevByZDOFrameId(sequence)) {
        ZigbeeListWalk walk;
        if (n->ZigbeeDev) endpoint = n->ZigbeeDev->endpoint;
    }
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(responder.rec.MacAddr).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", dataId);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "Status", status);
    bind_Publish(0, obj.get(), topic, 1);
}

cJSON *MemberResult(const BindDevice &responder, const StandBindRecord_t &record, const StandBindMembersRecord_t &m,
                    int dataId, int result) {
    cJSON *obj = bind_DeviceHead(responder.deviceId(), responder.rec.MacAddr, record.Epoint, dataId);
    cJSON *data = cJSON_AddObjectToObject(obj, "Data");
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddStringToObject(data, "BindMacAddr", bus_MacText(m.MacAddr).c_str());
    cJSON_AddNumberToObject(data, "BindEpoint", m.Epoint);
    cJSON_AddNumberToObject(data, "BindCluster", m.ClusterId);
    cJSON_AddStringToObject(data, "DeviceName", TargetName(m.MacAddr, m.Epoint).c_str());
    return obj;
}

// ---- Mgmt_Bind_rsp ----------------------------------------------------------------------------------------------

struct TableEntry {
    uint8_t srcEndpoint;
    uint16_t cluster;
    uint8_t mode;
    uint16_t group;
    uint8_t dstMac[8];
    uint8_t dstEndpoint;
};

// The entries that fit the frame's data (after its four-byte page head), at most count of them; a partial entry
// ends the list.
std::vector<TableEntry> ReadEntries(const unsigned char *data, unsigned dataLen, unsigned count) {
    std::vector<TableEntry> out;
    const unsigned char *p = data + 4;
    const unsigned char *end = data + dataLen;
    for (unsigned i = 0; i < count; ++i) {
        if (end - p < 12) break;
        TableEntry e{};
        e.srcEndpoint = p[8];
        e.cluster = static_cast<uint16_t>(p[9] | p[10] << 8);
        e.mode = p[11];
        const unsigned char *q = p + 12;
        if (e.mode == 1) {
            if (end - q < 2) break;
            e.group = static_cast<uint16_t>(q[0] | q[1] << 8);
            q += 2;
        } else if (e.mode == 3) {
            if (end - q < 9) break;
            std::memcpy(e.dstMac, q, 8);
            e.dstEndpoint = q[8];
            q += 9;
        }
        out.push_back(e);
        p = q;
    }
    return out;
}

// Interview bookkeeping of a joining device; false when the page is older than the one it has.
bool NoteInterviewPage(const uint8_t nwk[2], uint8_t status, uint8_t total, uint8_t start, uint8_t count) {
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (!rec) return true;
    ZigbeeListEdit edit;
    ++rec->BindInfoRevNum;
    rec->BindSum = total;
    if (start < rec->BindIndex) return false;
    rec->BindIndex = start;
    rec->GetBindNum = static_cast<uint8_t>(start + count);
    if (status != 0) rec->GetBindState = 1;
    return true;
}

// A page that completes a stored device's table marks every endpoint of that address as read.
void MarkAllDefaultBindsRead(const uint8_t nwk[2]) {
    ZigbeeNode first = GetZigbeeDevByNwkaddr(nwk);
    if (!first) return;
    std::vector<epInfo_t> rewrite;
    {
        ZigbeeListEdit edit;
        if (!first->ZigbeeDev || first->ZigbeeDev->IsGetAllDefaultBind != 0 || first->OldEq != 1) return;
        for (ZigbeeNode n = first; n; n = n->next) {
            if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->nwkAddr, nwk, 2) != 0) continue;
            n->ZigbeeDev->IsGetAllDefaultBind = 1;
            rewrite.push_back(*n->ZigbeeDev);
        }
    }
    for (const epInfo_t &e : rewrite) dbdevice_DBZBDeviceListRewrite(&e);
}

// Takes a binding found in the device's own table into its bind record. Bind lock held.
void Adopt(const BindDevice &device, const TableEntry &e) {
    StandBindNode record = StandBindListGetRecordByMacEpoint2(device.rec.MacAddr, e.srcEndpoint);
    const bool isNew = !record;
    if (isNew) {
        record = std::make_shared<StandBindRecord_t>();
        std::memcpy(record->MacAddr, device.rec.MacAddr, 8);
        record->Epoint = e.srcEndpoint;
        record->datVersion = StandBind_datVersion;
    }
    StandBindMembersRecord_t m;
    m.Type = kBindDevice;
    m.ClusterId = e.cluster;
    std::memcpy(m.MacAddr, e.dstMac, 8);
    m.Epoint = e.dstEndpoint;
    if (StandBindListAddBindMember(record.get(), &m) != 1) return;  // known already: a new record is dropped
    if (isNew) {
        StandBindListAddBind(record);
        ListWalkHold hold(standBindList_Guard());
        StandBindDbAddBind(record.get());
    } else {
        bind_RewriteRecord(*record);
    }
}

cJSON *EntryAnswer(const TableEntry &e) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "BindMode", e.mode);
    cJSON_AddNumberToObject(o, "ControllerEpoint", e.srcEndpoint);
    cJSON_AddNumberToObject(o, "BindCluster", e.cluster);
    if (e.mode == 1) cJSON_AddNumberToObject(o, "GroupId", e.group);
    if (e.mode != 3) return o;
    cJSON_AddStringToObject(o, "BindMacAddr", bus_MacText(e.dstMac).c_str());
    cJSON_AddNumberToObject(o, "BindEpoint", e.dstEndpoint);
    std::string name;
    const char *remark = "";
    if (std::optional<BindDevice> t = bind_FindByMacEp(e.dstMac, e.dstEndpoint, false)) {
        name = t->name();
    } else {
        remark = kRemarkLeftover;
    }
    const std::string coordinator = ZbGwMac.get();
    if (!coordinator.empty() && devList_MacTextEquals(e.dstMac, coordinator.c_str())) remark = kRemarkCoordinator;
    cJSON_AddStringToObject(o, "ESName", name.c_str());
    cJSON_AddStringToObject(o, "remark", remark);
    return o;
}

// ---- direct commands --------------------------------------------------------------------------------------------

void DirectBind(int clientfd, char *MacAddr, unsigned char Endpoint, unsigned short Cluster, cJSON *Data,
                uint8_t command) {
    std::optional<BindDevice> src = bind_FindByMacTextEp(MacAddr, Endpoint, false);
    if (!src) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    const cJSON *addr = cJSON_GetObjectItem(Data, "DeviceAddr");
    const int dstEndpoint = bus_Number(Data, "Epoint").value_or(0);
    const int dataId = command == kBindCmdBind ? 152 : 153;
    if (cJSON_IsString(addr) && addr->valuestring != nullptr) {
        uint8_t dst[8] = {};
        if (std::strlen(addr->valuestring) == 16) {
            for (int i = 0; i < 8; ++i) dst[7 - i] = static_cast<uint8_t>(Device_Htoi(addr->valuestring + 2 * i));
        }
        const uint8_t frameId = coord_TakeFrameId();
        {
            // The frame id is noted before the frame leaves: the coordinator's report of its sequence number can
            // come before this thread runs again, and the answer then named endpoint 0.
            ZigbeeListEdit edit;
            src->node->State.IsHavNewbind = 1;
            if (src->node->ZigbeeDev) src->node->ZigbeeDev->ZCLBindFrameId = frameId;
        }
        Bind_ZDOBindUnBindRequestSPSend(frameId, src->rec.MacAddr, src->rec.nwkAddr, src->rec.endpoint, Cluster, dst,
                                        nullptr, static_cast<unsigned char>(dstEndpoint), command, nullptr);
        SendBindDeviceResult(src->deviceId(), src->rec.MacAddr, src->rec.endpoint, dataId, 0);
        return;
    }
    if (!cJSON_IsNumber(addr)) return;
    {
        ZigbeeListEdit edit;
        src->node->State.IsHavNewbind = 1;
    }
    Bind_ZDPBindReqGroup_SPSend(src->rec.MacAddr, src->rec.nwkAddr, src->rec.endpoint, Cluster,
                                static_cast<unsigned short>(addr->valueint), command);
    if (command == kBindCmdBind) SendBindDeviceResult(src->deviceId(), src->rec.MacAddr, src->rec.endpoint, dataId, 0);
}
}  // namespace

void Bind_BindFrameIdHandle(const coord_RxFrame &rx) {
    ZdoReport r;
    // Frame id 0 marks an untracked request: it names no member and no direct bind.
    if (!ReadReport(rx, &r) || !IsMaster() || r.frameId == 0) return;
    if (StandBindMember m = StandBindListGetActionMemberByFrameId2(r.frameId)) {
        ListEditHold hold(standBindList_Guard());
        m->BindFrameId = r.value;
    }
    NoteDirectSequence(r.frameId, r.value);
}

void Bind_UnbindFrameIdHandle(const coord_RxFrame &rx) {
    ZdoReport r;
    if (!ReadReport(rx, &r) || !IsMaster() || r.frameId == 0) return;
    if (StandBindMember m = StandBindListGetActionMemberByFrameId3(r.frameId)) {
        ListEditHold hold(standBindList_Guard());
        m->RemoveFrameId = r.value;
    }
    NoteDirectSequence(r.frameId, r.value);
}

void Bind_BindRspHandle(const coord_RxFrame &rx) {
    Device_AutoBindZBCoordBindRspHandle(rx);
    ZdoReport r;
    std::optional<BindDevice> responder = Responder(rx, &r);
    if (!responder) return;
    const uint8_t sequence = r.frameId;
    const uint8_t status = r.value;
    std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
    StandBindNode record = StandBindListGetRecordByMacBindFrameId(responder->rec.MacAddr, sequence);
    StandBindMember m = record ? StandBindListGetActionMemberByBindFrameId(record.get(), sequence) : nullptr;
    if (!m) {
        if (!record) PublishDirectAnswer(*responder, sequence, status, 152, "DeviceBind_AddBind_Respon");
        return;
    }
    JsonPtr reply(MemberResult(*responder, *record, *m, 5002, status));
    cJSON *data = cJSON_GetObjectItem(reply.get(), "Data");
    cJSON_AddNumberToObject(data, "BindFrameId", m->BindFrameId);
    cJSON_AddNumberToObject(data, "IsTemp", 0);
    {
        ListEditHold hold(standBindList_Guard());
        m->IsTemp = 0;
        m->FrameId = 0;
        m->BindFrameId = 0;
        if (record->MemberTempNum > 0) --record->MemberTempNum;
        if (status == 0) ++record->MemberNum;
    }
    if (status != 0) {
        StandBindListRemoveBindMember(record.get(), m->MacAddr, m->Epoint, m->ScenesId, m->ClusterId);
    } else {
        bind_RewriteRecord(*record);
    }
    bind_Publish(0, reply.get(), "Bind/BindResult", 1);
}

void Bind_UnbindRspHandle(const coord_RxFrame &rx) {
    ZdoReport r;
    std::optional<BindDevice> responder = Responder(rx, &r);
    if (!responder) return;
    const uint8_t sequence = r.frameId;
    const uint8_t status = r.value;
    std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
    StandBindNode record = StandBindListGetRecordByMacRemoveFrameId(responder->rec.MacAddr, sequence);
    StandBindMember m = record ? StandBindsListGetActionMemberByRemoveFrameId(record.get(), sequence) : nullptr;
    if (!m) {
        if (!record) PublishDirectAnswer(*responder, sequence, status, 153, "DeviceBind/DelBind_Respon");
        return;
    }
    // The event carries the device's status: a refused unbind is not reported as done.
    JsonPtr reply(MemberResult(*responder, *record, *m, 5004, status));
    {
        ListEditHold hold(standBindList_Guard());
        m->FrameId = 0;
        m->RemoveFrameId = 0;
    }
    if (status == 0 || status == kStatusNoEntry) {
        if (StandBindListRemoveBindMember(record.get(), m->MacAddr, m->Epoint, m->ScenesId, m->ClusterId) == 1) {
            ListEditHold hold(standBindList_Guard());
            uint8_t &count = m->IsTemp ? record->MemberTempNum : record->MemberNum;
            if (count > 0) --count;
        }
        bind_RewriteRecord(*record);
    }
    bind_Publish(0, reply.get(), "Bind/RemoveBindResult", 1);
}

void Bind_GetDeviceLocalBindTableHandle(const coord_RxFrame &rx, unsigned char Flag) {
    const unsigned dataLen = rx.dataLen;
    if (dataLen < 4) return;
    const uint8_t nwk[2] = {rx.nwk[0], rx.nwk[1]};
    const uint8_t status = rx.data[0], total = rx.data[1], start = rx.data[2], count = rx.data[3];
    if (!NoteInterviewPage(nwk, status, total, start, count)) return;
    const unsigned next = static_cast<unsigned>(start) + count;
    if (Flag == 1) {
        if (next == total) MarkAllDefaultBindsRead(nwk);
        if (status == 0 && next < total) {
            unsigned char n[2] = {nwk[0], nwk[1]};
            Bind_MsSendGetLocalBindList(0, 0, n, static_cast<unsigned char>(next), nullptr);
            runtime_WaitFor(std::chrono::milliseconds(20));
        }
    }
    std::optional<BindDevice> device = bind_FindByNwk(nwk);
    if (!device) return;
    bind_MarkOnline(*device);
    if (!IsMaster()) return;

    JsonPtr reply(cJSON_CreateObject());
    cJSON_AddNumberToObject(reply.get(), "Device_ID", device->deviceId());
    cJSON_AddStringToObject(reply.get(), "DeviceAddr", bus_MacText(device->rec.MacAddr).c_str());
    cJSON_AddNumberToObject(reply.get(), "Data_ID", 5008);
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", status);
    cJSON_AddNumberToObject(data, "MaxNumItems", total);
    cJSON_AddNumberToObject(data, "StartIndex", start);
    cJSON_AddNumberToObject(data, "ReturnBindNum", count);
    cJSON *list = cJSON_AddArrayToObject(data, "BindList");
    {
        std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
        if (status == 0) {
            std::vector<TableEntry> entries = ReadEntries(rx.data, dataLen, count);
            if (entries.size() < count) MYPRINTF("binding table page claims %u entries and holds %zu\n", count, entries.size());
            for (const TableEntry &e : entries) {
                cJSON_AddItemToArray(list, EntryAnswer(e));
                if (e.mode == 3) Adopt(*device, e);
            }
        }
    }
    if (GetDeivceLocalBindTableFlag.load() == 1) bind_Publish(0, reply.get(), "Bind/GetDeviceLocalBind_Respon", 1);
}

void Bind_BindFrameIdHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Bind_BindFrameIdHandle(coord_RxHeaderOf(rpcBuff));
}
void Bind_UnbindFrameIdHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Bind_UnbindFrameIdHandle(coord_RxHeaderOf(rpcBuff));
}
void Bind_BindRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Bind_BindRspHandle(coord_RxHeaderOf(rpcBuff));
}
void Bind_UnbindRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Bind_UnbindRspHandle(coord_RxHeaderOf(rpcBuff));
}
void Bind_GetDeviceLocalBindTableHandle(unsigned char *rpcBuff, unsigned char Flag) {
    if (rpcBuff) Bind_GetDeviceLocalBindTableHandle(coord_RxHeaderOf(rpcBuff), Flag);
}

void Bind_ZDPBindReq(int clientfd, char *MacAddr, unsigned char Endpoint, unsigned short Cluster, cJSON *Data) {
    DirectBind(clientfd, MacAddr, Endpoint, Cluster, Data, kBindCmdBind);
}

void Bind_ZDPUnbindReq(int clientfd, char *MacAddr, unsigned char Endpoint, unsigned short Cluster, cJSON *Data) {
    DirectBind(clientfd, MacAddr, Endpoint, Cluster, Data, kBindCmdUnbind);
}

void Bind_GetBindList(int clientfd, char *MacAddr, unsigned char Endpoint) {
    std::optional<BindDevice> src = bind_FindByMacTextEp(MacAddr, Endpoint, false);
    if (!src) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    Bind_GetBindList_SPSend(0, 0, src->rec.nwkAddr, src->rec.endpoint);
}

void Bind_GetDeviceLocalBindTable(int, char *MacAddr, cJSON *Data) {
    std::optional<BindDevice> device = bind_FindByMacText(MacAddr);
    if (!device) return;
    const int start = bus_Number(Data, "StartIndex").value_or(0);
    epInfo_t route = device->rec;
    Bind_MsSendGetLocalBindList(0, 0, route.nwkAddr, static_cast<unsigned char>(start), &route);
    GetDeivceLocalBindTableFlag.store(1);
}
