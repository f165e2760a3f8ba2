/*
 * Sends bind requests for a device's clusters and settles each one through a flag shared between
 * two threads. The worker sets AutoBindZBCoordResultFlag to 1, sends, and sleeps one step; the
 * answer handler turns 1 into 2 or 3, which the worker reads on waking. AutoBindZBCoordFlag admits
 * one run per record. Each cluster keeps its own result, so a later run over the same record skips
 * what is already bound. A failure also marks the stored endpoint, and from that mark the retry
 * can rebuild a join record once the original is gone.
 */
#include "devices/auto_bind.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bus/fanout.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/legacy_senders.h"
#include "devices/device_announce.h"
#include "devices/devices_ports.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr char kWallPanelModel[] = "KWRD6P/E-QX.31";
constexpr unsigned char kCoordEndpoint = 8;
constexpr int kClustersPerDirection = 16;
constexpr int kAborted = -2;

// The ZDO bind request the coordinator carries out for the source device (frame id 0, to the coordinator's
// endpoint 8).
void SendBindToCoord(const uint8_t mac[8], const uint8_t nwk[2], uint8_t endpoint, uint16_t cluster) {
    // The coordinator's network address in a ZigBee network is 0x0000.
    const uint8_t coordNwk[2] = {0, 0};
    DEVICES_UP(Bind_ZDOBindUnBindRequestSPSend, 0, mac, nwk, endpoint, cluster, ZbGwMacAddr, coordNwk, kCoordEndpoint,
               2, nullptr);
}

// The record's marks are shared with the reader thread (answers, leave): read and set under the guard.
bool Leaving(const ZigbeeInfoTemp *rec) {
    ZigbeeListWalk walk;
    return rec->JoinStaus == 2;
}
uint8_t PendingFlag(const ZigbeeInfoTemp *rec) {
    ZigbeeListWalk walk;
    return rec->AutoBindZBCoordResultFlag;
}
// Like the two readers above, this holds the guard for a single access. BindCluster therefore
// sleeps without it, and the answer handler can get in to change the flag.
void SetPendingFlag(ZigbeeInfoTemp *rec, uint8_t value) {
    ZigbeeListEdit edit;
    rec->AutoBindZBCoordResultFlag = value;
}

// Prefers the link kept in the entry and otherwise searches by MAC and endpoint. The result can be
// null, which the two helpers below accept.
ZigbeeNode StoredEndpoint(const ZigbeeInfoTemp *rec, const EpointDesc_t &entry) {
    if (entry.ZigbeeInfoList_EPDeviceSimpleDesc) return entry.ZigbeeInfoList_EPDeviceSimpleDesc;
    return GetZigbeeDevByMacEpoint(rec->MacAddr, entry.Epoint);
}

// The value 1 marks an endpoint with at least one failed bind; the retry picks its endpoints by
// it.
void SetStoredFlag(const ZigbeeNode &node, uint8_t value) {
    if (!node) return;
    ZigbeeListEdit edit;
    if (node->ZigbeeDev) node->ZigbeeDev->InOutClusterIdAutoBindZBCoordFlag = value;
}

bool IsWallPanelOutputEndpoint(const ZigbeeNode &node, uint8_t endpoint) {
    if (!node) return false;
    ZigbeeListWalk walk;
    // The comparison is bounded by the field's size, so a model text that fills the field without
    // a terminator is not read past its end.
    if (!node->ZigbeeDev || std::strncmp(node->ZigbeeDev->ModelIdentifier, kWallPanelModel,
                                         sizeof node->ZigbeeDev->ModelIdentifier) != 0)
        return false;
    return (endpoint >= 2 && endpoint <= 31) || (endpoint >= 52 && endpoint <= 61);
}

