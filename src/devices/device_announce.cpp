/*
 * Decides what a device announce means and carries a joining device as far as the start of its
 * interview. A stored device gets its new address or, if it was offline while joining is
 * permitted, is removed and joined afresh. An unknown one gets a join record whose JoinStaus
 * decides between starting, restarting and waiting. The start consists of active-endpoint
 * requests; their answer fills the record's endpoint list, sets JoinStaus to 1 and launches the
 * interview task. Join records are shared between threads, so their marks change under
 * ZigbeeListEdit, while waits, sends and publishing happen after the guard is released.
 */
#include "devices/device_announce.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/legacy_senders.h"
#include "devices/interview.h"
#include "devices/permit_join.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "zcl/zcl_time.h"


// Endpoint numbers in the order they are to be taken; Device_ChangeEpoint moves one forward to the
// slot after g_epointIndex.
int g_epointArray[kEpointOrderSlots] = {};
std::atomic<int> g_epointIndex{0};
std::atomic<int> g_epointMaxNum{0};
std::atomic<int> Device_ZDOActiveEPRspHandleThreadFlag{0};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr char kWallPanelModel[] = "KWRD6P/E-QX.31";
constexpr int kAnnounceDataLen = 9;  // MAC and ZigBee type


// The announce's two active-endpoint requests, each after one step pause; the second answer is ignored.
void SendSpacedActiveEPRequests(const unsigned char nwk[2]) {
    // A local copy, because the request function takes a pointer to writable bytes.
    unsigned char addr[2] = {nwk[0], nwk[1]};
    for (int i = 0; i < 2; ++i) {
        // The wait also precedes the first request. At a step of 300 ms they leave about 300 and
        // 600 ms after the call, and the caller is blocked for that time.
        if (!runtime_WaitFor(std::chrono::milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()))) return;
        Device_ZDOActiveEPRequest(0, 0, addr, 0);
    }
}

// IsNew tells the case: 0 brand new, 1 online with joining closed, 2 idle record started, 3
// interview still running, 4 was leaving, 5 offline and joined afresh, 6 online with joining open,
// 7 offline with joining closed. The flag remark selects the key under which tail is printed.
void PublishOutcome(const char *macText, int isNew, const unsigned char nwk[2], int zigbeeType, const char *tail,
                    bool remark) {
    char text[400];
    if (remark) {
        std::snprintf(text, sizeof text,
                      "{\"DeviceAddr\":\"%s\",\"Data_ID\":104,\"Data\":{\"IsNew\":%d,\"NwkAddr\":\"%02x%02x\","
                      "\"ZigbeeType\":%d,\"Remark\":\"%s\"}}",
                      macText, isNew, nwk[1], nwk[0], zigbeeType, tail);
    } else {
        std::snprintf(text, sizeof text,
                      "{\"DeviceAddr\":\"%s\",\"Data_ID\":104,\"Data\":{\"IsNew\":%d,\"NwkAddr\":\"%02x%02x\","
                      "\"ZigbeeType\":%d ,\"ZigbeeInfoTemp\":\"%s\"}}",
                      macText, isNew, nwk[1], nwk[0], zigbeeType, tail);
    }
    bus_PublishText(0, text, "Device/DeviceAnnounce_Respon", 1);
}

// A known device at a new network address: every endpoint takes it, and the stored lines are rewritten.
void UpdateKnownAddress(const uint8_t mac[8], const unsigned char nwk[2], uint8_t zigbeeType, const char *caseText) {
    bool changed = false;
    {
        // One guard covers both walks, so the list cannot change between finding a difference and
        // writing the new address.
        ZigbeeListEdit edit;
        for (ZigbeeNode n = edit.head(); n; n = n->next) {
            if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) != 0) continue;
            if (std::memcmp(n->ZigbeeDev->nwkAddr, nwk, 2) != 0) changed = true;
        }
        if (changed) {
            for (ZigbeeNode n = edit.head(); n; n = n->next) {
                if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) != 0) continue;
                devList_SetNwkAddr(*n, nwk);
                n->ZigbeeDev->ZigbeeType = zigbeeType;
            }
        }
    }
    // An announce with the known address stops here, before the log and the stored lines are
    // touched.
    if (!changed) return;
    debuglog_EtcQzkdatZbCoordinatorDebugLog(caseText, 0);
    dbdevice_LinkedListUpdateEPDeviceInfo(mac, nwk);
    dbdevice_DBdatUpdateEPDeviceInfoByMAC(mac);
}

