/*
 * Builds and keeps the JSON mapping table that ties ZigBee endpoints to the functions they offer,
 * one node per function. An endpoint's clusters are first reduced to flags; then either its
 * product table or the built-in rules choose the function kinds, and one shared function turns
 * each kind into a node. Given the head of the device list, the module rebuilds the whole table
 * and announces an event; given another endpoint, it appends that one and sends its attributes
 * uplink. The table, the product tables and the index used during a rebuild share
 * operate_sid_list_mutex, which callers hold around builds and look-ups.
 */
#include "thing/model/mapping_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/small_file.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/sid_mapping.h"
#include "store/standbind_table.h"
#include "thing/model/attr_descriptors.h"
#include "thing/model/config_table.h"
#include "thing/model/status_mapping.h"
#include "thing/model/thing_ids.h"
#include "thing/model/model_events.h"
#include "thing/model/table_rules.h"
#include "thing/link/uds_link.h"
#include "thing/link/uplink.h"

// Null until the first build or add, then an object with the single array "objects". It owns the
// nodes, so a pointer obtained from a look-up ends with the next rebuild.
cJSON *g_MappingTableZbInfoAndSidInfoJsonList = nullptr;

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr const char *kDeviceFile = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";
constexpr const char *kChangeRecord = "/home/qdu/qzkDat/DeviceListdatChangetime.json";
constexpr const char kTopicAttributeAdd[] = "/user/gw_id/custom/function/attribute/add";
constexpr const char *kSocketWithUsb = "KTL43BE-F-QX.65";
constexpr const char *kSocketSingle = "KTL49B-F-QX.65";
constexpr const char *kPanel = "KTKNBRG-F-QX.65";
constexpr uint8_t kPassthroughEp = 200;
constexpr uint8_t kGreenPowerEp = 242;
constexpr int kTargetSidsMax = 64;
// Channel number for models whose function stands for the device as a whole and not for one
// endpoint.
constexpr uint16_t kWholeDevice = 0xFFFF;

// While a rebuild fills the table: the nodes it has added, by device MAC text, in table order. Guarded by
// operate_sid_list_mutex, as the table.
std::unordered_map<std::string, std::vector<cJSON *>> *sRebuilt = nullptr;

// The MAC text of a node's "zb_info", cut to 16 characters as the look-ups compare it.
std::string MacKey(const char *mac) { return std::string(mac, strnlen(mac, 16)); }

bool Is(const char *model, const char *name) { return std::strcmp(model, name) == 0; }
bool IsSocketModel(const char *model) { return Is(model, kSocketWithUsb) || Is(model, kSocketSingle); }

// Endpoints that describe no function: the passthrough and green-power endpoints, and the sockets' second one.
bool Skipped(const epInfo_t &e) {
    if (e.endpoint == kPassthroughEp || e.endpoint == kGreenPowerEp) return true;
    return IsSocketModel(e.ModelIdentifier) && e.endpoint != 1;
}

// The peer platform's product id of a model, else the model itself.
const char *OModel(const char *model) {
    // The comparison is exact, so each model written with "/" is listed a second time with "-".
    // The result is a literal or the argument itself, and lives no longer than the argument in the
    // second case.
    static const std::pair<const char *, const char *> kIds[] = {
        {"KNK98F-QX.55", "7QMB"},     {"KVV34/K-QX.60", "7QMD"},    {"KVV34-K-QX.60", "7QMD"},
        {"KVTXW34-QX.60", "8140"},    {"KTF4454-QX.60", "7QMF"},    {"TQV27/K-QX.30", "7QMH"},
        {"TQV27-K-QX.30", "7QMH"},    {"KTW3643-QX.60", "7RTW"},    {"KTY4W4N/V-QX.65", "7RTW"},
        {"KTY4W4N-V-QX.65", "7RTW"},  {"KTY5W5N/V-QX.65", "7RTW"},  {"KTY5W5N-V-QX.65", "7RTW"},
        {"KTY6W6N/V-QX.65", "7RTW"},  {"KTY6W6N-V-QX.65", "7RTW"},  {"KTY7W7N/V-QX.65", "7RTW"},
        {"KTY7W7N-V-QX.65", "7RTW"},  {"KVJ34/K-QX.60", "7QMC"},    {"KVJ34-K-QX.60", "7QMC"},
        {"KVHF34/K-QX.60", "8141"},   {"KVHF34-K-QX.60", "8141"},
    };
    for (auto [m, id] : kIds)
        if (Is(model, m)) return id;
    return model;
}

