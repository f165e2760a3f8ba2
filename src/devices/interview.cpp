/*
 * Interviews a newly joined device: descriptors, binding table, attribute reads, coordinator
 * binds, then storing and announcing its endpoints. One task at a time holds the interview slot
 * and runs the steps in a fixed order, while descriptor answers come in through a separate handler
 * that builds the nodes, hangs them on the join record and advances EpointDescReadingSN, which the
 * task polls. That record is the shared state and is read and changed inside list walks and edits;
 * JoinStaus 2 on it means the device left and makes the steps clean up and stop. A client command
 * can also start the binding-table read by itself.
 */
#include "devices/interview.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/legacy_senders.h"
#include "devices/auto_bind.h"
#include "devices/device_announce.h"
#include "devices/device_events.h"
#include "devices/devices_ports.h"
#include "devices/online_state.h"
#include "devices/permit_join.h"
#include "devices/registry_messages.h"
#include "platform/clock.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_ias.h"
#include "zcl/zcl_reboot_reads.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr char kDescTopic[] = "Device/ZDOActiveEPRspHandleThreadGetEPSimpleDescHandleRsp";
constexpr char kDescResultTopic[] = "Device/DeviceGetActiveEPSimpleDesc_Respon";
// Kept apart from -1: callers try a -1 once more, but on this value they end the interview,
// because the device left or the daemon is stopping.
constexpr int kAborted = -2;
constexpr int kPassesPerResend = 200;
constexpr int kClustersPerDirection = 16;

// The descriptor answer being handled (both 0 when none is): a duplicate of it arriving on another thread while
// the handler pauses is ignored.
std::mutex sGuardLock;
uint8_t SimpleDescRspNwkAddr[2] = {};
uint8_t SimpleDescRspEP = 0;

using std::chrono::milliseconds;

void Publish(const char *topic, const char *text) { bus_PublishText(0, text, topic, 1); }

// The answer is a snapshot: the status may change as soon as the walk ends, so callers ask again
// after each pause or exchange.
uint8_t JoinStatus(const ZigbeeInfoTemp *rec) {
    ZigbeeListWalk walk;
    return rec->JoinStaus;
}

// The record is still the device's join record (a leave or a finished interview removes it).
bool RecordPresent(const ZigbeeJoinRecord &rec) {
    // The MAC is copied first and looked up once the walk has ended. Comparing pointers means that
    // a new record made for the same MAC counts as absent.
    uint8_t mac[8];
    {
        ZigbeeListWalk walk;
        std::memcpy(mac, rec->MacAddr, 8);
    }
    return GetZigbeeInfoTempByMac(mac) == rec;
}

// Resets the marks and takes the record out of the join list.
void RemoveRecord(const ZigbeeJoinRecord &rec) {
    uint8_t mac[8];
    {
        ZigbeeListEdit edit;
        Device_ClearZigbeeInfoMark(rec.get());
        std::memcpy(mac, rec->MacAddr, 8);
    }
    DelZigbeeInfoTempByMac(mac);
}

// Every node the record still points at leaves the device list, then the record goes.
void RemoveNodesAndRecord(const ZigbeeJoinRecord &rec) {
    // The nodes are collected and detached from the record under the edit and deleted afterwards.
    // The vector holds shared pointers, so resetting the record's own pointer does not free a node
    // that the second loop still reads.
    std::vector<ZigbeeNode> nodes;
    {
        ZigbeeListEdit edit;
        const int n = std::min<int>(rec->EpointDescNum, kJoinEpointSlots);
        for (int i = 0; i < n; ++i) {
            if (rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc)
                nodes.push_back(rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc);
            rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc.reset();
        }
    }
    for (const ZigbeeNode &node : nodes) {
        uint8_t mac[8], ep;
        {
            ZigbeeListWalk walk;
            std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
            ep = node->ZigbeeDev->endpoint;
        }
        // Only our own node: a stored endpoint of the same MAC and endpoint stays.
        if (GetZigbeeDevByMacEpoint(mac, ep) == node) dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
    }
    RemoveRecord(rec);
}

void ReadOne(const Zigbee_InfoList &node, uint16_t cluster, uint16_t attr) {
    // The endpoint is copied under the walk so that the send works on its own data with the list
    // released. Both ids go out low byte first: cluster 0x0300 becomes 00 03 and attribute 0x400A
    // becomes 0A 40.
    auto rec = std::make_unique<epInfo_t>();
    {
        ZigbeeListWalk walk;
        *rec = *node.ZigbeeDev;
    }
    unsigned char c[2] = {static_cast<unsigned char>(cluster & 0xFF), static_cast<unsigned char>(cluster >> 8)};
    unsigned char a[2] = {static_cast<unsigned char>(attr & 0xFF), static_cast<unsigned char>(attr >> 8)};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, rec->nwkAddr, rec->endpoint, 2, c, a, 1, rec.get());
}

// Parsed simple-descriptor data; false when the counts run past the data.
struct Descriptor {
    uint8_t deviceId[2];
    uint8_t profile[2];
    std::vector<uint16_t> in, out;
};
// Expects device id, profile, a count n with n input clusters, then a count m with m output
// clusters, two bytes per id. With n = 2 and m = 1 the second count is at d[9], the output cluster
// at d[10], and 12 bytes are needed. Bytes beyond that are accepted and ignored.
bool ParseDescriptor(const unsigned char *d, unsigned len, Descriptor &out) {
    if (len < 6) return false;
    const unsigned n = d[4];
    // This must come before the next line, which reads the second count just behind the input
    // clusters.
    if (5u + 2u * n + 1u > len) return false;
    const unsigned m = d[5 + 2 * n];
    if (6u + 2u * n + 2u * m > len) return false;
    out.deviceId[0] = d[0];
    out.deviceId[1] = d[1];
    out.profile[0] = d[2];
    out.profile[1] = d[3];
    for (unsigned i = 0; i < n; ++i) out.in.push_back(bytes_Le16(d + 5 + 2 * i));
    for (unsigned i = 0; i < m; ++i) out.out.push_back(bytes_Le16(d + 6 + 2 * n + 2 * i));
    return true;
}