// Binds one cluster until it is bound, refused or out of attempts. 0 bound, 1 failed, -2 aborted.
int BindCluster(ZigbeeInfoTemp *rec, const EpointDesc_t &entry, ClusterIdBindZBCoord_t &c) {
    c.ThisClusterIdIsShouldBindZBCoord = 1;
    // Must come before the send: the answer handler ignores an answer unless the flag is 1, so a
    // quick reply would otherwise be lost.
    SetPendingFlag(rec, 1);
    int attempts = 0;
    while (true) {
        if (Leaving(rec)) return kAborted;
        ++attempts;
        SendBindToCoord(rec->MacAddr, rec->NwkAddr, entry.Epoint, c.ClusterId);
        // No guard is held during this wait. The device may leave meanwhile, which is why the
        // leave mark is tested again right after it.
        if (!runtime_WaitFor(std::chrono::milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()))) return kAborted;
        if (Leaving(rec)) return kAborted;
        // Read once, so that both tests below judge the same value even if an answer arrives
        // between them.
        const uint8_t flag = PendingFlag(rec);
        if (flag == 2) {
            c.ThisClusterIdAutoBindZBCoordResultFlag = 1;
            SetPendingFlag(rec, 1);
            return 0;
        }
        // The count is compared after the send, so a limit of 20 allows 21 sends. At a step of 300
        // ms an unanswered cluster takes about 6.3 seconds to fail.
        if (flag == 3 || attempts > DEVICE_JOIN_TRY_COUNT) {
            c.ThisClusterIdAutoBindZBCoordResultFlag = 0;
            SetPendingFlag(rec, 1);
            return 1;
        }
    }
}

int RunEntries(ZigbeeInfoTemp *rec, int first, int last) {
    if (rec == nullptr) return -1;
    debug_WriteProcessThreadPid("Device_ZDOActiveEPRspHandleThreadAutoBindCoord", 0);
    {
        ZigbeeListEdit edit;
        // The test and the set share one guard, so two tasks starting together cannot both get
        // past it.
        if (rec->AutoBindZBCoordFlag == 1) return -1;
        rec->AutoBindZBCoordFlag = 1;
    }
    int result = 0;
    for (int n = first; n < last; ++n) {
        if (Leaving(rec)) return kAborted;
        EpointDesc_t &entry = rec->EpointDescArray[n];
        ZigbeeNode stored = StoredEndpoint(rec, entry);
        // Cleared first and set again on a failure, so the mark describes the latest run.
        SetStoredFlag(stored, 0);
        // Clipped so that the index stays within 16 entries even when the record states a larger
        // count.
        const int inCount = std::min<int>(entry.InClusterNum, kClustersPerDirection);
        for (int j = 0; j < inCount; ++j) {
            if (Leaving(rec)) return kAborted;
            ClusterIdBindZBCoord_t &c = entry.InClusterIdBindZBCoordArray[j];
            // The first argument tells the direction: 1 for input clusters here, 0 for output
            // clusters below. A cluster bound by an earlier run is not sent again.
            if (c.ThisClusterIdAutoBindZBCoordResultFlag == 1 || !mscomm_CheckClusterIdIfSupported(1, c.ClusterId))
                continue;
            const int r = BindCluster(rec, entry, c);
            if (r == kAborted) return kAborted;
            if (r == 1) {
                SetStoredFlag(stored, 1);
                // One failure does not end the run. The remaining clusters are still tried, and
                // the final result stays 1.
                result = 1;
                continue;
            }
            char line[160];
            std::snprintf(line, sizeof line,
                          "[(ZDevice_Mgr)Device_ZDOActiveEPRspHandleThreadAutoBindCoord]n-%d;ZigbeeInfo->EpointDescNum-%d;",
                          n, rec->EpointDescNum);
            bus_Debug(line);
        }
        // Worked out once per endpoint, since the answer is the same for all its output clusters
        // and each check takes the guard.
        const bool panelOutputs = IsWallPanelOutputEndpoint(stored, entry.Epoint);
        const int outCount = std::min<int>(entry.OutClusterNum, kClustersPerDirection);
        for (int j = 0; j < outCount; ++j) {
            if (Leaving(rec)) return kAborted;
            ClusterIdBindZBCoord_t &c = entry.OutClusterIdBindZBCoordArray[j];
            if (panelOutputs) {
                c.ThisClusterIdAutoBindZBCoordResultFlag = 1;  // the panel's keys report by themselves
                continue;
            }
            if (c.ThisClusterIdAutoBindZBCoordResultFlag == 1 || !mscomm_CheckClusterIdIfSupported(0, c.ClusterId))
                continue;
            const int r = BindCluster(rec, entry, c);
            if (r == kAborted) return kAborted;
            if (r == 1) {
                SetStoredFlag(stored, 1);
                result = 1;
            }
        }
    }
    {
        ZigbeeListEdit edit;
        // Opens the record for another run. An aborted run returns before this point and publishes
        // no result; when a leaving device announces itself again, Device_ClearZigbeeInfoMark
        // resets the flag.
        rec->AutoBindZBCoordFlag = 0;
    }
    char macText[17];
    devList_MacText(rec->MacAddr, macText);
    char text[120];
    std::snprintf(text, sizeof text, "{\"DeviceAddr\":\"%s\",\"Data_ID\":108,\"Data\":{\"Result\":%d}}", macText,
                  result);
    bus_PublishText(0, text, "Device/DeviceAutoBindZBCoord_Respon", 1);
    return result;
}

