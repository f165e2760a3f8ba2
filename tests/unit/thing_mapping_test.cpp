// The mapping table: endpoints classified into thing-model functions with their sids, spks and descriptors; the
// rebuild and the one-endpoint add; the product tables that take precedence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "commands/command_dispatch.h"
#include "platform/paths.h"
#include "store/device_list.h"
#include "thing/model/config_table.h"
#include "thing/model/mapping_table.h"
#include "thing/services/rack_commands.h"
#include "thing/link/thing_dispatch.h"
#include "thing/model/thing_state.h"
#include "thing/link/topic_frame.h"
#include "thing/link/uds_link.h"
#include "zcl/attr_cache.h"

namespace {

std::vector<std::pair<std::string, std::string>> sSent;  // what the link wrote: topic, payload
std::vector<std::pair<std::string, std::string>> sPublished;

// Stands in for the link's socket writer. The raw bytes go through topicframe_Cut, and each
// frame's topic and payload are copied into strings, because the views point into a buffer that
// belongs to the caller. Returning size reports a complete write.
int Record(const unsigned char *frame, int size) {
    topicframe_Cut(std::string_view(reinterpret_cast<const char *>(frame), static_cast<size_t>(size)),
                   [](const LinkFrame &f) { sSent.emplace_back(std::string(f.topic), std::string(f.payload)); });
    return size;
}

// Collects broker messages into sPublished. DebugRsp traffic is left out so that it cannot mix
// with device messages, and the payload is taken by len, so it need not end in a null byte.
void BrokerAll(char *payload, int len, char *topic, unsigned short) {
    if (std::strcmp(topic, "DebugRsp") != 0) sPublished.emplace_back(topic, std::string(payload, static_cast<size_t>(len)));
}

// A compact description of an endpoint for the tests. The constructor's defaults let a case name
// only what decides its classification: {0x0100, {0, 6}} is a device id with two input clusters,
// no outputs, an empty model and type 0.
struct Ep {
    Ep(uint16_t id, std::vector<uint16_t> inClusters, std::vector<uint16_t> outClusters = {}, const char *m = "",
       int32_t type = 0)
        : deviceId(id), in(std::move(inClusters)), out(std::move(outClusters)), model(m), deviceType(type) {}
    uint16_t deviceId;
    std::vector<uint16_t> in, out;
    // Not owned. The tests pass string literals, and Add copies the text into the node's own
    // buffer.
    const char *model;
    // Tells apart endpoints whose device id and clusters are the same: with id 0x0402 and cluster
    // 0x0500, 0x0015 gives a door sensor and 0x000D a motion sensor. For curtains 0xA0000000 gives
    // the roller and 0xA0000005 the switch.
    int32_t deviceType;
};

class ThingMapping : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        root_ = std::filesystem::temp_directory_path() / ("thing-map-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "home/qdu/qzkDat");
        std::filesystem::create_directories(root_ / "tables");
        platform_SetRootForTest(root_.string());
        setenv("MESHHUBD_DEVICE_TABLE", (root_ / "tables").c_str(), 1);
        // Starts from silent ports and replaces only brokerAll, so everything else the code sends
        // out stays quiet. The previous ports are kept in saved_ for TearDown.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved_ = fanout_SetPortsForTest(ports);
        uds_SetWriterForTest(Record);
        // Both connection flags are up while a test runs, since several tests expect the link to
        // hand its frames to Record. TearDown puts them back to 0.
        unixClientSocketConnectStatus = 1;
        unixClientConnectStatus = 1;
        sSent.clear();
        sPublished.clear();
        Reset();
    }
    // Undoes SetUp's process-wide changes, so that the next test does not inherit devices, product
    // tables, ports or paths. The directory goes last, after the root and the environment variable
    // have stopped pointing at it.
    void TearDown() override {
        Reset();
        ConfigTable_ResetForTest();
        unixClientSocketConnectStatus = 0;
        unixClientConnectStatus = 0;
        uds_SetWriterForTest(nullptr);
        fanout_SetPortsForTest(saved_);
        unsetenv("MESHHUBD_DEVICE_TABLE");
        platform_SetRootForTest("");
        std::filesystem::remove_all(root_);
    }
    // Empties the device list and the mapping table. It takes the table's mutex itself; the tests
    // that hold that mutex do so through a guard in their body, which is released before TearDown
    // calls this.
    static void Reset() {
        devList_Clear();
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
        // The pointer is global and outlives the test, so it must not keep the freed tree: the
        // next Reset would delete it a second time. With null, cJSON_Delete does nothing.
        g_MappingTableZbInfoAndSidInfoJsonList = nullptr;
    }
    // Builds an online endpoint and appends it to the device list. Order of calls matters, because
    // the first endpoint added becomes the list's head, and mapping the head means a full rebuild.
    // Endpoints of one device must share macLow and nwk. The returned node is the object that went
    // into the list, so a test can still change its fields.
    static ZigbeeNode Add(uint8_t macLow, uint8_t endpoint, const Ep &ep, uint16_t nwk = 0x1234) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        epInfo_t &e = *n->ZigbeeDev;
        // The address is stored lowest byte first, so macLow 0x4c reads as 00124b001f2e3d4c in
        // text.
        const uint8_t mac[8] = {macLow, 0x3d, 0x2e, 0x1f, 0x00, 0x4b, 0x12, 0x00};
        std::memcpy(e.MacAddr, mac, 8);
        // Low byte first, as with the device id below: 0x1234 is stored as 0x34, 0x12.
        e.nwkAddr[0] = nwk & 0xFF;
        e.nwkAddr[1] = nwk >> 8;
        e.endpoint = endpoint;
        e.deviceID[0] = ep.deviceId & 0xFF;
        e.deviceID[1] = ep.deviceId >> 8;
        e.InClusterList = ep.in;
        e.OutClusterList = ep.out;
        e.NumInCluster = static_cast<uint8_t>(ep.in.size());
        e.NumOutCluster = static_cast<uint8_t>(ep.out.size());
        e.DeviceType = ep.deviceType;
        std::snprintf(e.ModelIdentifier, sizeof e.ModelIdentifier, "%s", ep.model);
        std::snprintf(e.deviceName, sizeof e.deviceName, "ep%d", endpoint);
        std::snprintf(e.ManufacturerName, sizeof e.ManufacturerName, "QZK");
        n->Isonline = 1;
        devList_AppendAtTail(n);
        return n;
    }
    // Puts an attribute value into the endpoint's cache, where the mapping finds it. Attributes
    // that hold text pass it in hex, as the series text "0102" does with a value of 0.
    static void Cache(const ZigbeeNode &n, uint16_t cluster, uint16_t attr, int32_t value, const char *hex = nullptr) {
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n.get(), cluster, attr, value, hex);
    }
    // "kind spk [keys]" of every node the endpoint gives.
    static std::vector<std::string> Classify(const ZigbeeNode &n) {
        // Guards the mapping call. Tests that hold this mutex for their whole body therefore read
        // the table with Describe and do not call Classify.
        std::lock_guard lock(operate_sid_list_mutex);
        // A scratch array receives the nodes, so the result shows this endpoint alone and is
        // independent of what the global table holds. It is freed once Describe has copied the
        // text out.
        cJSON *objects = cJSON_CreateArray();
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(n.get(), objects);
        std::vector<std::string> out = Describe(objects);
        cJSON_Delete(objects);
        return out;
    }
    // Turns table nodes into one line each, for example "0201 light.switch [on_off]", so that a
    // whole table can be compared in one expectation. Node order and key order both count. A
    // missing spk is shown as "-", and a missing attribute list as "[]"; modelOfThings has to be
    // present.
    static std::vector<std::string> Describe(const cJSON *objects) {
        std::vector<std::string> out;
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, objects) {
            const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
            const cJSON *spk = cJSON_GetObjectItem(info, "spk");
            std::string line = std::string(cJSON_GetObjectItem(info, "modelOfThings")->valuestring) + " " +
                               (spk ? spk->valuestring : "-") + " [";
            const cJSON *a = nullptr;
            bool first = true;
            cJSON_ArrayForEach(a, cJSON_GetObjectItem(info, "attributes")) {
                line += (first ? "" : ",") + std::string(cJSON_GetObjectItem(a, "key")->valuestring);
                first = false;
            }
            out.push_back(line + "]");
        }
        return out;
    }
    // The array inside the global table, borrowed and not to be freed. It is looked up on each
    // call because a rebuild may replace the tree, which would leave a kept pointer dangling.
    static cJSON *Objects() { return cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects"); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // following LoadTables reads it whole.
    void Table(const std::string &name, const std::string &json) { std::ofstream(root_ / "tables" / name) << json; }
    // The path given here holds no tables; those the tests write are found through
    // MESHHUBD_DEVICE_TABLE, which SetUp points at root_/tables. The 8 is the length of
    // "/nowhere".
    static void LoadTables() { ConfigTable_ReadAllTable("/nowhere", 8); }

    // The directory of this test's files, used as the platform root and as the parent of the
    // product tables.
    std::filesystem::path root_;
    FanoutPorts saved_{};
};