// A stored endpoint answered with the same address and descriptor: the device is back unchanged.
void StoredUnchanged(const uint8_t mac[8], const ZigbeeJoinRecord &rec) {
    // Messages are sent after the edit has ended, so the nodes to announce are gathered here
    // first. Those with OldEq 1 are endpoints already stored.
    std::vector<ZigbeeNode> announce;
    {
        ZigbeeListEdit edit;
        for (ZigbeeNode n = edit.head(); n; n = n->next) {
            if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) != 0) continue;
            n->Isonline = 1;
            if (n->OldEq == 1) announce.push_back(n);
            else n->OldEq = 0;
        }
        // The reading number is not advanced on this path, so the descriptor watch goes on
        // resending until its limit; status 3 then makes it report result 2 instead of 1.
        rec->JoinStaus = 3;
    }
    for (const ZigbeeNode &n : announce) Device_SendNewDevMessage(0, n.get());
}

void TakeOverNames(const ZigbeeNode &old, epInfo_t &r) {
    ZigbeeListWalk walk;
    std::memcpy(r.MacName, old->ZigbeeDev->MacName, sizeof r.MacName);
    std::memcpy(r.deviceName, old->ZigbeeDev->deviceName, sizeof r.deviceName);
    // Both texts are cut at their last byte, so they stay terminated even if the old ones filled
    // their arrays.
    r.MacName[sizeof r.MacName - 1] = r.deviceName[sizeof r.deviceName - 1] = '\0';
}

// Takes the endpoint out of this gateway's device list and its stored table as well as out of the
// two other-gateway ones, so that the new descriptor does not stand beside an old entry.
void RemoveOld(const uint8_t mac[8], uint8_t ep) {
    dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
    dbdevice_DBZBDeviceListDeleteByMACEP(mac, ep);
    ElseRemoveZigbeeDevByMacEpoint(mac, ep);
    ElsedevListRemoveDeviceByIeeeEpoint(mac, ep);
}

// Clears the guard pair on every way out of the descriptor handler.
struct GuardPairRelease {
    ~GuardPairRelease() {
        std::lock_guard<std::mutex> lock(sGuardLock);
        SimpleDescRspNwkAddr[0] = SimpleDescRspNwkAddr[1] = 0;
        SimpleDescRspEP = 0;
    }
};

// The interview slot, released when the task ends however it ends.
struct Slot {
    ~Slot() { Device_ZDOActiveEPRspHandleThreadFlag = 0; }
};

// Continue runs the next step. EndStep stops the interview and still publishes the end message
// 109; Quiet stops it without that message.
enum class Step { Continue, EndStep, Quiet };

// The address is held low byte first and printed high byte first: {0x34, 0x12} reads "1234".
void PublishEnd(const std::string &mac, const uint8_t nwk[2]) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"DeviceAddr\":\"%s\",\"Data_ID\":109,\"Data\":{\"NwkAddr\":\"%02x%02x\",\"DeviceEndJoinStep\":"
                  "\"End\"}}",
                  mac.c_str(), nwk[1], nwk[0]);
    Publish("Device/DeviceJoinEnd_Respon", text);
}

void PublishDescResult(const std::string &mac, int result, const uint8_t nwk[2]) {
    // Indexed by result, so callers must pass 0, 1 or 2.
    static const char *const kRemark[] = {"success", "get simpledesc fail",
                                          "get simpledesc fail ZigbeeInfo->JoinStaus==3"};
    char text[240];
    std::snprintf(text, sizeof text,
                  "{\"DeviceAddr\":\"%s\",\"Data_ID\":106,\"Data\":{\"Result\":%d,\"NwkAddr\":\"%02x%02x\","
                  "\"Remark\":\"%s\"}}",
                  mac.c_str(), result, nwk[1], nwk[0], kRemark[result]);
    Publish(kDescResultTopic, text);
}

// The list-guard check of the per-endpoint steps: Quiet when the record vanished, EndStep after a leave.
Step Check(const ZigbeeJoinRecord &rec) {
    // Presence is checked before the status: a record that has been replaced or taken out of the
    // list no longer speaks for the device, whatever status it still holds.
    if (!RecordPresent(rec)) return Step::Quiet;
    if (JoinStatus(rec.get()) == 2) {
        RemoveRecord(rec);
        return Step::EndStep;
    }
    return Step::Continue;
}

bool LeftOrStopped(const ZigbeeJoinRecord &rec) { return runtime_StopRequested() || JoinStatus(rec.get()) == 2; }