void PublishRetryAnswer(int clientFd, const char *mac, int result) {
    char text[120];
    // The precision of 16 caps the caller's address text, so the line fits the buffer however long
    // that text is.
    std::snprintf(text, sizeof text, "{\"DeviceAddr\":\"%.16s\",\"Data_ID\":102,\"Data\":{\"Result\":%d}}", mac,
                  result);
    bus_PublishText(clientFd, text, "Device/SpecicalClusterBindZbGwCmd_Respon", 0);
}
}  // namespace

int Device_ZDOActiveEPRspHandleThreadAutoBindCoord(ZigbeeInfoTemp *ZigbeeInfo) {
    if (ZigbeeInfo == nullptr) return -1;
    return RunEntries(ZigbeeInfo, 0, std::min<int>(ZigbeeInfo->EpointDescNum, kJoinEpointSlots));
}

int Device_ZDOActiveEPRspHandleThreadAutoBindCoordToSingleEndpoint(ZigbeeInfoTemp *ZigbeeInfo, int EndpointIndex) {
    if (ZigbeeInfo == nullptr || EndpointIndex < 0 || EndpointIndex >= kJoinEpointSlots) return -1;
    // The end is exclusive, so index 3 runs entry 3 alone.
    return RunEntries(ZigbeeInfo, EndpointIndex, EndpointIndex + 1);
}

void Device_AutoBindZBCoordBindRspHandle(const coord_RxFrame &rx) {
    if (rx.dataLen < 1) return;
    const unsigned char nwk[2] = {rx.nwk[0], rx.nwk[1]};
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (!rec) return;
    ZigbeeListEdit edit;
    // Only a pending bind takes a result. Once the flag is 2 or 3, a repeated answer cannot
    // overturn it before the worker has read it.
    if (rec->AutoBindZBCoordResultFlag == 1) rec->AutoBindZBCoordResultFlag = rx.data[0] == 0 ? 2 : 3;
}

void Device_AutoBindZBCoordBindRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_AutoBindZBCoordBindRspHandle(coord_RxHeaderOf(rpcBuff));
}