// The tail both socket cases share. It carries the closing bracket, so a case supplies the kind,
// the spk, the opening bracket and its own leading keys.
const char *const kSocketKeys = "active_power,voltage,current,total_electricity,on_off_master]";

TEST_F(ThingMapping, EndpointsAreClassifiedIntoTheirFunctions) {
    // Each case differs from its neighbours in what decides the kind. With device id 0x0301,
    // cluster 0x0201 alone is floor heating, 0x0201 with 0x0202 an air conditioner, and 0x0202
    // alone fresh air. An empty node list means the endpoint gives no function at all. The curtain
    // types are cast because their top bit is set, and an unsigned value that large cannot go into
    // an int32_t inside braces.
    struct Case {
        const char *name;
        Ep ep;
        std::vector<std::string> nodes;
    } cases[] = {
        {"on/off light", {0x0100, {0, 3, 4, 6}}, {"0201 light.switch [on_off]"}},
        {"dimmer", {0x0101, {0, 4, 6, 8}}, {"0202 light.dimming [on_off,fade_time,brightness]"}},
        {"socket", {0x0009, {0, 6}, {}, "KTL49B-F-QX.65"}, {std::string("0102 panel.socket [on_off,") + kSocketKeys}},
        {"socket with usb", {0x0009, {0, 6}, {}, "KTL43BE-F-QX.65"},
         {std::string("0102 panel.socket [on_off,on_off_usb,") + kSocketKeys}},
        {"curtain", {0x0202, {0, 4, 0x0102}, {}, "", static_cast<int32_t>(0xA0000000u)},
         {"0304 curtain.roller [on_off,percent]"}},
        {"curtain switch", {0x0202, {0, 0x0102}, {}, "", static_cast<int32_t>(0xA0000005u)},
         {"0301 curtain.switch [on_off]"}},
        {"floor heating", {0x0301, {0, 0x0201}}, {"0801 hvac.floorHeat [on_off,mode,set_temp,room_temp,mode_work]"}},
        {"air conditioner", {0x0301, {0, 0x0201, 0x0202}},
         {"0701 hvac.ac [on_off,mode,fan,set_temp,room_temp,swing]"}},
        {"fresh air", {0x0301, {0, 0x0202}}, {"1301 hvac.airFresh [on_off,fan]"}},
        {"door sensor", {0x0402, {0, 0x0500}, {}, "", 0x0015}, {"0507 sensor.doorwindow [contact_status,battery_state]"}},
        {"motion sensor", {0x0402, {0, 0x0500}, {}, "", 0x000D}, {"0503 sensor.pir [people_status,battery_state]"}},
        {"zone of an unknown type", {0x0402, {0, 0x0500}, {}, "", 0x0099}, {}},
        {"temperature and humidity", {0x0302, {0, 0x0402, 0x0405}},
         {"0508 sensor.temperature [temperature,battery_state]", "0509 sensor.humidity [humidity,battery_state]"}},
        {"air quality", {0x0302, {0x042B}}, {"0513 sensor.hcho [hcho,battery_state]", "0512 sensor.tvoc [tvoc,battery_state]"}},
        {"remote", {0x0104, {0}, {6, 8}}, {"ffff unkown.type []"}},
        {"door lock", {0x000A, {0, 0x0101}},
         {"1401 security.door [door_status,normal_open,door_volume,battery_percentage,battery_state,local_id]"}},
        {"breaker", {0xD001, {0, 6}}, {"01e0 electrical.breaker [on_off]"}},
        {"drying rack", {0xD004, {0, 6, 0x0102, 0x0201, 0x0202}},
         {"1003 electrical.racks [on_off,hot_dry,wind_dry,disinfect,position,position_percent,hot_dry_time_surplus,"
          "wind_dry_time_surplus,disinfect_time_surplus,hot_dry_time,wind_dry_time,disinfect_time]"}},
        {"panel", {0x0100, {0, 6}, {}, "KTKNBRG-F-QX.65"}, {"0402 screen.panel []"}},
    };
    // Every case gets its own address, because earlier endpoints stay in the list and a shared one
    // would make them all endpoints of a single device.
    uint8_t mac = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZigbeeNode n = Add(mac++, 1, c.ep);
        EXPECT_EQ(Classify(n), c.nodes);
    }
}