// Lower-case and zero-padded: 0x0201 gives "0201". The mask keeps the text at four digits, within
// the buffer.
std::string Hex4(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04x", v & 0xFFFF);
    return t;
}

// A member named by a literal: its name is not copied (a table of a thousand devices holds some 30,000 members).
template <size_t N>
void AddText(cJSON *object, const char (&key)[N], const char *value) {
    // cJSON stores the key's pointer and does not free it, so the key must outlive the object. The
    // array parameter refuses a plain char pointer, but a local const array would still compile
    // and leave a dangling name. The value is copied.
    cJSON_AddItemToObjectCS(object, key, cJSON_CreateString(value));
}

// What the endpoint's clusters say.
struct Clusters {
    // All flags but client come from input clusters, those the endpoint serves; client comes from
    // the output clusters, through which it controls others.
    bool groups = false, onOff = false, level = false, door = false, covering = false, thermostat = false,
         fan = false, colour = false, illuminance = false, temperature = false, humidity = false, co2 = false,
         pm25 = false, voc = false, ias = false, client = false;
    int colourCaps = 0;
};

Clusters Scan(const Zigbee_InfoList &z) {
    const epInfo_t &e = *z.ZigbeeDev;
    Clusters c;
    for (uint16_t id : e.InClusterList) {
        switch (id) {
        case 0x0004: c.groups = true; break;
        case 0x0006: c.onOff = true; break;
        case 0x0008: c.level = true; break;
        case 0x0101: c.door = true; break;
        case 0x0102: c.covering = true; break;
        case 0x0201: c.thermostat = true; break;
        case 0x0202: c.fan = true; break;
        case 0x0300: c.colour = true; break;
        case 0x0400: c.illuminance = true; break;
        case 0x0402: c.temperature = true; break;
        case 0x0405: c.humidity = true; break;
        case 0x040D: c.co2 = true; break;
        case 0x042A: c.pm25 = true; break;
        case 0x042B: c.voc = true; break;
        case 0x0500: c.ias = true; break;
        default: break;
        }
    }
    if (c.colour) {
        // The cached attribute 0x400A (ColorCapabilities) comes first; a value below 1 falls back
        // to the figure in the endpoint record. Without input cluster 0x0300 the capabilities stay
        // 0.
        c.colourCaps = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0300, 0x400A, &z);
        if (c.colourCaps < 1) c.colourCaps = e.ColorCapabilites;
    }
    for (uint16_t id : e.OutClusterList)
        if (id == 0x0006 || id == 0x0008 || id == 0x0101 || id == 0x0102 || id == 0x0201 || id == 0x0202 ||
            id == 0x0300 || id == 0x0500)
            c.client = true;
    return c;
}

// Takes the IAS zone type and returns a function kind, or 0 to tell the caller to add nothing. A
// contact switch, 0x0015, gives 0x0507.
uint16_t ZoneKind(int32_t zoneType) {
    switch (zoneType) {
    case 0x000D: return 0x0503;
    case 0x0015: return 0x0507;
    case 0x0028: return 0x0505;
    case 0x002A: return 0x0506;
    case 0x002B: return 0x0504;
    case 0x002C: case 0x0115: return 0x0502;
    default: return 0;  // a zone type the gateway does not know describes no function
    }
}

uint16_t CoveringKind(int32_t type) {
    // The constants have their top bit set, so the signed value is compared as unsigned. Unlike
    // ZoneKind, an unknown type still gets a kind, 0x0303: an endpoint with the covering cluster
    // is not left without a function here.
    switch (static_cast<uint32_t>(type)) {
    case 0xA0000004u: return 0x0303;
    case 0xA0000000u: return 0x0304;
    case 0xA0000005u: case 0xA00000D0u: return 0x0301;
    default: return 0x0303;
    }
}

// The 0-10 V output mode and the series text cached on endpoint 1 of the device.
void OutputMode(const epInfo_t &e, int *mode, std::string *series) {
    *mode = -1;
    series->clear();
    // Mode and series are read from endpoint 1 whichever endpoint is being classified. If the list
    // does not hold that endpoint, mode stays -1 and the series empty, which lights() treats as a
    // device without an output mode.
    ZigbeeNode first = GetZigbeeDevByNwkaddrEpoint(e.nwkAddr, 1);
    if (!first) return;
    *mode = QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0008, 0x8100, first.get());
    char text[256];
    if (QuvixDevice_ZbInfoListGetAttributeCharByCidAttributeId(first.get(), 0x0008, 0x8101, text) == 1) *series = text;
}