// Every endpoint of the device leaves the other-gateway and device tables (files and lists).
void RemoveKnownDevice(const uint8_t mac[8]) {
    // The endpoint numbers are gathered first because the deletions below change the list that is
    // being walked.
    std::vector<uint8_t> endpoints;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            if (n->ZigbeeDev && std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) == 0)
                endpoints.push_back(n->ZigbeeDev->endpoint);
        }
    }
    for (uint8_t ep : endpoints) {
        ElsedevListRemoveDeviceByIeeeEpoint(mac, ep);
        ElseRemoveZigbeeDevByMacEpoint(mac, ep);
        dbdevice_DBZBDeviceListDeleteByMACEP(mac, ep);
        dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
    }
}

// A fresh join record at the head of the join list, or the device's existing one restarted (so a device never
// has two records).
void OpenJoinRecord(const uint8_t mac[8], const unsigned char nwk[2], uint8_t zigbeeType) {
    if (ZigbeeJoinRecord rec = GetZigbeeInfoTempByMac(mac)) {
        ZigbeeListEdit edit;
        std::memcpy(rec->NwkAddr, nwk, 2);
        rec->ZigbeeType = zigbeeType;
        // Besides restarting the steps, this resets the marks that would make the next endpoint
        // answer look like a duplicate.
        Device_ClearZigbeeInfoMark(rec.get());
    } else {
        auto fresh = std::make_shared<ZigbeeInfoTemp>();
        std::memcpy(fresh->MacAddr, mac, 8);
        std::memcpy(fresh->NwkAddr, nwk, 2);
        fresh->ZigbeeType = zigbeeType;
        AddZigbeeInfoTempAtHead(fresh);
    }
    SendSpacedActiveEPRequests(nwk);
}

void AnnounceOfKnownDevice(const ZigbeeNode &dev, const uint8_t mac[8], const char *macText,
                           const unsigned char nwk[2], uint8_t zigbeeType) {
    char model[sizeof dev->ZigbeeDev->ModelIdentifier];
    int online;
    {
        ZigbeeListWalk walk;
        std::memcpy(model, dev->ZigbeeDev->ModelIdentifier, sizeof model);
        // A model text may fill the whole field, so the copy is terminated before strcmp reads it.
        model[sizeof model - 1] = '\0';
        online = dev->Isonline;
    }
    if (std::strcmp(model, kWallPanelModel) == 0) Device_SyncUTCTimeToEPDevice(mac, 1);
    const int joining = g_DevicePermitJoinFlag.load();
    // A device that was offline while joining is open is treated as newly joining: its stored
    // endpoints go first, then a join record is opened. The caller's reference keeps dev itself
    // alive through the removal.
    if (online == 0 && joining == 1) {
        RemoveKnownDevice(mac);
        OpenJoinRecord(mac, nwk, zigbeeType);
        PublishOutcome(macText, 5, nwk, zigbeeType, "ZbDev->Isonline==0&&g_DevicePermitJoinFlag==1", true);
        return;
    }
    int isNew;
    const char *caseText;
    if (online == 1 && joining == 0) {
        isNew = 1;
        caseText = "ZbDev->Isonline==1&&g_DevicePermitJoinFlag==0";
    } else if (online == 1 && joining == 1) {
        isNew = 6;
        caseText = "ZbDev->Isonline==1&&g_DevicePermitJoinFlag==1";
    } else if (online == 0 && joining == 0) {
        isNew = 7;
        caseText = "ZbDev->Isonline==0&&g_DevicePermitJoinFlag==0";
    } else {
        return;  // marked silent: left alone
    }
    // The same case text serves as the log entry for a changed address and as the published
    // remark.
    UpdateKnownAddress(mac, nwk, zigbeeType, caseText);
    PublishOutcome(macText, isNew, nwk, zigbeeType, caseText, true);
}