TEST_F(ThingMapping, LightsFollowColourCapabilitiesAndTheOutputMode) {
    const Ep colour{0x0102, {0, 4, 6, 8, 0x0300}};
    ZigbeeNode both = Add(1, 1, colour);
    // 0x19 sets bits 0, 3 and 4 of the colour capabilities: hue/saturation, XY and colour
    // temperature. One endpoint then gives two functions, rgb first and cct second.
    Cache(both, 0x0300, 0x400A, 0x19);  // hue/saturation and colour temperature; no colour loop
    EXPECT_EQ(Classify(both), (std::vector<std::string>{"0204 light.rgb [on_off,brightness,rgb]",
                                                        "0203 light.cct [on_off,brightness,cct]"}));
    // 0x1F adds bits 1 and 2. Bit 2 is the colour loop, which brings the four colorful keys to the
    // rgb function.
    Cache(both, 0x0300, 0x400A, 0x1F);
    EXPECT_EQ(Classify(both)[0],
              "0204 light.rgb [on_off,brightness,rgb,colorful,colorful_begin,colorful_end,colorful_time]");

    // A two-channel 0-10 V dimmer in mode 1: endpoint 1 is the dimmer, endpoint 2 describes nothing.
    const Ep dimmer{0x0101, {0, 6, 8}};
    // The same address and network address make these two endpoints one device. The mode is cached
    // on endpoint 1 only, yet it also decides what endpoint 2 gives.
    ZigbeeNode ep1 = Add(2, 1, dimmer, 0x2222), ep2 = Add(2, 2, dimmer, 0x2222);
    Cache(ep1, 0x0008, 0x8100, 1);
    EXPECT_EQ(Classify(ep1), std::vector<std::string>{"0202 light.dimming [on_off,fade_time,brightness]"});
    EXPECT_TRUE(Classify(ep2).empty());

    // A series text of four hex digits on endpoint 1: two series functions besides the light, without a name.
    ZigbeeNode series = Add(3, 1, dimmer, 0x3333);
    Cache(series, 0x0008, 0x8101, 0, "0102");
    // Taken only now, after the last Classify call, which locks the same mutex.
    std::lock_guard lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_CreateArray();
    QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(series.get(), objects);
    ASSERT_EQ(cJSON_GetArraySize(objects), 3);
    // Index 0 is the light itself, so the series functions are looked for at 1 and 2.
    for (int i = 1; i <= 2; ++i) {
        const cJSON *info = cJSON_GetObjectItem(cJSON_GetArrayItem(objects, i), "sid_info");
        EXPECT_STREQ(cJSON_GetObjectItem(info, "spk")->valuestring, "other.series");
        EXPECT_EQ(cJSON_GetObjectItem(info, "name"), nullptr);
        // The first 16 characters of a sid are the device's oid, so substr(16) leaves the
        // function's part: kind F002, endpoint 0001, then a running number, 0001 for the first
        // series function and 0002 for the second.
        EXPECT_EQ(std::string(cJSON_GetObjectItem(info, "sid")->valuestring).substr(16),
                  std::string("F0020001000") + static_cast<char>('0' + i));
    }
    cJSON_Delete(objects);
}