// The descriptor phase: true when every endpoint answered, false on failure or leave (the record is removed).
bool WatchDescriptors(const ZigbeeJoinRecord &rec, const uint8_t nwk[2]) {
    // awaited is the step this loop waits for, and the record's EpointDescReadingSN is the step
    // the answer handler has reached. Equal values mean no answer since the last pass.
    int awaited = 1, resends = 0;
    // Resend checks every 200 watch passes of 10 ms, kept on the clock so that scaled runs keep the ratio; the
    // schedule is not reset by progress.
    const auto every = std::max<std::chrono::steady_clock::duration>(
        milliseconds(2), platform_ScaledWait(milliseconds(10 * kPassesPerResend)));
    // The floor of 2 ms keeps a strongly scaled-down run from spinning.
    const milliseconds pass = std::max(milliseconds(2), platform_ScaledWait(milliseconds(10)));
    auto nextCheck = std::chrono::steady_clock::now() + every;
    for (;;) {
        uint8_t status, sn, count, ep = 0;
        {
            ZigbeeListWalk walk;
            status = rec->JoinStaus;
            sn = rec->EpointDescReadingSN;
            count = rec->EpointDescNum;
            if (awaited >= 1 && awaited <= kJoinEpointSlots) ep = rec->EpointDescArray[awaited - 1].Epoint;
        }
        // With two endpoints the reading number goes 1, 2, 3, and 3 > 2 ends the watch. A record
        // with no endpoints ends it on the first pass.
        if (awaited > count) return true;
        if (status == 2) {
            RemoveRecord(rec);
            return false;
        }
        if (sn == awaited) {
            if (std::chrono::steady_clock::now() >= nextCheck) {
                // Advanced from the planned time and not from now, so a late pass does not shift
                // the later checks.
                nextCheck += every;
                // Tested before the resend is counted. With a limit of 3, four requests go out
                // without progress and the next check gives up.
                if (resends > DEVICE_JOIN_TRY_COUNT) {
                    // The MAC text is empty because the interview does not read the MAC until the
                    // descriptors are complete.
                    PublishDescResult("", status == 3 ? 2 : 1, nwk);
                    {
                        ZigbeeListEdit edit;
                        rec->EpointDescNumReadingResult = 2;
                    }
                    RemoveRecord(rec);
                    return false;
                }
                unsigned char addr[2] = {nwk[0], nwk[1]};
                Device_ZDOSimpleDescRequest(0, 0, addr, ep);
                ++resends;
                char text[300];
                std::snprintf(text, sizeof text,
                              "{\"Device_ZDOActiveEPRspHandleThread\":{\"NwkAddr\":\"%02x%02x\",\"Epoint\":%d,"
                              "\"EpointDescReadingSNTemp\":%d,\"ZigbeeInfo->EpointDescReadingSN\":%d,\"Remark\":"
                              "\"while get ep simpledesc\"}}",
                              nwk[1], nwk[0], ep, awaited, sn);
                bus_Debug(text);
            }
        } else {
            // An answer came in: follow the record's number and give the next endpoint a full set
            // of resends.
            awaited = sn;
            resends = 0;
        }
        // A stop ends the watch with the record left in place; the caller turns this false into a
        // quiet end.
        if (!runtime_WaitFor(pass)) return false;
    }
}

// The entry of the per-endpoint step i (the first whose endpoint is g_epointArray[i]; else the one before).
int EntryForStep(const ZigbeeInfoTemp *rec, int i, int previous) {
    const int n = std::min<int>(rec->EpointDescNum, kJoinEpointSlots);
    // A step outside the order table gets -1, which fits no endpoint number, so the previous entry
    // is used again.
    const int want = (i >= 0 && i < kEpointOrderSlots) ? g_epointArray[i] : -1;
    for (int k = 0; k < n; ++k)
        if (rec->EpointDescArray[k].Epoint == want) return k;
    return previous;
}

void AnnounceAdded(const ZigbeeNode &node) {
    devices_Events().announce(devices_Event{devices_Event::Kind::EndpointAdded, node.get(), {}, nullptr, 0});
}

// One interview's state, handed from step to step.
struct Interviewee {
    // Holding the shared pointer keeps the record readable after it has left the join list, which
    // the checks between steps rely on.
    ZigbeeJoinRecord rec;
    uint8_t nwk[2];
    unsigned char addr[2];
    uint8_t mac[8] = {};
    // Refers to the task's own text, so the end message carries the MAC from InsertEndpoints on
    // and an empty text if the interview ends before that.
    std::string &macOut;
    std::vector<ZigbeeNode> nodes;  // the endpoints' nodes, in the record's order
    // Stays 0 when the table read was skipped. StoreEndpoints marks the default bindings as
    // incomplete just for -1.
    int bindResult = 0;
};

Step EndUnlessStopped() { return runtime_StopRequested() ? Step::Quiet : Step::EndStep; }

// An aborted exchange: the nodes and the record go, unless the daemon is stopping.
Step Aborted(const Interviewee &iv) {
    if (runtime_StopRequested()) return Step::Quiet;
    RemoveNodesAndRecord(iv.rec);
    return Step::EndStep;
}

Step PauseThenCheckLeave(const Interviewee &iv) {
    // The pause comes before the check so that a leave arriving meanwhile is noticed. By now the
    // nodes are in the device list, hence they are removed together with the record.
    if (!runtime_Pause(milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()))) return Step::Quiet;
    if (JoinStatus(iv.rec.get()) == 2) {
        RemoveNodesAndRecord(iv.rec);
        return Step::EndStep;
    }
    return Step::Continue;
}

// Asks the first endpoint's simple descriptor and watches until every endpoint has answered.
Step ReadDescriptors(Interviewee &iv) {
    uint8_t firstEp = 0, count = 0;
    {
        ZigbeeListEdit edit;
        // Set before the request goes out; set later, it could overwrite the step of an answer
        // that had already advanced it.
        iv.rec->EpointDescReadingSN = 1;
        count = iv.rec->EpointDescNum;
        firstEp = iv.rec->EpointDescArray[0].Epoint;
    }
    if (count > 0) Device_ZDOSimpleDescRequest(0, 0, iv.addr, firstEp);
    const int internal = DEVICE_JOIN_INTERNAL_TIME.load();
    // Gives the first answer time before the watch starts: with an interval of 500 ms this waits
    // 500 ms when GwType_GWOVARO is 1 and 1000 ms otherwise.
    if (!runtime_Pause(milliseconds(GwType_GWOVARO == 1 ? internal : 2 * internal))) return Step::Quiet;
    return WatchDescriptors(iv.rec, iv.nwk) ? Step::Continue : EndUnlessStopped();
}