// Carries one endpoint's identity and target array, so that a rule only has to name a kind. The
// sid is a private copy that changes from node to node; the device entry, the array and the
// clusters are borrowed and must outlive the object.
class Classifier {
public:
    Classifier(Zigbee_InfoList *z, cJSON *objects, const Clusters &c, A_Sid_Info sid)
        : mZ(z), mObjects(objects), mC(c), mSid(sid) {}
    void add(uint16_t kind) {
        // Must precede the call: the sid and oid texts, the spk and the attributes are all derived
        // from this structure.
        mSid.ModelOfThings = kind;
        // The last argument becomes "can_group". Nodes of the unknown kind are marked groupable
        // even without the groups cluster; other kinds need it.
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNodeAddJsonObj(
            mObjects, &mSid, mZ, kind == kKindUnknown || mC.groups ? 1 : 0);
    }
    // Tests the richest cluster set first: colour, level and on/off, then level and on/off, then
    // on/off alone. With an output mode only matching endpoints count: modes 1 and 3 give 0x0203
    // on endpoint 4 and 0x0202 on endpoint 1, mode 2 gives 0x0204 on endpoint 5. Other colour
    // endpoints of such a device add nothing.
    void lights(const epInfo_t &e, std::string *series) {
        int mode;
        OutputMode(e, &mode, series);
        if (mC.colour && mC.level && mC.onOff) {
            if (mode == -1 && mC.colourCaps > 0) {
                // The two tests are independent. Bits 0 to 3 are the colour modes and bit 4 is
                // colour temperature, so 0x1F adds both kinds, 0x0204 first, while 0x10 adds only
                // 0x0203.
                if (mC.colourCaps & 0x0F) add(0x0204);
                if (mC.colourCaps & 0x10) add(0x0203);
            } else if ((mode == 1 || mode == 3) && e.endpoint == 4) {
                add(0x0203);
            } else if (mode == 2 && e.endpoint == 5) {
                add(0x0204);
            }
        } else if (mC.level && mC.onOff) {
            if (mode == -1 || mode == 0 || ((mode == 1 || mode == 3) && e.endpoint == 1)) add(0x0202);
        } else if (mC.onOff) {
            // Emptying the text keeps series() from adding nodes for an endpoint without level
            // control.
            series->clear();
            add(0x0201);
        } else {
            series->clear();
        }
    }
    // Adds one node for every two characters, numbered from 1 in Reserve: "010203" gives 1, 2 and
    // 3, and an odd last character is ignored. Reserve returns to 0 so that a later add() does not
    // inherit a number.
    void series(const std::string &text, uint8_t endpoint) {
        // The text comes from endpoint 1 for all endpoints of a device, so without this test each
        // dimmable endpoint would add the same series again.
        if (endpoint != 1) return;
        for (size_t i = 0; i + 2 <= text.size(); i += 2) {
            mSid.Reserve = static_cast<uint16_t>(i / 2 + 1);
            add(kKindSeries);
        }
        mSid.Reserve = 0;
    }

private:
    Zigbee_InfoList *mZ;
    cJSON *mObjects;
    const Clusters &mC;
    A_Sid_Info mSid;
};

// Adds one node per usable entry of the product's table, without consulting the cluster rules. An
// entry's "ep" may name another endpoint of the same device, so one call can add nodes for several
// endpoints.
int ClassifyByTable(Zigbee_InfoList *z, cJSON *objects, A_Sid_Info sid, const Clusters &c) {
    const epInfo_t &e = *z->ZigbeeDev;
    // An earlier endpoint of the device may have added nodes for this one through "ep"; going on
    // would duplicate them. During a rebuild this look-up sees the nodes added so far.
    if (ConfigTable_MappingZbInfoMacIsExist(z) == 0) {
        MYPRINTF("product-table endpoint %d already mapped\n", e.endpoint);
        return -1;
    }
    const int n = ConfigTable_get_spk_num(e.ModelIdentifier);
    for (int k = 0; k < n; ++k) {
        // Preset because ConfigTable_modelOfThings leaves it alone when the entry has no "ep".
        int ep = e.endpoint;
        const int kind = ConfigTable_modelOfThings(e.ModelIdentifier, k, &ep);
        if (kind <= 0) continue;  // an entry without a kind describes nothing
        sid.ModelOfThings = static_cast<uint16_t>(kind);
        // When the named endpoint is not in the device list, the node is made for the present
        // endpoint and takes its number as channel.
        ZigbeeNode other = GetZigbeeDevByMacEpoint(e.MacAddr, static_cast<uint8_t>(ep));
        Zigbee_InfoList *target = other ? other.get() : z;
        sid.Channel = target->ZigbeeDev->endpoint;
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNodeAddJsonObj(objects, &sid, target,
                                                                                            c.groups ? 1 : 0);
    }
    return 0;
}