TEST_F(ThingMapping, NodeCarriesTheIdentifiersAndTheDeviceSide) {
    // The slash in the model is deliberate: device_model is expected with a dash in its place,
    // "KVV34-K-QX.60".
    ZigbeeNode n = Add(0x4c, 11, Ep{0x0101, {0, 4, 6, 8}, {}, "KVV34/K-QX.60"});
    n->ZigbeeDev->ImgTypeId = 0x1234;
    // The firmware number is read as decimal pairs: 10628 is 1, 06 and 28, which gives
    // "V01.06.28".
    n->ZigbeeDev->ImgVersion = 10628;
    n->ZigbeeDev->HwVersion = 3;
    // The quotes in the name have to come through unchanged and must not break the node's JSON.
    std::snprintf(n->ZigbeeDev->MacName, sizeof n->ZigbeeDev->MacName, "Hall \"light\"");
    std::lock_guard lock(operate_sid_list_mutex);
    cJSON *objects = cJSON_CreateArray();
    QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(n.get(), objects);
    ASSERT_EQ(cJSON_GetArraySize(objects), 1);
    const cJSON *node = cJSON_GetArrayItem(objects, 0);
    const char *order[] = {"zb_info", "sid_info", "oid_info"};
    int i = 0;
    // Walks the members in stored order, since a lookup by name would pass for any order.
    for (const cJSON *m = node->child; m; m = m->next) EXPECT_STREQ(m->string, order[i++]);
    const cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
    EXPECT_STREQ(cJSON_GetObjectItem(zb, "mac")->valuestring, "00124b001f2e3d4c");
    EXPECT_STREQ(cJSON_GetObjectItem(zb, "ep")->valuestring, "11");
    const cJSON *info = cJSON_GetObjectItem(node, "sid_info");
    // The sid is the 16-character oid followed by kind 0202, endpoint 11 as four hex digits, 000B,
    // and 0000.
    EXPECT_STREQ(cJSON_GetObjectItem(info, "sid")->valuestring, "0001021F2E3D4CFF0202000B0000");
    EXPECT_STREQ(cJSON_GetObjectItem(info, "oid")->valuestring, "0001021F2E3D4CFF");
    EXPECT_STREQ(cJSON_GetObjectItem(info, "omodel")->valuestring, "7QMD");
    // The flags are the texts "true", not JSON booleans, which have no valuestring to compare.
    EXPECT_STREQ(cJSON_GetObjectItem(info, "online")->valuestring, "true");
    EXPECT_STREQ(cJSON_GetObjectItem(info, "can_group")->valuestring, "true");
    const cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
    EXPECT_STREQ(cJSON_GetObjectItem(oid, "device_name")->valuestring, "Hall \"light\"");
    EXPECT_STREQ(cJSON_GetObjectItem(oid, "device_model")->valuestring, "KVV34-K-QX.60");
    const cJSON *image = cJSON_GetArrayItem(cJSON_GetObjectItem(oid, "image_info"), 0);
    // Image numbers are decimal text: 0x1234 becomes "4660".
    EXPECT_STREQ(cJSON_GetObjectItem(image, "imageId")->valuestring, "4660");
    EXPECT_STREQ(cJSON_GetObjectItem(image, "hw_version")->valuestring, "3");
    EXPECT_STREQ(cJSON_GetObjectItem(image, "fw_version")->valuestring, "V01.06.28");
    cJSON_Delete(objects);
}