// All descriptors read: the result is published and the endpoints' nodes join the device list.
Step InsertEndpoints(Interviewee &iv) {
    // Taken once, so the endpoints of one device share the same join time.
    const int32_t now = static_cast<int32_t>(platform_Time());
    {
        ZigbeeListEdit edit;
        // 3 marks the descriptors as complete; the watch writes 2 when it gives up.
        iv.rec->EpointDescNumReadingResult = 3;
        std::memcpy(iv.mac, iv.rec->MacAddr, 8);
        g_epointIndex = 0;
        g_epointMaxNum = iv.rec->EpointDescNum;
        // The order starts out as the record's own. EndpointSteps looks entries up by these
        // endpoint numbers, not by position.
        for (int i = 0; i < iv.rec->EpointDescNum && i < kEpointOrderSlots; ++i)
            g_epointArray[i] = iv.rec->EpointDescArray[i].Epoint;
    }
    iv.macOut = bus_MacText(iv.mac);
    PublishDescResult(iv.macOut, 0, iv.nwk);

    if (!RecordPresent(iv.rec)) {
        // The device is gone from the join list, so the text handed back to the task is emptied
        // again.
        iv.macOut.clear();
        return Step::Quiet;
    }
    {
        ZigbeeListEdit edit;
        for (int i = 0; i < iv.rec->EpointDescNum && i < kJoinEpointSlots; ++i) {
            const ZigbeeNode &n = iv.rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc;
            // An endpoint without a node is left out here; later steps that use the record's
            // pointers test for null again.
            if (!n) continue;
            n->ZigbeeDev->JoinTime = now;
            // 0 means not yet stored. StoreEndpoints sets it to 1 when it takes the endpoint for
            // the file.
            n->OldEq = 0;
            iv.nodes.push_back(n);
        }
    }
    for (const ZigbeeNode &n : iv.nodes) AddZigbeeDevAtHead(n);
    if (JoinStatus(iv.rec.get()) == 2) {
        RemoveRecord(iv.rec);
        return Step::EndStep;
    }
    return Step::Continue;
}

// The device's own binding table, read once per record (a second try after a failed first).
Step ReadBindTable(Interviewee &iv) {
    bool readTable = false;
    {
        ZigbeeListEdit edit;
        if (iv.rec->GetBindState != 3) {
            // State 3 means a read is running. Testing and setting it in one edit lets a client's
            // retry command find it and answer 2 instead of starting another read.
            iv.rec->GetBindState = 3;
            readTable = true;
        }
    }
    if (readTable) {
        iv.bindResult = Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(iv.rec.get());
        if (iv.bindResult == -1) {
            {
                ZigbeeListEdit edit;
                // The failed try may have left state 2, and the read loop ends at once in a state
                // other than 3, so this must be restored before the second try.
                iv.rec->GetBindState = 3;
            }
            iv.bindResult = Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(iv.rec.get());
        }
        // A second -1 is no abort: the interview continues and the endpoints are stored with
        // IsGetAllDefaultBind 0.
        if (iv.bindResult == kAborted) return Aborted(iv);
    }
    return PauseThenCheckLeave(iv);
}

// Per endpoint, in the interview order: special device ids, attribute reads, and in single-endpoint mode the bind.
Step EndpointSteps(Interviewee &iv) {
    // Both sides are bounded: the endpoint count by the size of the order table here, and the
    // record's entries in EntryForStep.
    const int steps = std::min(g_epointMaxNum.load(), kEpointOrderSlots);
    int entry = 0;
    for (int i = 0; i < steps; ++i) {
        ZigbeeNode node;
        {
            ZigbeeListEdit edit;
            g_epointIndex = i;
            entry = EntryForStep(iv.rec.get(), i, entry);
            node = iv.rec->EpointDescArray[entry].ZigbeeInfoList_EPDeviceSimpleDesc;
        }
        if (Step s = Check(iv.rec); s != Step::Continue) return s;
        if (!node) continue;
        if (Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(node.get()) == kAborted) return Aborted(iv);
        Device_ZDOActiveEPRspHandleThreadGetCIdAttrIdValue(node.get());
        if (Step s = PauseThenCheckLeave(iv); s != Step::Continue) return s;
        // Mode 1 binds and reports endpoint by endpoint. Mode 0 leaves the bind to BindCoordinator
        // and the message to StoreEndpoints, so an endpoint is not reported twice by these two
        // steps.
        if (DeviceJoiningMode == 1) {
            int r = Device_ZDOActiveEPRspHandleThreadAutoBindCoordToSingleEndpoint(iv.rec.get(), entry);
            // -1 and 1 earn one more try. After that an abort is the sole result that still
            // matters, and a second failure does not stop the interview.
            if (r == -1 || r == 1)
                r = Device_ZDOActiveEPRspHandleThreadAutoBindCoordToSingleEndpoint(iv.rec.get(), entry);
            if (r == kAborted) {
                Device_ClearZigbeeInfoMarkAndDel(iv.rec.get(), iv.addr);
                return Step::EndStep;
            }
            Device_SendNewDevMessage(1, node.get());
        }
    }
    return Step::Continue;
}

// Ovaro: routers are mapped and announced before the coordinator binds.
Step AnnounceRouters(Interviewee &iv) {
    if (GwType_GWOVARO != 1) return Step::Continue;
    for (const ZigbeeNode &node : iv.nodes) {
        if (Check(iv.rec) != Step::Continue) return Step::EndStep;
        if (node->ZigbeeDev->ZigbeeType != 1) continue;
        // StoreEndpoints raises the same event again once the endpoint is written, so a listener
        // can see a router twice in one interview.
        AnnounceAdded(node);
        Device_UpdateDeviceOnlineStatus(iv.addr, 1);
        Device_SendNewDevMessage(1, node.get());
    }
    return Step::Continue;
}

Step BindCoordinator(Interviewee &iv) {
    if (DeviceJoiningMode != 0) return Step::Continue;
    int r = Device_ZDOActiveEPRspHandleThreadAutoBindCoord(iv.rec.get());
    // Same rule as the single-endpoint bind: one repeat for -1 or 1, then the interview goes on
    // unless the exchange was aborted.
    if (r == -1 || r == 1) r = Device_ZDOActiveEPRspHandleThreadAutoBindCoord(iv.rec.get());
    return r == kAborted ? Aborted(iv) : Step::Continue;
}