// Result is 0 when a join record took the list and 2 when none exists for the address; in the
// second case the MAC text is empty.
void PublishActiveEP(const char *macText, int result, const unsigned char nwk[2], int count, bool exists) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "{\"DeviceAddr\":\"%s\",\"Data_ID\":105,\"Data\":{\"Result\":%d,\"NwkAddr\":\"%02x%02x\","
                  "\"activeEPNum\":%d,\"ZigbeeInfoTemp\":\"%s\"}}",
                  macText, result, nwk[1], nwk[0], count,
                  exists ? "ZigbeeInfoTemp exist,Device_ZDOActiveEPRspHandleThread" : "ZigbeeInfoTemp Not Exist");
    bus_PublishText(0, text, "Device/DeviceGetActiveEP_Respon", 1);
}
}  // namespace

// The values are global, so the latest announce sets the pace for all joins in progress.
// DEVICE_JOIN_INTERNAL_TIME is in milliseconds: type 2 waits 1000 per step, or 300 on an ovaro
// gateway. Other types leave everything as it was, including the try count.
void Device_SetJoinTimingByZigbeeType(uint8_t zigbeeType) {
    const bool ovaro = GwType_GWOVARO != 0;
    if (zigbeeType == 1) {
        DEVICE_JOIN_INTERNAL_TIME = ovaro ? 20 : 300;
        DEVICE_JOIN_WAIT_TIME = ovaro ? 1 : 6;
        if (ovaro) DEVICE_JOIN_DELAY_TIME = 20;
    } else if (zigbeeType == 2) {
        DEVICE_JOIN_INTERNAL_TIME = ovaro ? 300 : 1000;
        DEVICE_JOIN_WAIT_TIME = ovaro ? 1 : 4;
        if (ovaro) DEVICE_JOIN_DELAY_TIME = 50;
    } else {
        return;
    }
    DEVICE_JOIN_TRY_COUNT = 20;
}

// Takes no guard itself, so the caller must hold ZigbeeListEdit. Addresses, the endpoint list and
// the announce count survive. Resetting AutoBindZBCoordFlag lets a new bind run start.
void Device_ClearZigbeeInfoMark(ZigbeeInfoTemp *ZigbeeInfo) {
    if (ZigbeeInfo == nullptr) return;
    ZigbeeInfo->JoinStaus = 0;
    ZigbeeInfo->EpointDescNumReadingResult = 0;
    ZigbeeInfo->EpointDescReadingSN = 0;
    ZigbeeInfo->BindSum = 0;
    ZigbeeInfo->BindIndex = 0;
    ZigbeeInfo->GetBindNum = 0;
    ZigbeeInfo->GetBindState = 0;
    ZigbeeInfo->BindInfoRevNum = 0;
    ZigbeeInfo->AutoBindZBCoordResultFlag = 0;
    ZigbeeInfo->AutoBindZBCoordFlag = 0;
}

void Device_ClearZigbeeInfoMarkAndDel(ZigbeeInfoTemp *ZigbeeInfo, unsigned char *NwkAddr) {
    {
        ZigbeeListEdit edit;
        Device_ClearZigbeeInfoMark(ZigbeeInfo);
    }
    // Done after the guard is released. With a null address the marks are cleared but the record
    // stays on the list.
    if (NwkAddr) DelZigbeeInfoTempByNwkAddr(NwkAddr);
}