TEST_F(ThingMapping, RebuildAndOneEndpointAdds) {
    std::lock_guard lock(operate_sid_list_mutex);
    // Nothing to rebuild from: -1, the old table stays.
    g_MappingTableZbInfoAndSidInfoJsonList = cJSON_Parse(R"({"objects":[{"old":1}]})");
    EXPECT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(nullptr), -1);
    EXPECT_EQ(cJSON_GetArraySize(Objects()), 1);

    // Added first, so socket1 is the list's head and mapping it rebuilds the table from the whole
    // list, which also drops the "old" node. The second socket endpoint and endpoint 200 belong to
    // the same device and add no nodes.
    ZigbeeNode socket1 = Add(1, 1, Ep{0x0009, {0, 6}, {}, "KTL43BE-F-QX.65"});
    ZigbeeNode socket2 = Add(1, 2, Ep{0x0009, {0, 6}, {}, "KTL43BE-F-QX.65"});
    ZigbeeNode pass = Add(1, 200, Ep{0x0009, {0xFC01}});
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(socket1.get()), 0);  // the head: a rebuild
    std::vector<std::string> nodes = Describe(Objects());
    ASSERT_EQ(nodes.size(), 1u);  // the socket's other endpoints describe nothing
    // FFFF stands where the endpoint number would be, unlike the 0001 of a function bound to
    // endpoint 1.
    EXPECT_EQ(std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetArrayItem(Objects(), 0), "sid_info"), "sid")
                              ->valuestring).substr(16),
              "0102FFFF0000");  // one function of the whole device
    // The change record was missing: written now, and the next rebuild sees no change.
    EXPECT_EQ(main_CheckZbDeviceDatChange(), 0);

    // Drops whatever the rebuild sent, so that the count below covers the single add alone.
    sSent.clear();
    // Not the head, so this call appends to the existing table: one socket node plus temperature
    // and humidity makes three.
    ZigbeeNode climate = Add(2, 1, Ep{0x0302, {0, 0x0402, 0x0405}});
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(climate.get()), 0);
    EXPECT_EQ(cJSON_GetArraySize(Objects()), 3);
    ASSERT_EQ(sSent.size(), 1u);  // only the first function is announced
    EXPECT_EQ(sSent[0].first, "/user/gw_id/custom/function/attribute/add");
    cJSON *msg = cJSON_Parse(sSent[0].second.c_str());
    // An announcement's objects are the sid_info contents themselves, without the zb_info,
    // sid_info and oid_info wrapping that table nodes have.
    const cJSON *info = cJSON_GetArrayItem(cJSON_GetObjectItem(msg, "objects"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(info, "spk")->valuestring, "sensor.temperature");
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(info, "attributes")));
    cJSON_Delete(msg);
    // A remote's unknown function is never announced.
    sSent.clear();
    // The call still returns 0: giving only an unknown function is no failure.
    ZigbeeNode remote = Add(3, 1, Ep{0x0104, {0}, {6}});
    EXPECT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(remote.get()), 0);
    EXPECT_TRUE(sSent.empty());
}