// The sids a panel's standard binds control.
cJSON *TargetSids(const epInfo_t &e) {
    cJSON *sids = cJSON_CreateArray();
    // Held until the function returns, since both the binds and their member chains are walked.
    ListWalkHold hold(standBindList_Guard());
    for (StandBindNode b = standBindList_HeadRef(); b; b = b->next) {
        if (std::memcmp(b->MacAddr, e.MacAddr, 8) != 0) continue;
        // The limit counts the result array, so it covers all binds of the device together and not
        // each bind alone.
        for (StandBindMember m = b->Headmembers; m && cJSON_GetArraySize(sids) < kTargetSidsMax; m = m->next)
            if (m->Type == kBindQuvixFunction) cJSON_AddItemToArray(sids, cJSON_CreateString(m->BindQuvixFunctionSPKSid));
    }
    return sids;
}

// The endpoint is stored as text because the look-ups in this module accept only a string there
// and parse it; a number would not be found.
cJSON *ZbInfoObject(const Zigbee_InfoList &z, const char *mac) {
    cJSON *o = cJSON_CreateObject();
    AddText(o, "mac", mac);
    AddText(o, "ep", std::to_string(z.ZigbeeDev->endpoint).c_str());
    AddText(o, "s_c", "1");
    char ias[12];
    // Eight hex digits of the bit pattern, so a negative value prints as it is stored: 0xA0000004
    // gives "a0000004".
    std::snprintf(ias, sizeof ias, "%08x", static_cast<unsigned>(z.ZigbeeDev->DeviceType));
    AddText(o, "ias", ias);
    return o;
}

cJSON *OidInfo(const Zigbee_InfoList &z, const char *mac, const std::string &oid) {
    const epInfo_t &e = *z.ZigbeeDev;
    cJSON *o = cJSON_CreateObject();
    AddText(o, "oid", oid.c_str());
    AddText(o, "status", z.Isonline == 1 ? "online" : "offline");
    AddText(o, "device_name", e.MacName);
    AddText(o, "device_mac", mac);
    // The gateway type decides the shape. Type 1 gets flat members with fixed version texts; other
    // types get the real versions nested in "image_info", and a model name with "/" replaced by
    // "-".
    if (GwType_GWOVARO.load() == 1) {
        AddText(o, "device_model", e.ModelIdentifier);
        AddText(o, "imageId", std::to_string(e.ImgTypeId).c_str());
        AddText(o, "hw_version", "V1.0");
        AddText(o, "fw_version", "V1.0");
        AddText(o, "addresses", "");
        AddText(o, "driver_code", kDriverCode);
    } else {
        AddText(o, "device_model", thing_ReplaceAll(e.ModelIdentifier, "/", "-").c_str());
        cJSON *image = cJSON_CreateObject();
        AddText(image, "imageId", std::to_string(e.ImgTypeId).c_str());
        AddText(image, "hw_version", std::to_string(e.HwVersion).c_str());
        AddText(image, "fw_version", thing_VersionText(e.ImgVersion).c_str());
        cJSON_AddItemToArray(cJSON_AddArrayToObject(o, "image_info"), image);
    }
    AddText(o, "src", "zigbee");
    AddText(o, "from", "");
    return o;
}

