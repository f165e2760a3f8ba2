// A small bridge for unit tests: a scratch root, the host link registered with every frame recorded, the local
// publications and the dispatched local commands (the device requests among them) recorded, and device endpoints
// with mapping nodes made by hand.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "commands/command_dispatch.h"
#include "platform/paths.h"
#include "store/device_list.h"
#include "thing/model/config_table.h"
#include "thing/model/mapping_table.h"
#include "thing/link/thing_dispatch.h"
#include "thing/model/thing_state.h"
#include "thing/link/topic_frame.h"
#include "thing/link/uds_link.h"
#include "thing/services/device_requests.h"
#include "zcl/attr_cache.h"

namespace thingtest {

// One recorded message. Topic and payload are copies, so it outlives the buffer it was cut from.
struct Message {
    std::string topic, payload;
    // The caller owns the parsed tree and has to free it, which the tests do by putting it in a
    // JsonPtr. A payload that is not JSON gives null.
    cJSON *json() const { return cJSON_Parse(payload.c_str()); }
};

// Guards the three lists below, which hand out bare references and do no locking themselves. It is
// not recursive, so code that holds it must not call SentOn, PublishedOn, Commands or Clear.
inline std::mutex &Lock() {
    static std::mutex m;
    return m;
}
inline std::vector<Message> &Sent() {  // frames on the host link
    static std::vector<Message> v;
    return v;
}
inline std::vector<Message> &Published() {  // local publications, "DebugRsp" left out
    static std::vector<Message> v;
    return v;
}
inline std::vector<std::string> &Dispatched() {  // local commands of the bridge
    static std::vector<std::string> v;
    return v;
}

// Takes the place of the link's writer. The bytes are run through the same cutter the frame tests
// check, so one write holding two frames becomes two messages, and the kind of a frame is not
// kept. Returning the full size reports the write as complete.
inline int RecordFrame(const unsigned char *frame, int size) {
    std::lock_guard<std::mutex> l(Lock());
    topicframe_Cut(std::string_view(reinterpret_cast<const char *>(frame), static_cast<size_t>(size)),
                   [](const LinkFrame &f) { Sent().push_back({std::string(f.topic), std::string(f.payload)}); });
    return size;
}
// The payload is taken by its length and may hold any byte, while the topic is read up to its
// terminator.
inline void RecordPublish(char *payload, int len, char *topic, unsigned short) {
    std::lock_guard<std::mutex> l(Lock());
    if (std::strcmp(topic, "DebugRsp") != 0) Published().push_back({topic, std::string(payload, static_cast<size_t>(len))});
}
inline void RecordDispatch(int, char *text, int) {
    std::lock_guard<std::mutex> l(Lock());
    Dispatched().emplace_back(text);
}

// The MAC text of the endpoints the fixture makes: macLow in the least significant byte.
inline std::string MacOf(uint8_t macLow) {
    // Fourteen fixed digits, two for macLow and the terminator fill the 17 bytes: MacOf(1) is
    // "00124b001f2e3d01".
    char t[17];
    std::snprintf(t, sizeof t, "00124b001f2e3d%02x", macLow);
    return t;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test binaries that run at the same time out of each other's files.
        // Tests within one process share the path, which is why TearDown removes it.
        root_ = std::filesystem::temp_directory_path() / ("thing-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "home/qdu/qzkDat");
        std::filesystem::create_directories(root_ / "tables");
        platform_SetRootForTest(root_.string());
        setenv("MESHHUBD_DEVICE_TABLE", (root_ / "tables").c_str(), 1);
        // Starts from the silent ports and replaces only brokerAll, so a publication through that
        // port is recorded. The earlier ports are kept for TearDown.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = RecordPublish;
        saved_ = fanout_SetPortsForTest(ports);
        uds_SetWriterForTest(RecordFrame);
        bus_SetRequestSink(RecordDispatch);
        thing_SetDeviceRequestsAsTextForTest(true);  // the bridge's device requests are recorded as text too
        // Both flags are raised so that code under test finds the host link up. Tests lower
        // unixClientConnectStatus to see the table change without anything being sent.
        unixClientSocketConnectStatus = 1;
        unixClientConnectStatus = 1;
        Clear();
        // Reset leaves the table null and takes operate_sid_list_mutex itself, so it runs before
        // the lock below and before the empty table is made. Node needs that "objects" array to
        // append to.
        Reset();
        std::lock_guard lock(operate_sid_list_mutex);
        g_MappingTableZbInfoAndSidInfoJsonList = cJSON_Parse(R"({"objects":[]})");
    }
    void TearDown() override {
        // The lists are emptied first, then the hooks are put back, and the directory goes last,
        // once neither the root nor the environment variable points to it.
        Reset();
        ConfigTable_ResetForTest();
        unixClientSocketConnectStatus = 0;
        unixClientConnectStatus = 0;
        thing_SetDeviceRequestsAsTextForTest(false);
        bus_SetRequestSink(MqttServer_PublishTopicNormalHandle);  // as the daemon wires it
        uds_SetWriterForTest(nullptr);
        fanout_SetPortsForTest(saved_);
        unsetenv("MESHHUBD_DEVICE_TABLE");
        platform_SetRootForTest("");
        std::filesystem::remove_all(root_);
    }
    // Also serves tests as the "no table" state, since the table is null afterwards and not merely
    // empty. Setting the pointer to null makes a second call harmless: cJSON_Delete accepts null.
    static void Reset() {
        devList_Clear();
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
        g_MappingTableZbInfoAndSidInfoJsonList = nullptr;
    }
    static void Clear() {
        std::lock_guard<std::mutex> l(Lock());
        Sent().clear();
        Published().clear();
        Dispatched().clear();
    }
    // Returns copies in the order of sending, so a result stays valid when more frames are
    // recorded or Clear is called. The topic has to match exactly.
    static std::vector<Message> SentOn(const std::string &topic) {
        std::lock_guard<std::mutex> l(Lock());
        std::vector<Message> out;
        for (const Message &m : Sent())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    static std::vector<Message> PublishedOn(const std::string &topic) {
        std::lock_guard<std::mutex> l(Lock());
        std::vector<Message> out;
        for (const Message &m : Published())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    static std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> l(Lock());
        return Dispatched();
    }

    // An endpoint in the device list.
    static ZigbeeNode Device(uint8_t macLow, uint8_t endpoint, const char *model = "", uint16_t nwk = 0x1234) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        epInfo_t &e = *n->ZigbeeDev;
        // Least significant byte first, the reverse of the text: macLow 1 is stored as 01 3d 2e 1f
        // 00 4b 12 00 and belongs to MacOf(1). The two must agree, or nodes made by Node would
        // find no device.
        const uint8_t mac[8] = {macLow, 0x3d, 0x2e, 0x1f, 0x00, 0x4b, 0x12, 0x00};
        std::memcpy(e.MacAddr, mac, 8);
        // Low byte first as well: 0x1234 is stored as 34 12.
        e.nwkAddr[0] = nwk & 0xFF;
        e.nwkAddr[1] = nwk >> 8;
        e.endpoint = endpoint;
        std::snprintf(e.ModelIdentifier, sizeof e.ModelIdentifier, "%s", model);
        // The rename tests count on this starting name, "ep1" for endpoint 1.
        std::snprintf(e.deviceName, sizeof e.deviceName, "ep%d", endpoint);
        n->Isonline = 1;
        devList_AppendAtTail(n);
        return n;
    }
    // A mapping node of a function: the sid is the MAC's 14 low digits, the kind, the endpoint and the reserve.
    static std::string Node(uint8_t macLow, int ep, uint16_t kind, const char *spk, const char *ias = "00000000",
                            uint16_t reserve = 0, const char *status = "[]") {
        // An oid has 16 characters and a sid adds three groups of four, 28 in all, each with one
        // more byte for the terminator.
        char sid[29], oid[17];
        const std::string mac = MacOf(macLow);
        // Leaves out the first four MAC digits and puts four zeros in front: MacOf(1) gives the
        // oid "00004b001f2e3d01".
        std::snprintf(oid, sizeof oid, "0000%s", mac.substr(4).c_str());
        // Kind, endpoint and reserve follow in upper-case hex. Node(1, 2, 0x0202, ...) has the sid
        // "00004b001f2e3d01020200020000".
        std::snprintf(sid, sizeof sid, "%s%04X%04X%04X", oid, kind, ep, reserve);
        char kindText[8];
        std::snprintf(kindText, sizeof kindText, "%04x", kind);
        JsonPtr node(cJSON_CreateObject());
        cJSON *zb = cJSON_AddObjectToObject(node.get(), "zb_info");
        cJSON_AddStringToObject(zb, "mac", mac.c_str());
        cJSON_AddStringToObject(zb, "ep", std::to_string(ep).c_str());
        // The property reads depend on this flag: a test that sets it to "0" expects no read for
        // the node.
        cJSON_AddStringToObject(zb, "s_c", "1");
        cJSON_AddStringToObject(zb, "ias", ias);
        cJSON *info = cJSON_AddObjectToObject(node.get(), "sid_info");
        cJSON_AddStringToObject(info, "sid", sid);
        cJSON_AddStringToObject(info, "spk", spk);
        cJSON_AddStringToObject(info, "name", ("name" + std::to_string(ep)).c_str());
        cJSON_AddStringToObject(info, "modelOfThings", kindText);
        cJSON_AddStringToObject(info, "online", "true");
        cJSON_AddItemToObject(info, "attributes", cJSON_CreateArray());
        // The parsed array passes to the node. A status text that does not parse gives null, and
        // the node then has no "status" member.
        cJSON_AddItemToObject(info, "status", cJSON_Parse(status));
        cJSON *oidInfo = cJSON_AddObjectToObject(node.get(), "oid_info");
        cJSON_AddStringToObject(oidInfo, "oid", oid);
        cJSON_AddStringToObject(oidInfo, "status", "online");
        cJSON_AddStringToObject(oidInfo, "device_name", "dev");
        cJSON *image = cJSON_CreateObject();
        cJSON_AddStringToObject(image, "imageId", "1");
        cJSON_AddStringToObject(image, "hw_version", "1");
        cJSON_AddStringToObject(image, "fw_version", "");
        cJSON_AddItemToArray(cJSON_AddArrayToObject(oidInfo, "image_info"), image);
        std::lock_guard lock(operate_sid_list_mutex);
        // The table gets a deep copy of its own, because the JsonPtr frees the node it built when
        // the function returns.
        cJSON_AddItemToArray(mapping_Objects(), cJSON_Duplicate(node.get(), 1));
        return sid;
    }
    // The node of the sid in the table (under the caller's eyes only: tests are single-threaded here).
    static cJSON *SidInfo(const std::string &sid) {
        cJSON *node = nullptr;
        cJSON_ArrayForEach(node, mapping_Objects()) {
            cJSON *info = cJSON_GetObjectItem(node, "sid_info");
            if (mapping_TextIs(info, "sid", sid.c_str())) return info;
        }
        return nullptr;
    }
    static std::string Print(const cJSON *item) { return bus_PrintJson(item, false); }
    // The "status" of the first object of a message, printed.
    static std::string StatusOf(const Message &m) {
        // The JsonPtr keeps the tree alive until the text is printed. The cJSON getters pass null
        // on, so a message without objects reaches Print as null instead of crashing here.
        JsonPtr j(m.json());
        return Print(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "objects"), 0), "status"));
    }
    static void Cache(const ZigbeeNode &n, uint16_t cluster, uint16_t attr, int32_t value) {
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n.get(), cluster, attr, value, nullptr);
    }

    std::filesystem::path root_;
    // The ports that were in place before SetUp. TearDown puts them back.
    FanoutPorts saved_{};
};

}  // namespace thingtest