// Answers the client at once with 2 for an unknown device or 1 when the record is busy. When the
// task starts, nothing is sent from here; the outcome follows from RunEntries as Data_ID 108.
void Device_DeviceRetryJoinStepAutoBindCoord(char *MacAddr, int ClientFd) {
    if (MacAddr == nullptr) return;
    ZigbeeJoinRecord rec = GetZigbeeInfoTempByMacChar(MacAddr);
    if (!rec) {
        // Declared outside the guarded block so that the match outlives the walk.
        ZigbeeNode first;
        {
            ZigbeeListWalk walk;
            char text[17];
            for (ZigbeeNode n = walk.head(); n && !first; n = n->next) {
                if (!n->ZigbeeDev) continue;
                devList_MacText(n->ZigbeeDev->MacAddr, text);
                if (strncasecmp(text, MacAddr, 16) == 0) first = n;
            }
        }
        if (!first) {
            PublishRetryAnswer(ClientFd, MacAddr, 2);
            return;
        }
        auto fresh = std::make_shared<ZigbeeInfoTemp>();
        {
            ZigbeeListWalk walk;
            std::memcpy(fresh->MacAddr, first->ZigbeeDev->MacAddr, 8);
            std::memcpy(fresh->NwkAddr, first->ZigbeeDev->nwkAddr, 2);
            fresh->ZigbeeType = first->ZigbeeDev->ZigbeeType;
            for (ZigbeeNode n = walk.head(); n && fresh->EpointDescNum < kJoinEpointSlots; n = n->next) {
                const epInfo_t *e = n->ZigbeeDev.get();
                // Takes just the endpoints marked as failed. If endpoint 1 is marked 0 and
                // endpoint 2 is marked 1, the new record has a single entry, for endpoint 2.
                if (!e || std::memcmp(e->MacAddr, fresh->MacAddr, 8) != 0 || e->InOutClusterIdAutoBindZBCoordFlag != 1)
                    continue;
                EpointDesc_t &entry = fresh->EpointDescArray[fresh->EpointDescNum++];
                entry.Epoint = e->endpoint;
                entry.InClusterNum = static_cast<uint8_t>(std::min<size_t>(e->InClusterList.size(), kClustersPerDirection));
                entry.OutClusterNum = static_cast<uint8_t>(std::min<size_t>(e->OutClusterList.size(), kClustersPerDirection));
                for (int j = 0; j < entry.InClusterNum; ++j) entry.InClusterIdBindZBCoordArray[j].ClusterId = e->InClusterList[j];
                for (int j = 0; j < entry.OutClusterNum; ++j) entry.OutClusterIdBindZBCoordArray[j].ClusterId = e->OutClusterList[j];
            }
        }
        // The record must be on the join list before the task sends, because the answer handler
        // finds it there by network address.
        AddZigbeeInfoTempAtHead(fresh);
        rec = fresh;
    }
    if (rec->AutoBindZBCoordFlag == 1 || rec->EpointDescNumReadingResult == 1) {
        PublishRetryAnswer(ClientFd, MacAddr, 1);
        return;
    }
    // The lambda holds its own reference, so the record stays alive for the whole run even if it
    // is taken off the list.
    if (!runtime_StartThread("Device_DeviceRetryJoinStepAutoBindCoord", 0,
                             [rec] { Device_ZDOActiveEPRspHandleThreadAutoBindCoord(rec.get()); }))
        MYPRINTF("retry task not started\n");
}

void Device_ClusterBindZbSoc(Zigbee_InfoList *NewZigbeeDev) {
    if (NewZigbeeDev == nullptr || !NewZigbeeDev->ZigbeeDev) return;
    const epInfo_t &e = *NewZigbeeDev->ZigbeeDev;
    for (uint16_t cluster : e.InClusterList) {
        if (!mscomm_CheckClusterIdIfSupported(1, cluster)) continue;
        SendBindToCoord(e.MacAddr, e.nwkAddr, e.endpoint, cluster);
        // The fixed gaps space the requests out and stand in for waiting on answers. Three
        // supported input clusters and two output clusters take 3 x 60 + 2 x 150 = 480 ms. No flag
        // or result is touched.
        if (!runtime_WaitFor(std::chrono::milliseconds(60))) return;
    }
    for (uint16_t cluster : e.OutClusterList) {
        if (!mscomm_CheckClusterIdIfSupported(0, cluster)) continue;
        SendBindToCoord(e.MacAddr, e.nwkAddr, e.endpoint, cluster);
        if (!runtime_WaitFor(std::chrono::milliseconds(150))) return;
    }
}
