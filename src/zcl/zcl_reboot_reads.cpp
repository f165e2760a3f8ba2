/*
 * Sends ZCL attribute reads to devices so that the attribute cache fills after a join or a gateway
 * start. Two static tables say which attributes belong to which cluster: the join table is skipped
 * for a cluster whose key attribute is cached, the start table is read regardless. The walks first
 * copy what they need of an endpoint into a view, so no list guard is held while they sleep. The
 * two start passes share gReadDeviceStatusRetrys with the read-response handler: a pass names a
 * target, sends, and repeats until the handler sets done or the attempts run out.
 */
#include "zcl/zcl_reboot_reads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_ports.h"

std::atomic<int> g_IfRebootGetDeviceAttrValueStatus{1};
ReadDeviceStatusRetry_t gReadDeviceStatusRetrys{};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr std::chrono::milliseconds kJoinSpacing{80};
// The spacing of the two start-up passes over every endpoint: mandated waits, so scaled like the start's others.
constexpr std::chrono::milliseconds kStartSpacing{100};
constexpr std::chrono::milliseconds kSecondSpacing{60};
// A cluster that gets no answer costs the first pass four waits, three after sends and one after
// the round that gives up: 400 ms before scaling. The second pass takes three waits, 180 ms.
constexpr int kStartAttempts = 3;
constexpr int kSecondAttempts = 2;
constexpr uint16_t kClusterBasic = 0x0000, kClusterIdentify = 0x0003, kClusterOta = 0x0019,
                   kClusterLevel = 0x0008, kClusterThermostat = 0x0201;
constexpr uint8_t kLeaving = 2;
constexpr char kOutputModeModel[] = "TX40B27-QX.60";

// The start table leaves key at 0 because only ApplyRule looks at it.
struct ReadRule {
    uint16_t cluster;
    uint16_t key;  // not read again while cached
    std::vector<uint16_t> attrs;
};
// Cluster 0x0300 shows what the key does: once 0x400A is cached, none of its sixteen attributes is
// requested through this table again. Until the key is cached, each call asks for the full list.
const std::vector<ReadRule> &JoinRules() {
    static const std::vector<ReadRule> rules = {
        {0x0000, 0x0004, {0x0004, 0x0005, 0x000A}},
        {0x0003, 0x0000, {0x0000}},
        {0x0006, 0x0000, {0x0000, 0x0001, 0x8001, 0x8002, 0x8003}},
        {0x0008, 0x0000, {0x0000, 0x0002, 0x0003, 0x8100, 0x8101, 0x8102, 0x8105}},
        {0x0019, 0x0002, {0x0002, 0x0008, 0xFE00}},
        {0x0101, 0x0000, {0x0000}},
        {0x0102, 0x0009, {0x0009, 0x0008, 0x0000}},
        {0x0201, 0x001B, {0x001B, 0x001C, 0x0000, 0x0011, 0x0012, 0x1000}},
        {0x0202, 0x0000, {0x0000, 0x0003}},
        {0x0300, 0x400A, {0x0000, 0x0001, 0x0007, 0x0008, 0x400A, 0x400B, 0x400C, 0x4002, 0x4003, 0x4004, 0x4005,
                          0x4006, 0x8001, 0x8002, 0x8003, 0x8004}},
        {0x0400, 0x0000, {0x0000}},
        {0x0402, 0x0000, {0x0000}},
        {0x0405, 0x0000, {0x0000}},
        {0x040D, 0x0000, {0x0000}},
        {0x042A, 0x0000, {0x0000}},
        {0x042B, 0x0000, {0x0000, 0x0001}},
    };
    return rules;
}
// What each attempt of the start-up pass reads, per input cluster of the endpoint.
const std::vector<ReadRule> &StartLists() {
    static const std::vector<ReadRule> lists = {
        {0x0008, 0, {0x0000, 0x0002, 0x0003, 0x8100, 0x8101, 0x8102, 0x8105}},
        {0x0102, 0, {0x0000}},
        {0x0201, 0, {0x001C}},
        {0x0300, 0, {0x400A}},
        {0x0400, 0, {0x0000}},
        {0x040D, 0, {0x0000}},
        {0x042A, 0, {0x0000}},
        {0x042B, 0, {0x0000, 0x0001}},
    };
    return lists;
}
const ReadRule *RuleOf(const std::vector<ReadRule> &rules, uint16_t cluster) {
    for (const ReadRule &r : rules)
        if (r.cluster == cluster) return &r;
    return nullptr;
}
// The join read does not use this filter, so Basic and Identify, which have join rules, are still
// read there.
bool Skipped(uint16_t c) {  // never read by the passes
    return c == 0x0000 || c == 0x0003 || c == 0x0004 || c == 0x0005 || c == 0xFC10;
}
bool StartAccepted(uint16_t c) {
    return c == 0x0008 || c == 0x0102 || c == 0x0201 || c == 0x0202 || c == 0x0300 || c == 0x042B;
}