// Storing: a leave seen under the guard keeps the endpoint out of the file.
Step StoreEndpoints(Interviewee &iv) {
    for (int i = 0; i < kJoinEpointSlots; ++i) {
        ZigbeeNode node;
        bool store = false, left = false;
        // Allocated before the edit and filled inside it, so the file write below uses a
        // consistent copy without holding the list.
        auto copy = std::make_unique<epInfo_t>();
        {
            ZigbeeListEdit edit;
            if (i >= iv.rec->EpointDescNum) break;
            node = iv.rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc;
            // The leave test and the taking of the node share one edit; a leave cannot slip in
            // between them.
            left = iv.rec->JoinStaus == 2;
            if (!left && node) {
                // The record gives up its pointer, so a later removal through the record no longer
                // reaches this node. The local shared pointer keeps it alive for the calls below.
                iv.rec->EpointDescArray[i].ZigbeeInfoList_EPDeviceSimpleDesc.reset();
                node->ZigbeeDev->IsGetAllDefaultBind = iv.bindResult == -1 ? 0 : 1;
                // OldEq 1 means the endpoint was already taken for storing, and it is skipped.
                if (node->OldEq == 0) {
                    node->OldEq = 1;  // taken here, so the storing task cannot store it too
                    store = true;
                    *copy = *node->ZigbeeDev;
                }
            }
        }
        if (!RecordPresent(iv.rec)) return Step::EndStep;
        if (left) {
            RemoveRecord(iv.rec);
            return Step::EndStep;
        }
        if (!store) continue;
        // The file comes first, then the event, the online status and the other-gateway table, so
        // listeners hear of an endpoint after its store call.
        dbdevice_DBZBDeviceListAdd(copy.get());
        AnnounceAdded(node);
        Device_UpdateDeviceOnlineStatus(iv.addr, 1);
        registry_AddToOtherGatewayTable(copy.get());
        if (DeviceJoiningMode == 0) Device_SendNewDevMessage(1, node.get());
    }
    return Step::Continue;
}

// The interview's end, then the join record's.
void Finish(const Interviewee &iv) {
    // Announced while the join record is still listed; the record is deleted right after.
    devices_Events().announce(devices_Event{devices_Event::Kind::Interviewed, nullptr, {}, nullptr, 0});
    DelZigbeeInfoTempByMac(iv.mac);
    if (GwType_GWZigbee != 1) DEVICES_UP(QuvixDevice_UserIpcCustomGatewayTimeGet);
}

// Runs the interview after the slot is taken; true when the end step publishes 109.
bool Interview(const uint8_t nwk[2], std::string &macOut) {
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    // Without a record nothing is interviewed, yet true makes the task publish the end message,
    // with an empty MAC.
    if (!rec) return true;
    Interviewee iv{rec, {nwk[0], nwk[1]}, {nwk[0], nwk[1]}, {}, macOut, {}, 0};
    // The order carries data forward: InsertEndpoints fills the MAC, the node list and the
    // endpoint order; ReadBindTable sets the result that StoreEndpoints writes. StoreEndpoints is
    // last because it detaches the nodes from the record.
    for (Step (*step)(Interviewee &) : {ReadDescriptors, InsertEndpoints, ReadBindTable, EndpointSteps,
                                        AnnounceRouters, BindCoordinator, StoreEndpoints}) {
        Step s = step(iv);
        // An early end skips Finish, so the step that returns EndStep has to remove the record
        // itself if it is still listed.
        if (s != Step::Continue) return s == Step::EndStep;
    }
    Finish(iv);
    return true;
}
}  // namespace

// Body of the interview task. Parameter points to the two address bytes, low byte first; they are
// copied before the first pause and the pointer is not used again.
void Device_ZDOActiveEPRspHandleThread(void *Parameter) {
    if (Parameter == nullptr) return;
    uint8_t nwk[2];
    std::memcpy(nwk, Parameter, 2);
    if (!runtime_Pause(milliseconds(1000L * DEVICE_JOIN_WAIT_TIME.load()))) return;
    for (;;) {
        // Reset on each pass, because a failed exchange writes the current flag value into
        // expected and the next try would then compare against that.
        int expected = 0;
        if (Device_ZDOActiveEPRspHandleThreadFlag.compare_exchange_strong(expected, 1)) break;
        // In run mode 4 a busy slot ends the task at once; otherwise it asks again every second.
        if (g_GwRunMode == 4) return;
        if (!runtime_Pause(milliseconds(1000))) return;
    }
    // Must come after the exchange has succeeded: its destructor clears the flag, and would free a
    // slot held by another task.
    Slot slot;
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (rec) {
        bool left;
        {
            ZigbeeListEdit edit;
            // The device left while this task was waiting for its turn. The record is deleted and
            // no end message follows.
            left = rec->JoinStaus == 2;
            if (left) rec->JoinStaus = 0;
        }
        if (left) {
            DelZigbeeInfoTempByNwkAddr(nwk);
            return;
        }
    }
    std::string mac;
    if (Interview(nwk, mac) && !runtime_StopRequested()) PublishEnd(mac, nwk);
}