// Replaces the table; pointers to old nodes are invalid from the first step on. The caller holds
// operate_sid_list_mutex.
int Rebuild() {
    bus_Debug("cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList)", DebugGate::Always, 0);
    cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
    // The new table is installed before it is filled, because the append function recognises the
    // global array by comparing it with mapping_Objects(), and indexes only nodes that go there.
    g_MappingTableZbInfoAndSidInfoJsonList = cJSON_CreateObject();
    cJSON *objects = cJSON_AddArrayToObject(g_MappingTableZbInfoAndSidInfoJsonList, "objects");
    {
        std::unordered_map<std::string, std::vector<cJSON *>> rebuilt;
        // The append function asks for known nodes of a MAC once per table-described endpoint. The
        // index answers that without scanning the growing array, whose cost would rise with the
        // square of the number of devices.
        sRebuilt = &rebuilt;
        // Resets the pointer on every way out of the block, the early return included. Being
        // declared after the map, it is destroyed first, so the pointer does not outlast what it
        // points to.
        struct Done {
            ~Done() { sRebuilt = nullptr; }
        } done;
        ZigbeeListWalk walk;
        ZigbeeNode n = walk.head();
        if (!n) return -1;  // emptied meanwhile
        for (; n; n = n->next) {
            if (!n->ZigbeeDev || Skipped(*n->ZigbeeDev)) continue;
            QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(n.get(), objects);
        }
    }
    MYPRINTF("mapping table rebuilt: %d functions\n", cJSON_GetArraySize(objects));
    // Prepared and announced after the block, when the walk has ended and look-ups read the
    // finished table instead of the index.
    ThingModelEvent rebuilt{ThingModelEvent::Kind::Rebuilt};
    // A missing or unreadable record also counts as a change. The new time is saved before the
    // announcement, so the next rebuild with the same device file does not report it again.
    if (main_CheckZbDeviceDatChange() != 0) {
        Myprintf("[(%s)QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList]上报sid表\n", kLogTag);
        main_SaveZbDviceDataChangeTime();
        rebuilt.devicesChanged = true;
    }
    thing_ModelEvents().announce(rebuilt);
    return 0;
}

// Appends one endpoint's nodes. MAC and endpoint are copied out during the first walk because the
// uplink message is sent after the walks have ended.
int AddOne(Zigbee_InfoList *p_info) {
    char mac[17];
    uint8_t endpoint;
    {
        ZigbeeListWalk walk;
        // An endpoint that describes no function is a success with nothing to add, not an error.
        if (Skipped(*p_info->ZigbeeDev)) return 0;
        devList_MacText(p_info->ZigbeeDev->MacAddr, mac);
        endpoint = p_info->ZigbeeDev->endpoint;
    }
    // With no table yet, one is created around this endpoint, and no attribute message is sent for
    // it.
    if (g_MappingTableZbInfoAndSidInfoJsonList == nullptr) {
        g_MappingTableZbInfoAndSidInfoJsonList = cJSON_CreateObject();
        cJSON *objects = cJSON_AddArrayToObject(g_MappingTableZbInfoAndSidInfoJsonList, "objects");
        ZigbeeListWalk walk;
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(p_info, objects);
        return 0;
    }
    cJSON *objects = cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects");
    if (!cJSON_IsArray(objects)) return -1;
    {
        ZigbeeListWalk walk;
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(p_info, objects);
    }
    QuvixDevice_FunctionAttributeAdd(mac, endpoint);
    return 0;
}

// -1 means that the file cannot be examined. It is recorded like a time, so a file that is still
// absent at the next check counts as unchanged.
long DeviceFileTime() {
    struct stat st {};
    if (stat(platform_Path(kDeviceFile).c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_mtime);
}
}  // namespace

int QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(Zigbee_InfoList *p_info) {
    bus_Debug("[QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList]", DebugGate::Always, 0);
    if (p_info == nullptr || !p_info->ZigbeeDev) return -1;
    bool isHead;
    {
        ZigbeeListWalk walk;
        // Identity with the head, not content, selects the rebuild, so a caller that wants
        // everything rebuilt passes the head itself.
        isHead = walk.head().get() == p_info;
    }
    return isHead ? Rebuild() : AddOne(p_info);
}

// Leaves out the head test, so an endpoint that happens to be first in the list is appended as
// well instead of causing a rebuild.
int QuvixDevice_MappingAddEndpoint(Zigbee_InfoList *p_info) {
    bus_Debug("[QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList]", DebugGate::Always, 0);
    if (p_info == nullptr || !p_info->ZigbeeDev) return -1;
    return AddOne(p_info);
}