// What the reads need of an endpoint, copied under the guard so nothing is held across the waits.
struct EndpointView {
    uint8_t mac[8] = {};
    uint8_t nwk[2] = {};
    uint8_t ep = 0;
    std::vector<uint16_t> in, out;
    char model[64] = {};
};
// Returns false and leaves the view at its defaults for a null node or one without a record. The
// forced terminator lets the model go to strcmp even when the stored field fills all 64 bytes.
bool ViewOf(const Zigbee_InfoList *node, EndpointView *v) {
    ZigbeeListWalk walk;
    if (node == nullptr || !node->ZigbeeDev) return false;
    const epInfo_t &e = *node->ZigbeeDev;
    std::memcpy(v->mac, e.MacAddr, 8);
    std::memcpy(v->nwk, e.nwkAddr, 2);
    v->ep = e.endpoint;
    v->in = e.InClusterList;
    v->out = e.OutClusterList;
    std::memcpy(v->model, e.ModelIdentifier, sizeof v->model);
    v->model[sizeof v->model - 1] = '\0';
    return true;
}
// Collects the handles under the guard and releases it on return, so a pass can wait between
// endpoints. Endpoints that join the list afterwards are not part of that pass.
std::vector<ZigbeeNode> AllEndpoints() {
    std::vector<ZigbeeNode> out;
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) out.push_back(n);
    return out;
}
// An endpoint without a join record counts as staying.
bool Leaving(const uint8_t nwk[2]) {
    ZigbeeJoinRecord r = GetZigbeeInfoTemp(nwk);
    if (!r) return false;
    ZigbeeListWalk walk;
    return r->JoinStaus == kLeaving;
}

// Cluster and attribute ids go out low byte first: cluster 0x0102 becomes 02 01 and attribute
// 0x8100 becomes 00 81. The count passed is the number of ids, not of bytes, and travels in one
// byte, so a list must stay within 255 attributes.
void SendRead(EndpointView &v, uint16_t cluster, const std::vector<uint16_t> &attrs) {
    if (attrs.empty()) return;
    unsigned char c[2] = {static_cast<unsigned char>(cluster & 0xFF), static_cast<unsigned char>(cluster >> 8)};
    std::vector<unsigned char> ids;
    for (uint16_t a : attrs) {
        ids.push_back(static_cast<unsigned char>(a & 0xFF));
        ids.push_back(static_cast<unsigned char>(a >> 8));
    }
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, v.nwk, v.ep, 2, c, ids.data(),
                                                        static_cast<unsigned char>(attrs.size()), nullptr);
}
// The cluster's rule: read its list unless its key attribute is cached. True when something was read.
bool ApplyRule(Zigbee_InfoList *node, EndpointView &v, uint16_t cluster) {
    const ReadRule *r = RuleOf(JoinRules(), cluster);
    if (r == nullptr || Device_EPDeviceCIdAttriIdValue(node, cluster, r->key)) return false;
    SendRead(v, cluster, r->attrs);
    return true;
}
// Identify also brings the Basic rule.
bool ApplyRuleWithBasic(Zigbee_InfoList *node, EndpointView &v, uint16_t cluster) {
    bool read = ApplyRule(node, v, cluster);
    // ApplyRule stands left of the || so that the Basic read is still tried when Identify has
    // already sent something.
    if (cluster == kClusterIdentify) read = ApplyRule(node, v, kClusterBasic) || read;
    return read;
}