namespace {
// Marks the answer as being handled; false when the same answer is already being handled on another thread.
bool ClaimAnswer(const uint8_t nwk[2], uint8_t ep) {
    // Comparison and claim happen under one lock, so of two threads with the same answer just one
    // gets true. The pair holds a single answer: a claim for another endpoint overwrites it.
    std::lock_guard<std::mutex> lock(sGuardLock);
    if (std::memcmp(SimpleDescRspNwkAddr, nwk, 2) == 0 && SimpleDescRspEP == ep) return false;
    std::memcpy(SimpleDescRspNwkAddr, nwk, 2);
    SimpleDescRspEP = ep;
    return true;
}

// The join record's facts the new endpoint takes; false when the endpoint is not awaited or already handled.
bool AwaitedEndpoint(const ZigbeeJoinRecord &rec, uint8_t ep, uint8_t mac[8], uint8_t &zigbeeType) {
    ZigbeeListWalk walk;
    int index = Device_ZigbeeInfoTempGetEpointInfoN(rec.get(), ep);
    // Refuses an endpoint missing from the record and one whose handling was completed, which
    // stops late duplicates that arrive after the claim was released.
    if (index < 0 || rec->EpointDescArray[index].ZigbeeInfoList_EPDeviceSimpleDescIsHandled) return false;
    std::memcpy(mac, rec->MacAddr, 8);
    zigbeeType = rec->ZigbeeType;
    return true;
}

// A stored endpoint of the same device: false when it is unchanged (kept as it is); otherwise its names pass to
// the new one and it goes.
bool ReplaceStored(const uint8_t mac[8], const uint8_t nwk[2], uint8_t ep, uint16_t crc, const ZigbeeJoinRecord &rec,
                   epInfo_t &r) {
    ZigbeeNode old = GetZigbeeDevByMacEpoint(mac, ep);
    if (!old) return true;
    bool unchanged;
    {
        ZigbeeListWalk walk;
        // Both must match. The same descriptor under a new network address still replaces the
        // stored endpoint.
        unchanged = std::memcmp(old->ZigbeeDev->nwkAddr, nwk, 2) == 0 && old->ZigbeeDev->Crc == crc;
    }
    if (unchanged) {
        StoredUnchanged(mac, rec);
        return false;
    }
    // The names are read before the old entry goes, so a user's naming survives the replacement.
    TakeOverNames(old, r);
    RemoveOld(mac, ep);
    return true;
}

// Leaves MacName and deviceName alone, since ReplaceStored may have put the old names there
// already.
void FillEndpoint(epInfo_t &r, const uint8_t mac[8], const uint8_t nwk[2], uint8_t ep, const Descriptor &desc,
                  uint16_t crc, uint8_t zigbeeType) {
    std::memcpy(r.MacAddr, mac, 8);
    std::memcpy(r.nwkAddr, nwk, 2);
    r.endpoint = ep;
    std::memcpy(r.deviceID, desc.deviceId, 2);
    std::memcpy(r.ProfileId, desc.profile, 2);
    r.InClusterList = desc.in;
    r.OutClusterList = desc.out;
    // The cast loses nothing: the parser takes each cluster count from a single byte.
    r.NumInCluster = static_cast<uint8_t>(desc.in.size());
    r.NumOutCluster = static_cast<uint8_t>(desc.out.size());
    r.Crc = crc;
    r.JoinTime = static_cast<int32_t>(platform_Time());
    r.ZigbeeType = zigbeeType;
    main_GetHwAddr(r.GwHW);
    std::snprintf(r.GwId, sizeof r.GwId, "%.16s", g_GWId.get().c_str());
    r.DriveCode = 0;
}

// Hangs the node on its record entry with the entry's cluster lists, and moves the reading on. False when the
// record was restarted or removed meanwhile; else next is the next endpoint's step (0: none) and nextEp its number.
bool AttachToRecord(const ZigbeeJoinRecord &rec, uint8_t ep, const Descriptor &desc, const ZigbeeNode &node,
                    uint8_t &next, uint8_t &nextEp, uint8_t &readingSN) {
    ZigbeeListEdit edit;
    // Looked up again because the list was released after AwaitedEndpoint, and the record may have
    // changed since.
    int index = Device_ZigbeeInfoTempGetEpointInfoN(rec.get(), ep);
    if (index < 0 || rec->EpointDescArray[index].ZigbeeInfoList_EPDeviceSimpleDescIsHandled) return false;
    EpointDesc_t &e = rec->EpointDescArray[index];
    // The record takes at most 16 clusters per direction for binding, while the node keeps the
    // full lists: of 20 input clusters the record gets the first 16.
    e.InClusterNum = static_cast<uint8_t>(std::min<size_t>(desc.in.size(), kClustersPerDirection));
    e.OutClusterNum = static_cast<uint8_t>(std::min<size_t>(desc.out.size(), kClustersPerDirection));
    for (int i = 0; i < e.InClusterNum; ++i) e.InClusterIdBindZBCoordArray[i] = {desc.in[i], 0, 0};
    for (int i = 0; i < e.OutClusterNum; ++i) e.OutClusterIdBindZBCoordArray[i] = {desc.out[i], 0, 0};
    e.ZigbeeInfoList_EPDeviceSimpleDesc = node;
    // With three endpoints, the first answer moves 1 to 2 and picks entry 1 for the next request;
    // the third moves it to 4 and next becomes 0. The node was attached in the same edit, so the
    // watch does not see the step advance without it.
    next = readingSN = ++rec->EpointDescReadingSN;
    if (next <= rec->EpointDescNum && next <= kJoinEpointSlots) nextEp = rec->EpointDescArray[next - 1].Epoint;
    else next = 0;
    return true;
}
}  // namespace