// Classifies one endpoint by falling precedence: product table, fixed models, device ids, then
// single clusters. The first three return early; the cluster tests are mostly independent, so one
// endpoint can yield several nodes. Their order becomes the table order, on which first-match
// look-ups depend.
int QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(Zigbee_InfoList *ZbEpDevInfo,
                                                                             cJSON *objects_array) {
    if (ZbEpDevInfo == nullptr || !ZbEpDevInfo->ZigbeeDev) return -1;
    const epInfo_t &e = *ZbEpDevInfo->ZigbeeDev;
    A_Sid_Info sid{};
    thing_FormOid(e, &sid);
    const bool wholeDevice = IsSocketModel(e.ModelIdentifier) || Is(e.ModelIdentifier, kPanel);
    sid.Channel = wholeDevice ? kWholeDevice : e.endpoint;
    sid.Reserve = 0;
    const Clusters c = Scan(*ZbEpDevInfo);
    // A product table replaces all the rules below, including the unknown-kind node for client
    // clusters.
    if (ConfigTable_MatchProductType(e.ModelIdentifier) == 0) return ClassifyByTable(ZbEpDevInfo, objects_array, sid, c);

    Classifier rules(ZbEpDevInfo, objects_array, c, sid);
    // The two bytes are stored low byte first: 0x04, 0xD0 gives 0xD004.
    const uint16_t deviceId = static_cast<uint16_t>(e.deviceID[0] | e.deviceID[1] << 8);
    const auto &in = e.InClusterList;
    auto has = [&](uint16_t id) { return std::find(in.begin(), in.end(), id) != in.end(); };
    // Stands before the early returns, so sockets, panels and the special device ids get this node
    // too when they have client clusters.
    if (c.client) rules.add(kKindUnknown);
    if (IsSocketModel(e.ModelIdentifier)) {
        rules.add(0x0102);
        return 0;
    }
    if (Is(e.ModelIdentifier, kPanel)) {
        rules.add(0x0402);
        return 0;
    }
    // All four clusters are required; a device with this id that lacks one is classified by its
    // single clusters further down.
    if (deviceId == 0xD004 && has(0x0006) && has(0x0102) && has(0x0201) && has(0x0202)) {
        rules.add(0x1003);
        return 0;
    }
    // Must come before lights(), which would otherwise classify the on/off cluster as a light or
    // switch kind of its own.
    if (deviceId == 0xD001 && c.onOff) {
        rules.add(0x01E0);
        return 0;
    }
    if (c.door) rules.add(0x1401);
    std::string series;
    // Also hands back the series text, kept until the end so that the series nodes follow the
    // endpoint's other nodes.
    rules.lights(e, &series);
    if (c.ias) {
        // DeviceType serves two purposes: a zone type here, a covering type for CoveringKind
        // below.
        if (uint16_t kind = ZoneKind(e.DeviceType)) rules.add(kind);
    }
    if (c.illuminance) rules.add(0x0510);
    if (c.temperature) rules.add(0x0508);
    if (c.humidity) rules.add(0x0509);
    if (c.co2) rules.add(0x0514);
    if (c.pm25) rules.add(0x0511);
    if (c.voc) {
        rules.add(0x0513);
        rules.add(0x0512);
    }
    if (c.covering) rules.add(CoveringKind(e.DeviceType));
    // Thermostat and fan on one endpoint form a single function of their own kind, so the separate
    // kinds apply only when one of the two is absent.
    if (c.thermostat && c.fan) rules.add(0x0701);
    else if (c.thermostat) rules.add(0x0801);
    else if (c.fan) rules.add(0x1301);
    rules.series(series, e.endpoint);
    return 0;
}