void ResetRecord() {
    gReadDeviceStatusRetrys.retrys = 0;
    gReadDeviceStatusRetrys.done = 0;
}
// Must run before the send: the response handler compares MAC, endpoint and cluster with this
// record, and an answer arriving before it was filled would not end the retries.
void RecordTarget(const EndpointView &v, uint16_t cluster) {
    std::memcpy(gReadDeviceStatusRetrys.mac, v.mac, 8);
    gReadDeviceStatusRetrys.ep = v.ep;
    gReadDeviceStatusRetrys.cluster = cluster;
}
}  // namespace

// Applies the join rules to the input clusters, then to the output clusters, of which only 0x0019
// is read. Leaving is checked before each wait and again after a send, so the walk stops within
// about one cluster of the device starting to leave.
int Device_GetCIdAttrIdValue(Zigbee_InfoList *node) {
    EndpointView v;
    if (!ViewOf(node, &v)) return -1;
    for (uint16_t c : v.in) {
        if (Leaving(v.nwk)) return -2;
        if (!runtime_WaitFor(kJoinSpacing)) return -2;
        if (ApplyRuleWithBasic(node, v, c) && Leaving(v.nwk)) return -2;
    }
    for (uint16_t c : v.out) {
        if (Leaving(v.nwk)) return -2;
        if (!runtime_WaitFor(kJoinSpacing)) return -2;
        if (c == kClusterOta && ApplyRule(node, v, c) && Leaving(v.nwk)) return -2;
    }
    return 0;
}

// The join read's own result is dropped: 0 says only that node was not null, even when the read
// stopped early with -2.
int Device_GWRebootGetDeviceNecessaryAttributes(Zigbee_InfoList *node) {
    if (node == nullptr) return -1;
    Device_GetCIdAttrIdValue(node);
    return 0;
}

int Device_GetClusterIdAttrIdValue(Zigbee_InfoList *node, uint16_t cluster) {
    EndpointView v;
    if (!ViewOf(node, &v)) return -1;
    if (Leaving(v.nwk)) return -2;
    bool read;
    if (cluster == kClusterThermostat) {
        // The cached system mode picks the one setpoint worth reading.
        auto mode = Device_EPDeviceCIdAttriIdValue(node, kClusterThermostat, 0x001C);
        // With no cached mode m is -1, attr becomes 0 and nothing is sent, yet the call still
        // returns 0. A cached mode of 3 reads 0x0011 alone.
        const int m = mode ? mode->AttriButeData : -1;
        const uint16_t attr = m == 3 ? 0x0011 : m == 4 ? 0x0012 : m == 1 ? 0x1000 : 0;
        read = attr != 0;
        if (read) SendRead(v, cluster, {attr});
    } else {
        read = ApplyRuleWithBasic(node, v, cluster);
    }
    if (read && Leaving(v.nwk)) return -2;
    return 0;
}