// Handles one descriptor answer: claim it, parse it, compare it with the stored endpoint, attach a
// new node to the join record and ask for the next endpoint. The list is released between these
// stages, so the record is checked again before it is changed.
void Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(unsigned char *rpcBuff, unsigned short cmdLen) {
    // 13 is the 11 bytes ahead of the data plus the two closing bytes, that is, a frame with no
    // data.
    if (rpcBuff == nullptr || cmdLen < 13) return;
    const uint8_t nwk[2] = {rpcBuff[2], rpcBuff[3]};
    const uint8_t ep = rpcBuff[4];
    char text[300];
    std::snprintf(text, sizeof text,
                  "{\"Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle\":{\"NwkAddr\":\"%02x%02x\",\"Epoint\":%d"
                  " ,\"remark\":\"SimpleDescRsp1\"}}",
                  nwk[1], nwk[0], ep);
    Publish(kDescTopic, text);
    if (!ClaimAnswer(nwk, ep)) return;
    // Created after the claim has succeeded, so a refused duplicate does not clear the pair that
    // another thread still holds.
    GuardPairRelease release;

    const unsigned dataLen = rpcBuff[9] | rpcBuff[10] << 8;
    Descriptor desc;
    // A data length of 12 needs a frame of at least 25 bytes. The parser then checks the cluster
    // counts against the data length alone.
    if (11u + dataLen + 2u > cmdLen || !ParseDescriptor(rpcBuff + 11, dataLen, desc)) {
        MYPRINTF("descriptor of 0x%02x%02x ep %d with counts past its %u bytes refused\n", nwk[1], nwk[0], ep,
                 dataLen);
        return;
    }
    // The frame's last two bytes, low byte first. They serve as a fingerprint to compare with the
    // stored endpoint and are not verified here.
    const uint16_t crc = static_cast<uint16_t>(rpcBuff[cmdLen - 2] | rpcBuff[cmdLen - 1] << 8);

    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    uint8_t mac[8], zigbeeType;
    if (!rec || !AwaitedEndpoint(rec, ep, mac, zigbeeType)) return;
    auto node = std::make_shared<Zigbee_InfoList>();
    node->ZigbeeDev = std::make_unique<epInfo_t>();
    if (!ReplaceStored(mac, nwk, ep, crc, rec, *node->ZigbeeDev)) return;
    FillEndpoint(*node->ZigbeeDev, mac, nwk, ep, desc, crc, zigbeeType);
    node->Isonline = 1;
    node->OldEq = 0;
    node->Time = 0;

    uint8_t next = 0, nextEp = 0, readingSN = 0;
    if (!AttachToRecord(rec, ep, desc, node, next, nextEp, readingSN)) return;
    // The claim is still held during this pause, so a repeat of the same answer is dropped. When
    // the pause is cut short by a stop, no further request goes out.
    if (next != 0 && runtime_Pause(milliseconds(200))) {
        unsigned char addr[2] = {nwk[0], nwk[1]};
        Device_ZDOSimpleDescRequest(0, 0, addr, nextEp);
    }
    std::snprintf(text, sizeof text,
                  "{\"Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle\":{\"ZbInfo->GettingEpNum\":%d,"
                  "\"GettingEpoint\":%d ,\"remark\":\"ZbInfo->GettingEpNum++\"}}",
                  readingSN, nextEp);
    Publish(kDescTopic, text);
    ZigbeeListEdit edit;
    // The index is looked up afresh after the pause, as the record may have been refilled. From
    // here on the handled mark, not the claim, turns repeats away.
    int index = Device_ZigbeeInfoTempGetEpointInfoN(rec.get(), ep);
    if (index >= 0) rec->EpointDescArray[index].ZigbeeInfoList_EPDeviceSimpleDescIsHandled = 1;
}

// Requests the device's binding table and polls the record while the answers, handled elsewhere,
// move its counters and state. Returns 0 when the read ended well, -1 when it failed and kAborted
// on a leave or stop. The caller must have set GetBindState to 3 and keep the record alive for the
// whole call.
int Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(ZigbeeInfoTemp *ZigbeeInfo) {
    if (ZigbeeInfo == nullptr) return -1;
    uint8_t nwk[2], index, last;
    std::string mac;
    {
        ZigbeeListWalk walk;
        std::memcpy(nwk, ZigbeeInfo->NwkAddr, 2);
        index = ZigbeeInfo->BindIndex;
        last = ZigbeeInfo->GetBindNum;
        mac = bus_MacText(ZigbeeInfo->MacAddr);
    }
    DEVICES_UP(Bind_MsSendGetLocalBindList, 0, 0, nwk, index, nullptr);
    const milliseconds step(DEVICE_JOIN_INTERNAL_TIME.load());
    if (!runtime_Pause(step) || JoinStatus(ZigbeeInfo) == 2) return kAborted;
    int resends = 0;
    for (;;) {
        uint8_t state, got, sum;
        {
            ZigbeeListWalk walk;
            state = ZigbeeInfo->GetBindState;
            got = ZigbeeInfo->GetBindNum;
            sum = ZigbeeInfo->BindSum;
            index = ZigbeeInfo->BindIndex;
        }
        // The read ends when the state leaves 3 or the entries got reach the total; a total of 0
        // ends it on the first pass.
        if (state != 3 || got >= sum) break;
        if (got == last) {
            // Counted like the descriptor resends: a limit of 3 allows four repeats without
            // progress, and the next idle pass sets state 2.
            if (resends > DEVICE_JOIN_TRY_COUNT) {
                ZigbeeListEdit edit;
                ZigbeeInfo->GetBindState = 2;
                break;
            }
            DEVICES_UP(Bind_MsSendGetLocalBindList, 0, 0, nwk, index, nullptr);
            ++resends;
        } else {
            // Entries arrived since the last pass, so nothing is sent now; a new request follows
            // if the next pass finds no further progress.
            resends = 0;
            last = got;
        }
        if (!runtime_Pause(step) || JoinStatus(ZigbeeInfo) == 2) return kAborted;
    }
    uint8_t state;
    {
        ZigbeeListEdit edit;
        state = ZigbeeInfo->GetBindState;
        // 4 marks the table as read, so that a later retry command does not take the read for a
        // running one.
        if (state == 3 || state == 1) ZigbeeInfo->GetBindState = 4;
    }
    char text[120];
    if (state == 3 || state == 1) {
        std::snprintf(text, sizeof text, "{\"DeviceAddr\":\"%s\",\"Data_ID\":107,\"Data\":{\"Result\":0}}",
                      mac.c_str());
        Publish("Device/DeviceGetDefaultBind_Respon", text);
        return 0;
    }
    if (state == 2) {
        std::snprintf(text, sizeof text, "{\"DeviceAddr\":\"%s\",\"Data_ID\":107,\"Data\":{\"Result\":1}}",
                      mac.c_str());
        Publish("Device/DeviceGetDefaultBind_Respon", text);
    }
    // State 2 has published result 1 above; another unexpected state returns the failure without a
    // message.
    return -1;
}