TEST_F(ThingMapping, RebuildSendsAFunctionsStatusOnlyForTheSameDevicesEarlierNode) {
    // An endpoint listed twice gives its function twice: the second node's status goes up for the first node,
    // the one the table already holds. Another device with the same kind and endpoint sends nothing.
    const Ep thermometer{0x0302, {0, 0x0402}};
    // first and twin share address and endpoint and so get the same sid. other has the same kind
    // and endpoint number but another address, so only the device part of its sid differs.
    ZigbeeNode first = Add(1, 1, thermometer), twin = Add(1, 1, thermometer), other = Add(2, 1, thermometer, 0x2222);
    // Each of the three has a temperature to report, 2150 being 21.50 degrees in hundredths.
    // Without a value for other, its silence would prove nothing.
    for (const ZigbeeNode &n : {first, twin, other}) Cache(n, 0x0402, 0x0000, 2150);
    std::lock_guard lock(operate_sid_list_mutex);
    sSent.clear();
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(first.get()), 0);
    ASSERT_EQ(cJSON_GetArraySize(Objects()), 3);
    std::vector<std::string> ups;
    for (const auto &[topic, payload] : sSent) {
        // The rebuild may send other topics as well; only property reports count here.
        if (topic != "/base/gw_id/thing/property/up") continue;
        cJSON *msg = cJSON_Parse(payload.c_str());
        ups.push_back(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(msg, "objects"), 0), "sid")->valuestring);
        cJSON_Delete(msg);
    }
    auto sidOf = [](int i) {
        return std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetArrayItem(Objects(), i), "sid_info"), "sid")
                               ->valuestring);
    };
    // Checks the setup first: the expectation below means something only if the twins share a sid
    // and the other device does not.
    ASSERT_EQ(sidOf(0), sidOf(1));
    ASSERT_NE(sidOf(0), sidOf(2));
    // Exactly one report is expected. The first node finds no earlier one, the twin finds the
    // first, and the other device finds no node with its sid.
    EXPECT_EQ(ups, std::vector<std::string>{sidOf(0)});
}