void Device_ZDODeviceAnnounceHandle(const coord_RxFrame &rx) {
    // Checked before anything is read, since the type sits at index 8, right behind the eight MAC
    // bytes.
    if (rx.dataLen < kAnnounceDataLen) {
        MYPRINTF("announce with %u data bytes ignored\n", static_cast<unsigned>(rx.dataLen));
        return;
    }
    const unsigned char nwk[2] = {rx.nwk[0], rx.nwk[1]};
    uint8_t mac[8];
    std::memcpy(mac, rx.data, 8);
    const uint8_t zigbeeType = rx.data[8];
    // Must come before the requests below, because their pauses use the step time set here.
    Device_SetJoinTimingByZigbeeType(zigbeeType);
    char macText[17];
    devList_MacText(mac, macText);
    bus_Debug(std::string("[(ZDevice_Mgr)Device_ZDODeviceAnnounceHandle]MacChar=") + macText);

    // The device list is consulted before the join list, so a stored device is handled as known
    // even if it still has a join record.
    if (ZigbeeNode dev = GetZigbeeDevByMac(mac)) {
        AnnounceOfKnownDevice(dev, mac, macText, nwk, zigbeeType);
        return;
    }
    ZigbeeJoinRecord rec = GetZigbeeInfoTempByMac(mac);
    if (!rec) {
        OpenJoinRecord(mac, nwk, zigbeeType);
        PublishOutcome(macText, 0, nwk, zigbeeType, "ZigbeeInfoTemp first Join(Brand New)", true);
        return;
    }
    uint8_t status;
    {
        ZigbeeListEdit edit;
        // The address is taken over in every state, even during an interview, because later
        // answers are matched to the record by network address.
        std::memcpy(rec->NwkAddr, nwk, 2);
        rec->ZigbeeType = zigbeeType;
        // Remembered before the marks are cleared: clearing sets JoinStaus to 0, and the choice
        // between outcomes 2 and 4 below would be lost.
        status = rec->JoinStaus;
        if (status == 0 || status == 2) Device_ClearZigbeeInfoMark(rec.get());
    }
    if (status == 0 || status == 2) {
        SendSpacedActiveEPRequests(nwk);
        if (status == 0)
            PublishOutcome(macText, 2, nwk, zigbeeType, "JoinStaus==0 ExcuteJoinStep", false);
        else
            PublishOutcome(macText, 4, nwk, zigbeeType, "JoinStaus==2 ExcuteJoinStep Joing Leaving", false);
        return;
    }
    if (status != 1) return;  // 3: already stored unchanged
    PublishOutcome(macText, 3, nwk, zigbeeType,
                   "JoinStaus==1 DonotExcuteJoinStep ongoing,wait for JoinDeviceAnnounceNum>2", false);
    bool restart = false;
    {
        ZigbeeListEdit edit;
        // The second repeat during an interview restarts it: the count goes from 0 to 1, then to
        // 2, which exceeds 1, and back to 0. Clearing the marks also takes JoinStaus out of 1, so
        // the next endpoint answer is accepted instead of dropped.
        if (++rec->JoinDeviceAnnounceNum > 1) {
            rec->JoinDeviceAnnounceNum = 0;
            Device_ClearZigbeeInfoMark(rec.get());
            restart = true;
        }
    }
    if (restart) SendSpacedActiveEPRequests(nwk);
}

void Device_ZDODeviceAnnounceHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_ZDODeviceAnnounceHandle(coord_RxHeaderOf(rpcBuff));
}

void Device_ZDOActiveEPRspHandle(const coord_RxFrame &rx) {
    const unsigned char nwk[2] = {rx.nwk[0], rx.nwk[1]};
    const unsigned dataLen = rx.dataLen;
    // The first byte is the count and the endpoint numbers follow, so three endpoints need at
    // least four bytes. A count of 5 in a four-byte answer is refused.
    const int count = dataLen > 0 ? rx.data[0] : 0;
    // The record holds 70 endpoints, and the list must lie inside the frame: anything else is refused whole.
    if (dataLen == 0 || static_cast<unsigned>(count) + 1 > dataLen || count > kJoinEpointSlots) {
        MYPRINTF("active-endpoint answer of 0x%02x%02x with %d endpoints in %u bytes refused\n", nwk[1], nwk[0],
                 count, dataLen);
        return;
    }
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (!rec) {
        PublishActiveEP("", 2, nwk, count, false);
        return;
    }
    char macText[17];
    {
        ZigbeeListEdit edit;
        // The announce sends two requests, so two answers are normal. Testing and setting the
        // marks under one guard lets just the first of them start an interview.
        if (rec->EpointDescNumReadingResult == 1 || rec->JoinStaus == 1) return;  // the duplicate's answer
        rec->EpointDescNum = static_cast<uint8_t>(count);
        rec->EpointDescNumReadingResult = 1;
        rec->JoinStaus = 1;
        for (int i = 0; i < count; ++i) rec->EpointDescArray[i].Epoint = rx.data[1 + i];
        devList_MacText(rec->MacAddr, macText);
    }
    PublishActiveEP(macText, 0, nwk, count, true);
    // The address is copied into the task, which may run after this handler and its frame are
    // gone. The lambda is mutable because the task function wants a writable pointer.
    std::array<unsigned char, 2> addr{nwk[0], nwk[1]};
    if (!runtime_StartThread("Device_ZDOActiveEPRspHandleThread", 0,
                             [addr]() mutable { Device_ZDOActiveEPRspHandleThread(addr.data()); }))
        MYPRINTF("interview task not started\n");
    runtime_WaitFor(std::chrono::milliseconds(50));
}