// Gives each input cluster its own retry loop. A filtered cluster sends nothing but still costs
// one wait, because the pause follows all branches. The run mode is looked at once per endpoint,
// so a change takes effect only when the current endpoint is finished.
void Device_GWRebootGetDeviceNecessaryAttributesMain() {
    ResetRecord();
    std::memset(gReadDeviceStatusRetrys.mac, 0, 8);
    for (const ZigbeeNode &node : AllEndpoints()) {
        if (g_GwRunMode.load() != 0) return;
        EndpointView v;
        if (!ViewOf(node.get(), &v)) continue;
        for (uint16_t c : v.in) {
            ResetRecord();
            while (!gReadDeviceStatusRetrys.done) {
                if (Skipped(c)) {
                    gReadDeviceStatusRetrys.done = 1;
                } else if (gReadDeviceStatusRetrys.retrys < kStartAttempts) {
                    if (!StartAccepted(c)) {
                        gReadDeviceStatusRetrys.done = 1;
                    } else {
                        RecordTarget(v, c);
                        // Each attempt reads the lists of all the endpoint's clusters, while only
                        // an answer for c ends the loop. An endpoint with 0x0008 and 0x0300 gets
                        // both lists in the round for 0x0008 and both again in the round for
                        // 0x0300.
                        for (uint16_t other : v.in)
                            if (const ReadRule *l = RuleOf(StartLists(), other)) SendRead(v, other, l->attrs);
                        ++gReadDeviceStatusRetrys.retrys;
                    }
                } else {
                    gReadDeviceStatusRetrys.done = 1;
                }
                if (!runtime_Pause(kStartSpacing)) return;
            }
        }
    }
}

// Here filtered clusters are passed over without a wait, and the reads follow the join rules. An
// attempt counts whether or not it sent anything, so the loop also ends when the key is already
// cached.
void Device_GWRebootSecondPass() {
    for (const ZigbeeNode &node : AllEndpoints()) {
        if (g_GwRunMode.load() != 0) return;
        EndpointView v;
        if (!ViewOf(node.get(), &v)) continue;
        for (uint16_t c : v.in) {
            if (Skipped(c)) continue;
            ResetRecord();
            while (!gReadDeviceStatusRetrys.done) {
                if (gReadDeviceStatusRetrys.retrys < kSecondAttempts) {
                    RecordTarget(v, c);
                    Device_GetClusterIdAttrIdValue(node.get(), c);
                    ++gReadDeviceStatusRetrys.retrys;
                } else {
                    gReadDeviceStatusRetrys.done = 1;
                }
                if (!runtime_Pause(kSecondSpacing)) return;
            }
        }
    }
}

void Device_GWRebootGetDeviceNecessaryAttributesThread() {
    if (!runtime_StartThread("GWRebootGetDeviceAttr", 0, Device_GWRebootSecondPass))
        MYPRINTF("second attribute-read pass could not start\n");
}

void Device_GWRebootGetDeviceNecessaryAttributesLevelcontrolOutputMode() {
    for (const ZigbeeNode &node : AllEndpoints()) {
        if (g_GwRunMode.load() != 0) return;
        EndpointView v;
        if (!ViewOf(node.get(), &v) || v.ep != 1) continue;
        if (std::find(v.in.begin(), v.in.end(), kClusterLevel) == v.in.end()) continue;
        if (std::strcmp(v.model, kOutputModeModel) != 0) continue;
        char macText[17];
        devList_MacText(v.mac, macText);
        // The thing model is told before the read goes out, so it already knows when the answer
        // comes in.
        ZCL_UP(noteOutputModeRead, macText);
        SendRead(v, kClusterLevel, {0x0000, 0x8100, 0x8101, 0x8102, 0x8105});
    }
}

// For ,"abc" the opening quote is at offset 1 and the closing one at 5, so data gets abc and the
// result is 5. The offset is the same when the text was cut to fit, so it does not reveal
// truncation. A null data or zero capacity just locates the closing quote.
int Device_GetDataStrByLineBuffer(char *data, size_t capacity, const char *str) {
    if (str == nullptr || str[0] == '\0') return -1;
    const char *open = std::strchr(str + 1, '"');
    const char *close = open ? std::strchr(open + 1, '"') : nullptr;
    if (close == nullptr) {
        Myprintf("Cannot find the 0x22\n");
        return -1;
    }
    if (data != nullptr && capacity > 0) {
        const size_t n = std::min(static_cast<size_t>(close - open - 1), capacity - 1);
        std::memcpy(data, open + 1, n);
        data[n] = '\0';
    }
    return static_cast<int>(close - str);
}