// Builds a complete node and appends it last, so the array does not hold a half-filled one.
// Missing arguments make it do nothing. Whether a product table exists decides where spk,
// attributes and status come from, and whether "groups" is written.
void QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNodeAddJsonObj(cJSON *objects_array,
                                                                                        A_Sid_Info *sidinfo,
                                                                                        Zigbee_InfoList *ZbInfo,
                                                                                        int GroupFlag) {
    if (!cJSON_IsArray(objects_array) || ZbInfo == nullptr || !ZbInfo->ZigbeeDev || sidinfo == nullptr) return;
    const epInfo_t &e = *ZbInfo->ZigbeeDev;
    char mac[17];
    devList_MacText(e.MacAddr, mac);
    const std::string sid = thing_SidText(*sidinfo), oid = thing_OidText(*sidinfo);
    MYPRINTF("sid=%s,oid=%s\n", sid.c_str(), oid.c_str());
    const uint16_t kind = sidinfo->ModelOfThings;
    const bool byTable = ConfigTable_MatchProductType(e.ModelIdentifier) == 0;

    cJSON *node = cJSON_CreateObject();
    cJSON_AddItemToObject(node, "zb_info", ZbInfoObject(*ZbInfo, mac));
    cJSON *info = cJSON_AddObjectToObject(node, "sid_info");
    AddText(info, "sid", sid.c_str());
    std::string spk = thing_SpkOfKind(kind);
    if (byTable) {
        char tableSpk[64];
        // The table's text replaces the built-in spk. When the table gives none, the member is
        // left out, and QuvixDevice_FunctionAttributeAdd then passes over the node.
        spk = ConfigTable_GetSpkByProductType(e.ModelIdentifier, tableSpk, kind) == 0 ? tableSpk : "";
        if (!spk.empty()) AddText(info, "spk", spk.c_str());
    } else {
        AddText(info, "spk", spk.c_str());
    }
    if (spk != "other.series") AddText(info, "name", e.deviceName);
    AddText(info, "modelOfThings", Hex4(kind).c_str());
    AddText(info, "oid", oid.c_str());
    AddText(info, "omodel", OModel(e.ModelIdentifier));
    AddText(info, "ModelIdentifier", e.ModelIdentifier);
    AddText(info, "gid", "NULL");
    AddText(info, "src", "zigbee");
    AddText(info, "online", thing_OnlineText(ZbInfo->Isonline));
    AddText(info, "can_group", GroupFlag ? "true" : "false");
    if (byTable) {
        cJSON *attributes = ConfigTable_MappingZbInfoAndSidInfoAttribute(ZbInfo, kind);
        // The member is present even when the table lists no attributes, as an empty array instead
        // of null.
        cJSON_AddItemToObject(info, "attributes", attributes ? attributes : cJSON_CreateArray());
        cJSON_AddArrayToObject(info, "status");
        JsonPtr status(ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(sid.c_str(), kind, ZbInfo, 1, -1, -1, -1, nullptr));
        QuvixDevice_FunctionSidAttrStatusUpgrade(info, status.get());
    } else {
        cJSON_AddItemToObject(info, "attributes", QuvixDevice_MappingZbInfoAndSidInfoAttribute(kind, ZbInfo));
        cJSON_AddArrayToObject(info, "status");
        // The computed entries stay owned by JsonPtr and are freed at the end of the branch, so
        // nothing in the node may keep pointing into them.
        JsonPtr status(QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus(sid.c_str(), nullptr, kind, ZbInfo, -1, -1, -1, nullptr));
        QuvixDevice_FunctionSidAttrStatusUpgrade(info, status.get());
        cJSON_AddItemToObject(info, "groups", QuvixDevice_MappingZbInfoAndSidInfoGroups(sid.c_str(), spk.c_str(), ZbInfo));
        if (Is(e.ModelIdentifier, kPanel)) cJSON_AddItemToObject(info, "targetSids", TargetSids(e));
    }
    cJSON_AddItemToObject(node, "oid_info", OidInfo(*ZbInfo, mac, oid));
    cJSON_AddItemToArray(objects_array, node);
    // Only nodes of the global table enter the index. A node built into some other array would be
    // returned by look-ups as if it were part of the table.
    if (sRebuilt != nullptr && objects_array == mapping_Objects()) (*sRebuilt)[MacKey(mac)].push_back(node);
}

cJSON *QuvixDevice_MappingZbInfoAndSidInfoGroups(const char *, const char *Spk, const Zigbee_InfoList *ZbInfo) {
    if (ZbInfo == nullptr || !ZbInfo->ZigbeeDev) return nullptr;
    cJSON *groups = cJSON_CreateArray();
    // Read through a const record: the slots of an endpoint in no group are not given storage.
    const epInfo_t &e = *ZbInfo->ZigbeeDev;
    for (const GroupInfoSt &g : e.GroupInfo) {
        // Id 0 marks an unused slot. The slots belong to the endpoint, not to one function, so the
        // spk recorded with the link picks out those of this function.
        if (g.GroupId == 0 || Spk == nullptr || std::strcmp(g.LinkSidsSidSpk, Spk) != 0) continue;
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "group_id", std::to_string(g.GroupId).c_str());
        cJSON_AddStringToObject(o, "group_sid", g.LinkGroupSid);
        cJSON_AddStringToObject(o, "group_name", g.LinkGroupName);
        cJSON_AddItemToArray(groups, o);
    }
    return groups;
}