void Device_ZDOActiveEPRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_ZDOActiveEPRspHandle(coord_RxHeaderOf(rpcBuff));
}

// Result 0 means that a join record was found, not that the interview succeeded: the answer goes
// out before the requests are sent. An unknown or null address gets 2 and no request.
void Device_DeviceRetryJoinStep(char *MacAddr, int ClientFd) {
    char text[160];
    const char *mac = MacAddr ? MacAddr : "";
    ZigbeeJoinRecord rec = MacAddr ? GetZigbeeInfoTempByMacChar(MacAddr) : nullptr;
    std::snprintf(text, sizeof text, "{\"DeviceAddr\":\"%.16s\",\"Data_ID\":102,\"Data\":{\"Result\":%d}}", mac,
                  rec ? 0 : 2);
    if (!rec) {
        bus_PublishText(ClientFd, text, "Device/ReadEpointInfo_Respon", 0);
        return;
    }
    unsigned char nwk[2];
    {
        ZigbeeListEdit edit;
        rec->EpointDescNum = 0;
        // Copied under the guard, so the requests half a second apart use one consistent address
        // even if an announce changes the record meanwhile.
        std::memcpy(nwk, rec->NwkAddr, 2);
    }
    bus_PublishText(ClientFd, text, "Device/ReadEpointInfo_Respon", 0);
    Device_ZDOActiveEPRequest(0, 0, nwk, 0);
    if (!runtime_WaitFor(std::chrono::milliseconds(500))) return;
    Device_ZDOActiveEPRequest(0, 0, nwk, 0);
}

// Brings an endpoint to the front of those still to come by swapping it with the next slot. With
// the order 1, 2, 3, 4 and index 0, asking for 4 gives 1, 4, 3, 2. The record is returned whether
// or not a swap took place, and null means the device has none.
ZigbeeJoinRecord Device_ChangeEpoint(char *Macaddr, unsigned char m_epoint) {
    if (Macaddr == nullptr) return nullptr;
    ZigbeeJoinRecord rec = GetZigbeeInfoTempByMacChar(Macaddr);
    if (!rec || DeviceJoiningMode == 0) return rec;
    ZigbeeListEdit edit;
    const int max = std::min(g_epointMaxNum.load(), kEpointOrderSlots);
    const int next = g_epointIndex.load() + 1;
    // The slot after the current one may lie past the array at the end of the order; then nothing
    // is moved.
    if (next < 0 || next >= kEpointOrderSlots) return rec;
    for (int i = 0; i < max; ++i) {
        if (g_epointArray[i] != m_epoint) continue;
        std::swap(g_epointArray[i], g_epointArray[next]);
        break;
    }
    return rec;
}

// Returns the slot, not the endpoint number: with endpoints 1, 11 and 242, asking for 11 gives 1.
// The first match wins. The -1 for an absent endpoint is refused in turn by the single-endpoint
// bind.
int Device_ZigbeeInfoTempGetEpointInfoN(ZigbeeInfoTemp *ZbInfo, unsigned char Epoint) {
    if (ZbInfo == nullptr) return -1;
    const int n = std::min<int>(ZbInfo->EpointDescNum, kJoinEpointSlots);
    for (int i = 0; i < n; ++i) {
        if (ZbInfo->EpointDescArray[i].Epoint == Epoint) return i;
    }
    return -1;
}