// Extra exchanges for particular device ids, run before the general attribute reads. Returns 0
// when done or when the id needs nothing, and kAborted when the join record is missing, the device
// left or a stop came.
int Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr || !ZbDev->ZigbeeDev) return kAborted;
    uint8_t mac[8], nwk[2], ep;
    int deviceId;
    {
        ZigbeeListWalk walk;
        std::memcpy(mac, ZbDev->ZigbeeDev->MacAddr, 8);
        std::memcpy(nwk, ZbDev->ZigbeeDev->nwkAddr, 2);
        ep = ZbDev->ZigbeeDev->endpoint;
        deviceId = bytes_Le16(ZbDev->ZigbeeDev->deviceID);
    }
    ZigbeeJoinRecord rec = GetZigbeeInfoTempByMac(mac);
    if (!rec || LeftOrStopped(rec)) return kAborted;
    const milliseconds delay(DEVICE_JOIN_DELAY_TIME.load());
    // Each frame is checked against a leave before and after it.
    auto frameStep = [&](auto send) {
        if (LeftOrStopped(rec)) return false;
        send();
        return runtime_Pause(delay) && !LeftOrStopped(rec);
    };
    if (deviceId == 0x0102) {
        // The same read is sent twice, with the delay after each; the first answer is not looked
        // at in between.
        for (int i = 0; i < 2; ++i)
            if (!frameStep([&] { ReadOne(*ZbDev, 0x0300, 0x400A); })) return kAborted;
    } else if (deviceId == 0x0402) {
        if (!frameStep([&] { ReadOne(*ZbDev, 0x0500, 0x0001); })) return kAborted;
        // The second of three frames in a fixed order: attribute read, gateway address, enrolment.
        // A leave seen around one of them holds back the rest.
        if (!frameStep([&] { Device_MsBindIASToZbGw_SPSend(0, 0, nwk, ep, ZbGwMacAddr); })) return kAborted;
        if (!frameStep([&] { Device_MsSendEnrollIAS_SPSend(0, 0, nwk, ep, 2, 0, 0); })) return kAborted;
    } else if (deviceId == 0x0202) {
        ZigbeeListEdit edit;
        // Packs two state bytes into one value without sending a frame: HSB_H 0x12 gives 0x02,
        // HSB_S 0x18 shifted left gives 0x30, and DeviceType becomes 0x32.
        ZbDev->ZigbeeDev->DeviceType = (ZbDev->State.HSB_H & 0x0F) + ((ZbDev->State.HSB_S << 1) & 0xF0);
    }
    return 0;
}

int Device_ZDOActiveEPRspHandleThreadGetCIdAttrIdValue(Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr) return -1;
    Device_GetCIdAttrIdValue(ZbDev);
    return 0;
}

// Starts the binding-table read for a known device and answers at once: 0 started, 1 already read
// completely, 2 a read is running, 3 device unknown or thread not started. The outcome of the read
// itself comes later as message 107.
void Device_DeviceRetryJoinStepGetDeviceDefaultBindTable(char *MacAddr, int ClientFd) {
    auto answer = [&](int result) {
        JsonPtr root(cJSON_CreateObject());
        // At most 16 characters are taken, so the text needs no terminator within that length; a
        // null pointer yields an empty address.
        std::string mac = MacAddr ? std::string(MacAddr, strnlen(MacAddr, 16)) : std::string();
        cJSON_AddStringToObject(root.get(), "DeviceAddr", mac.c_str());
        cJSON_AddNumberToObject(root.get(), "Data_ID", 104);
        cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
        cJSON_AddNumberToObject(data, "Result", result);
        bus_PublishText(ClientFd, bus_PrintJson(root.get(), false), "Device/ReGetDefaultBind_Respon", 0);
    };
    ZigbeeNode dev = Device_GetZigbeeDevByMacChar(MacAddr);
    if (!dev) {
        answer(3);
        return;
    }
    uint8_t nwk[2], mac[8], allRead;
    {
        ZigbeeListWalk walk;
        std::memcpy(nwk, dev->ZigbeeDev->nwkAddr, 2);
        std::memcpy(mac, dev->ZigbeeDev->MacAddr, 8);
        allRead = dev->ZigbeeDev->IsGetAllDefaultBind;
    }
    ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk);
    if (!rec) {
        // A device past its interview has no join record, but the read keeps its counters and
        // state in one, so a record is made for it.
        rec = std::make_shared<ZigbeeInfoTemp>();
        std::memcpy(rec->NwkAddr, nwk, 2);
        std::memcpy(rec->MacAddr, mac, 8);
        AddZigbeeInfoTempAtHead(rec);
    }
    uint8_t state;
    {
        ZigbeeListWalk walk;
        state = rec->GetBindState;
    }
    // Tested before the stored mark, so a running read is reported as such even for a device whose
    // table was read before.
    if (state == 3) {
        answer(2);
        return;
    }
    if (allRead == 1) {
        answer(1);
        return;
    }
    {
        ZigbeeListEdit edit;
        // Set before the thread starts, because the read loop would otherwise leave on its first
        // pass.
        rec->GetBindState = 3;
    }
    // The lambda captures the shared pointer, which keeps the record alive even if a leave takes
    // it out of the list during the read.
    if (!runtime_StartThread("Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable", 0,
                             [rec] { Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(rec.get()); })) {
        answer(3);
        return;
    }
    answer(0);
}