TEST_F(ThingMapping, ProductTableDescribesAProductTheRulesDoNotKnow) {
    // Kinds are decimal text in a product table and four hex digits in a node: 513 is 0201, and
    // 257 in the next table is 0101.
    Table("b-dual.json", R"({"product_type":"ACME-2","sid":[
        {"modelOfThings":"513","spk":"light.switch","ep":1,"attributes":[{"key":"on_off","value1":["0","1"],"value":["off","on"]}]},
        {"modelOfThings":"513","spk":"light.switch","ep":2,"attributes":[{"key":"on_off"}]}]})");
    // Claims the same product as b-dual.json and is written after it, so its winning shows that
    // file name order decides, not order of creation. The entry has no attributes, hence the "[]"
    // expected below.
    Table("a-dual.json", R"({"product_type":"ACME-2","sid":[{"modelOfThings":"257","spk":"first.wins"}]})");
    // A file that is not a table lies in the same directory and must not disturb the loading.
    Table("notes.txt", "plain text");
    LoadTables();
    std::lock_guard lock(operate_sid_list_mutex);
    // An ordinary light takes the head's place, so that mapping ep1 or ep2 later goes through the
    // one-endpoint add and not a rebuild.
    ZigbeeNode head = Add(9, 1, Ep{0x0100, {0, 6}});
    ZigbeeNode ep1 = Add(5, 1, Ep{0x0100, {0, 6}, {}, "ACME-2"});
    ZigbeeNode ep2 = Add(5, 2, Ep{0x0100, {0, 6}, {}, "ACME-2"});
    // The first table in name order wins; without "ep" an entry describes the endpoint being mapped.
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get()), 0);
    // first.wins appears twice because the rebuild maps both endpoints of the product, and the
    // entry applies to each in turn.
    EXPECT_EQ(Describe(Objects()), (std::vector<std::string>{"0201 light.switch [on_off]", "0101 first.wins []",
                                                             "0101 first.wins []"}));

    // The other table: endpoint 1's add gives both functions, endpoint 2's then adds nothing.
    std::filesystem::remove(root_ / "tables" / "a-dual.json");
    // Removing the file is not enough; the tables have to be read again before b-dual.json can
    // take over.
    LoadTables();
    cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
    // Starts from an empty array without a rebuild, so nodes 0 and 1 below are both the product's
    // and the head's light is not among them.
    g_MappingTableZbInfoAndSidInfoJsonList = cJSON_Parse(R"({"objects":[]})");
    sSent.clear();
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(ep1.get()), 0);
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(ep2.get()), 0);
    EXPECT_EQ(Describe(Objects()),
              (std::vector<std::string>{"0201 light.switch [on_off]", "0201 light.switch [on_off]"}));
    const cJSON *second = cJSON_GetObjectItem(cJSON_GetArrayItem(Objects(), 1), "sid_info");
    // The endpoint part is 0002, taken from the entry's "ep", although this node was made while
    // endpoint 1 was being mapped.
    EXPECT_EQ(std::string(cJSON_GetObjectItem(second, "sid")->valuestring).substr(16), "020100020000");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(second, "status")), 0);
    // The table's descriptor is copied as it stands.
    const cJSON *first = cJSON_GetObjectItem(cJSON_GetArrayItem(Objects(), 0), "sid_info");
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(first, "attributes"), 0), "value1")));
    ASSERT_EQ(sSent.size(), 2u);  // each add announces the endpoint's function
    EXPECT_EQ(sSent[1].first, "/user/gw_id/custom/function/attribute/add");
}