// Sends a copy of "sid_info" for the first node of the endpoint whose spk is known, then stops;
// further functions of that endpoint are not sent. -1 means that no node qualified.
int QuvixDevice_FunctionAttributeAdd(const char *mac, int ep) {
    if (mac == nullptr) return -1;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects")) {
        const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        const cJSON *m = cJSON_GetObjectItem(zb, "mac"), *e = cJSON_GetObjectItem(zb, "ep");
        if (!cJSON_IsString(m) || !cJSON_IsString(e) || std::strncmp(m->valuestring, mac, 16) != 0 ||
            std::strtol(e->valuestring, nullptr, 10) != ep)
            continue;
        const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        const cJSON *spk = cJSON_GetObjectItem(info, "spk");
        if (!cJSON_IsString(spk) || Is(spk->valuestring, kSpkUnknown) || Is(spk->valuestring, "NULL")) {
            Myprintf("%d:[QuvixDevice_FunctionAttributeAdd]:continue;spk=%s\n", __LINE__,
                     cJSON_IsString(spk) ? spk->valuestring : "");
            continue;
        }
        JsonPtr msg(thing_NewEnvelope());
        cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), cJSON_Duplicate(info, 1));
        thing_SendUplink(kTopicAttributeAdd, msg.get());
        return 0;
    }
    return -1;
}

void QuvixDevice_PrintfFunctionSidListJson() {
    Myprintf("%s\n", bus_PrintJson(g_MappingTableZbInfoAndSidInfoJsonList, false).c_str());
}

// 0 means unchanged. -1 covers a different time as well as a record that is missing, does not
// parse or has no number in "time", so a first run counts as a change.
int main_CheckZbDeviceDatChange() {
    std::ifstream f(platform_Path(kChangeRecord), std::ios::binary);
    if (!f) {
        Myprintf("[(%s)main_CheckZbDeviceDatChange]未读到文件\n", kLogTag);
        return -1;
    }
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    JsonPtr record(cJSON_ParseWithLength(text.data(), text.size()));
    const cJSON *time = cJSON_GetObjectItem(record.get(), "time");
    if (!cJSON_IsNumber(time)) return -1;
    const bool same = static_cast<long>(time->valuedouble) == DeviceFileTime();
    Myprintf("[(%s)main_CheckZbDeviceDatChange]%s\n", kLogTag, same ? "文件未改变" : "文件已改变");
    return same ? 0 : -1;
}

// Takes the device file's time at the moment of the call, not the one that the preceding check
// compared.
int main_SaveZbDviceDataChangeTime() {
    JsonPtr record(cJSON_CreateObject());
    cJSON_AddNumberToObject(record.get(), "time", static_cast<double>(DeviceFileTime()));
    return runtime_ReplaceFile(platform_Path(kChangeRecord), bus_PrintJson(record.get(), true)) ? 0 : -1;
}

cJSON *mapping_FindNode(const char *mac, int ep) {
    return mapping_FirstNodeOfMac(mac, [ep](const cJSON *node) {
        const cJSON *e = cJSON_GetObjectItem(cJSON_GetObjectItem(node, "zb_info"), "ep");
        return cJSON_IsString(e) && std::strtol(e->valuestring, nullptr, 10) == ep;
    });
}

// Both routes visit nodes in table order, so the first accepted node is the same. While a rebuild
// runs, only the index is asked, and a MAC missing there is reported as not found without a scan.
cJSON *mapping_FirstNodeOfMac(const char *mac, const std::function<bool(const cJSON *node)> &accept) {
    if (mac == nullptr) return nullptr;
    if (sRebuilt != nullptr) {
        auto it = sRebuilt->find(MacKey(mac));
        if (it == sRebuilt->end()) return nullptr;
        for (cJSON *node : it->second)
            if (accept(node)) return node;
        return nullptr;
    }
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects")) {
        const cJSON *m = cJSON_GetObjectItem(cJSON_GetObjectItem(node, "zb_info"), "mac");
        // Sixteen characters are compared, the same cut that MacKey applies to the index keys; the
        // two must change together.
        if (cJSON_IsString(m) && std::strncmp(m->valuestring, mac, 16) == 0 && accept(node)) return node;
    }
    return nullptr;
}

// Null when there is no table or "objects" is not an array, so callers need no check of their own
// on the global.
cJSON *mapping_Objects() {
    cJSON *objects = cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects");
    return cJSON_IsArray(objects) ? objects : nullptr;
}

const char *mapping_Text(const cJSON *object, const char *key) {
    return cJSON_IsObject(object) ? bus_String(object, key) : nullptr;
}

// A missing member matches nothing, not even a null text.
bool mapping_TextIs(const cJSON *object, const char *key, const char *text) {
    const char *value = mapping_Text(object, key);
    return value && text && std::strcmp(value, text) == 0;
}

// Text without leading digits reads as 0 and so matches endpoint 0; a missing or non-text member
// matches no endpoint.
bool mapping_EpIs(const cJSON *zb_info, int ep) {
    const char *text = mapping_Text(zb_info, "ep");
    return text && std::strtol(text, nullptr, 10) == ep;
}