std::vector<std::string> sDispatched;  // "mac ep cluster command PassData"

// Writes each routed command down as one line of text. A command without a PassData string ends in
// an empty field, so it still shows up in the comparison.
bool Observe(const CommandEntry &, const Envelope &e) {
    const cJSON *pass = cJSON_GetObjectItem(e.D, "PassData");
    sDispatched.push_back(std::string(e.M) + " " + std::to_string(e.E) + " " + std::to_string(e.K) + " " +
                          std::to_string(e.command) + " " + (cJSON_IsString(pass) ? pass->valuestring : ""));
    return false;
}

TEST_F(ThingMapping, DryingRacksGetTheirTimerQueryAndCommands) {
    std::lock_guard lock(operate_sid_list_mutex);
    EXPECT_EQ(QuvixDevice_XelbSetTimePassThroughData(), -1);  // no table yet
    // A plain light comes first, both as the head that starts the rebuild and as the device that
    // must get no rack command.
    ZigbeeNode head = Add(1, 1, Ep{0x0100, {0, 6}});
    Add(7, 1, Ep{0xD004, {0, 6, 0x0102, 0x0201, 0x0202}});
    ASSERT_EQ(QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get()), 0);
    // Installed only around the three calls, and removed before the comparison so that later tests
    // do not run with it.
    commands_SetRouteObserverForTest(Observe);
    sDispatched.clear();
    EXPECT_EQ(QuvixDevice_XelbSetTimePassThroughData(), 0);
    // The argument is appended to the command: the second PassData expected below ends in this
    // "0100".
    EXPECT_EQ(QuvixDevice_XelbSetTimePassThoughDataByMac("00124b001f2e3d07", "0100"), 0);
    EXPECT_EQ(QuvixDevice_XelbSetTimePassThoughDataByMac("00124b001f2e3d01", "0100"), 0);  // a light: nothing sent
    commands_SetRouteObserverForTest(nullptr);
    // Two lines for three calls, as the light gave none. The commands go to endpoint 200 and
    // cluster 64513 (0xFC01), although the rack was added with endpoint 1.
    EXPECT_EQ(sDispatched, (std::vector<std::string>{"00124b001f2e3d07 200 64513 0 0A01201106000001000200",
                                                     "00124b001f2e3d07 200 64513 0 07012011020100"}));
}

}  // namespace
