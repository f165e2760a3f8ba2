// Attribute descriptors and status mapping of the built-in vocabulary: members as the host reads them, and the
// status items of cached and reported values per function kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "runtime/gw_state.h"
#include "store/device_types.h"
#include "thing/model/attr_descriptors.h"
#include "thing/model/status_mapping.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/attr_cache.h"

namespace {

// Printing keeps the member order and shows whether a value is a number or a string, so
// comparisons on this text check both. The buffer belongs to cJSON and is freed once copied; a
// failed print gives an empty string.
std::string Print(const cJSON *item) {
    char *t = cJSON_PrintUnformatted(item);
    std::string s = t ? t : "";
    cJSON_free(t);
    return s;
}

// The descriptor of a key, printed.
std::string Descriptor(unsigned short kind, const char *key, const Zigbee_InfoList *z = nullptr) {
    cJSON *a = QuvixDevice_MappingZbInfoAndSidInfoAttribute(kind, z);
    std::string out;
    const cJSON *d = nullptr;
    // The entries belong to the array, so the match is printed before the array is deleted. If a
    // key occurs twice the last one wins, and a key that is absent gives an empty string.
    cJSON_ArrayForEach(d, a) {
        if (std::strcmp(cJSON_GetObjectItem(d, "key")->valuestring, key) == 0) out = Print(d);
    }
    cJSON_Delete(a);
    return out;
}

// The near-identical texts are deliberate: step is the number 5 for 0x0202 but the string "1" for
// 0x0203, the door volume has its limits as strings, and 0x0501 and 0x0507 list open and close in
// opposite order. Making them uniform would change what the host receives.
TEST(ThingDescriptors, MembersAsTheHostReadsThem) {
    EXPECT_EQ(Descriptor(0x0202, "brightness"),
              R"({"key":"brightness","desc":"brightness","accessMode":"WR","data_type":"integer","unit":"%","step":5,"max":100,"min":0,"value":[]})");
    EXPECT_EQ(Descriptor(0x0203, "brightness"),
              R"({"key":"brightness","desc":"brightness","accessMode":"WR","data_type":"integer","unit":"%","step":"1","max":100,"min":0,"value":[]})");
    EXPECT_EQ(Descriptor(0x1401, "door_volume"),
              R"({"key":"door_volume","data_type":"integer","unit":"integer","max":"100","min":"0","value":[]})");
    EXPECT_EQ(Descriptor(0x0101, "voltage"),
              R"({"key":"voltage","data_type":"float","max":"10000.00","min":"0.00","unit":"V","value":[]})");
    EXPECT_EQ(Descriptor(0x0501, "contact_status"), R"({"key":"contact_status","data_type":"string","value":["open","close"]})");
    EXPECT_EQ(Descriptor(0x0507, "contact_status"), R"({"key":"contact_status","data_type":"string","value":["close","open"]})");
    EXPECT_EQ(Descriptor(0x0508, "temperature"), R"({"key":"temperature","data_type":"float","max":30,"min":0,"unit":"C"})");
    EXPECT_EQ(Descriptor(0x0204, "colorful"),
              R"({"key":"colorful","desc":"开关","accessMode":"WR","data_type":"string","enumerations":[{"value":"on","desc":"开"},{"value":"off","desc":"关"}]})");
    // These kinds have no descriptors. cJSON_GetArraySize gives 0 for a null pointer as well as
    // for an empty array, so the loop accepts either.
    for (unsigned short kind : {0x0205, 0x0402, 0xFFFF}) {
        cJSON *a = QuvixDevice_MappingZbInfoAndSidInfoAttribute(kind, nullptr);
        EXPECT_EQ(cJSON_GetArraySize(a), 0) << kind;
        cJSON_Delete(a);
    }
}

// Holds one device with a single endpoint whose attribute cache the tests fill by hand. Status
// items are then requested either from that cache alone or for one reported value.
class ThingStatus : public ::testing::Test {
protected:
    // The current ports are kept for TearDown and replaced by silent ones. The plug states and the
    // command queue are globals, so they are reset here to keep one test from influencing the
    // next.
    void SetUp() override {
        saved_ = fanout_SetPortsForTest(fanout_SilentPortsForTest());
        node_.ZigbeeDev = std::make_unique<epInfo_t>();
        node_.ZigbeeDev->endpoint = 1;
        g_SmartPlugOnOffStatus = -1;
        g_UsbOnOffStatus = -1;
        ZCLControl_ResetForTest();
    }
    void TearDown() override {
        // One test sets this flag, and a failed assertion could leave it set, which would change
        // the brightness of lit lights in later tests.
        GwType_GWOVARO = 0;
        ZCLControl_ResetForTest();
        fanout_SetPortsForTest(saved_);
    }
    // Values stay cached until overwritten, so the expectations further down a test build on its
    // earlier Cache calls.
    void Cache(uint16_t cluster, uint16_t attr, int32_t value) {
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&node_, cluster, attr, value, nullptr);
    }
    // The items as "key=value" texts ("key" alone for an item without a value).
    std::vector<std::string> Items(unsigned short kind, int cluster = -1, int attr = -1, int value = -1,
                                   const char *hex = nullptr) {
        // With cluster, attribute and value left at -1 this asks for the full status; with all
        // three given it asks for the items of that report. The raw bytes in hex matter only for
        // values that do not fit the integer.
        cJSON *a = thing_StatusItems(kind, &node_, cluster, attr, value, hex);
        std::vector<std::string> out;
        const cJSON *i = nullptr;
        cJSON_ArrayForEach(i, a) {
            // An item without a value is legal and comes out as its bare key, as "swing" does
            // below. Values are read as strings, so a numeric one would not work here.
            const cJSON *v = cJSON_GetObjectItem(i, "value");
            out.push_back(std::string(cJSON_GetObjectItem(i, "key")->valuestring) + (v ? "=" + std::string(v->valuestring) : ""));
        }
        cJSON_Delete(a);
        return out;
    }
    using V = std::vector<std::string>;
    Zigbee_InfoList node_;
    // The ports that were active before the test, put back by TearDown.
    FanoutPorts saved_{};
};

TEST_F(ThingStatus, ReportsOfLightsAndTheirLevels) {
    // Levels are scaled from 255 to percent and cut to whole numbers: 128 * 100 / 255 = 50, and
    // level 1 gives 0. A level above 255 also gives 0, but only a reported 0 adds on_off=off. An
    // on/off value other than 0 or 1 becomes the text NULL, and an attribute the kind does not
    // handle gives an empty list.
    struct Case {
        unsigned short kind;
        int cluster, attr, value;
        V items;
    } cases[] = {
        {0x0202, 8, 0, 0, {"brightness=0", "on_off=off"}},
        {0x0202, 8, 0, 255, {"brightness=100"}},
        {0x0202, 8, 0, 128, {"brightness=50"}},
        {0x0202, 8, 0, 1, {"brightness=0"}},
        {0x0202, 8, 0, 300, {"brightness=0"}},
        {0x0202, 6, 0, 1, {"on_off=on"}},
        {0x0201, 6, 0, 0, {"on_off=off"}},
        {0x0201, 6, 0, 7, {"on_off=NULL"}},
        {0x0201, 8, 0, 7, {}},
        {0x0204, 0x0300, 0x400A, 25, {"ColorCapabilities=25"}},
        {0x0204, 0x0300, 0x4002, 1, {"colorful=on"}},
        {0x0204, 0x0300, 0x0000, 5, {}},
        {0x0204, 8, 0, 300, {"brightness=0"}},
    };
    for (const Case &c : cases) EXPECT_EQ(Items(c.kind, c.cluster, c.attr, c.value), c.items) << c.kind << " " << c.value;

    Cache(0x0300, 0x0000, 0);    // hue
    Cache(0x0300, 0x0001, 254);  // saturation
    Cache(0x0008, 0x0000, 255);
    // Hue 0 at full saturation is pure red. The colour comes out at full strength although the
    // reported level is 0, as the cache still holds 255.
    EXPECT_EQ(Items(0x0204, 8, 0, 0), (V{"brightness=0", "on_off=off", "rgb=255,0,0"}));
}

TEST_F(ThingStatus, FullStatusOfColourLights) {
    Cache(0x0006, 0x0000, 1);
    Cache(0x0008, 0x0000, 0);
    // Colour temperature is cached in mireds: 1000000 / 370 is about 2702, shown as 2700.
    Cache(0x0300, 0x0007, 370);
    Cache(0x0300, 0x400A, 0x19);
    EXPECT_EQ(Items(0x0203), (V{"on_off=on", "brightness=0", "cct=2700", "ColorCapabilities=25"}));
    GwType_GWOVARO = 1;  // the peer platform shows a lit light at 100
    EXPECT_EQ(Items(0x0203)[1], "brightness=100");
    GwType_GWOVARO = 0;
    // The same conversion at both ends: 153 gives about 6535, shown as 6500, and 454 about 2202,
    // shown as 2200. Zero has no reciprocal and becomes NULL. The index 2 relies on the item order
    // checked above.
    for (auto [mireds, text] : {std::pair{153, "cct=6500"}, {454, "cct=2200"}, {0, "cct=NULL"}}) {
        Cache(0x0300, 0x0007, mireds);
        EXPECT_EQ(Items(0x0203)[2], text);
    }
    // Hue runs to 254, so 85 is about 120.5 degrees, slightly past pure green; that is where the 2
    // in blue comes from. The mired value is still cached, but kind 0x0204 shows no cct item.
    Cache(0x0300, 0x0000, 85);
    Cache(0x0300, 0x0001, 254);
    Cache(0x0008, 0x0000, 255);
    EXPECT_EQ(Items(0x0204), (V{"on_off=on", "brightness=100", "rgb=0,255,2", "ColorCapabilities=25"}));
    // Report-only kinds have no full status.
    for (unsigned short kind : {0x0201, 0x0202, 0x0101, 0x0301, 0x0701, 0x0801}) EXPECT_EQ(Items(kind), V{}) << kind;
}

TEST_F(ThingStatus, SensorsFromTheCacheWithTheirBattery) {
    // The scale depends on the kind: temperature and humidity are hundredths, shown with one and
    // two decimals. Illuminance is logarithmic, 10 to the power of (value - 1) / 10000, so 10001
    // gives 10 and 20001 gives 100. With no battery value cached the battery reads middle.
    struct Case {
        unsigned short kind;
        uint16_t cluster, attr;
        int32_t value;
        const char *first;
    } cases[] = {
        {0x0508, 0x0402, 0, -200, "temperature=-2.0"}, {0x0509, 0x0405, 0, 4550, "humidity=45.50"},
        {0x0510, 0x0400, 0, 1, "illuminance=1"},        {0x0510, 0x0400, 0, 10001, "illuminance=10"},
        {0x0510, 0x0400, 0, 20001, "illuminance=100"},  {0x0512, 0x042B, 1, 2, "tvoc=5.00"},
        {0x0513, 0x042B, 0, 12, "hcho=0.12"},           {0x0511, 0x042A, 0, 35, "pm25=35"},
        {0x0514, 0x040D, 0, 800, "co2=800"},
    };
    for (const Case &c : cases) {
        Cache(c.cluster, c.attr, c.value);
        EXPECT_EQ(Items(c.kind), (V{c.first, "battery_state=middle"}));
        // The reported value 1 is not used, even for the temperature kind whose own attribute this
        // is: the item still shows the cached number.
        EXPECT_EQ(Items(c.kind, 0x0402, 0, 1)[0], c.first);  // the same in a report
    }
    // One status word feeds both items: 0x0201 gives the active state and a low battery, while 0
    // gives normal and middle.
    node_.IASStatus = 0x0201;
    EXPECT_EQ(Items(0x0507), (V{"contact_status=open", "battery_state=low"}));
    EXPECT_EQ(Items(0x0503), (V{"people_status=true", "battery_state=low"}));
    node_.IASStatus = 0;
    EXPECT_EQ(Items(0x0506), (V{"alarm_status=normal", "battery_state=middle"}));
}

TEST_F(ThingStatus, ThermostatsAndFreshAir) {
    // A mode report also carries the switch state, and a mode of 0 gives only on_off=off. The mode
    // key differs by kind, mode for 0x0701 and mode_work for 0x0801, and fan reports count only
    // for 0x0701. Temperatures are hundredths, so 2150 is 21.5.
    struct Case {
        unsigned short kind;
        int cluster, attr, value;
        V items;
    } cases[] = {
        {0x0701, 0x0201, 0x001C, 4, {"on_off=on", "mode=heat"}},
        {0x0801, 0x0201, 0x001C, 4, {"on_off=on", "mode_work=heat"}},
        {0x0701, 0x0201, 0x001C, 2, {"on_off=on", "mode=auto"}},
        {0x0701, 0x0201, 0x001C, 0, {"on_off=off"}},
        {0x0701, 0x0201, 0x0000, 2150, {"room_temp=21.5"}},
        {0x0701, 0x0202, 0x0000, 3, {"fan=high"}},
        {0x0701, 0x0202, 0x1000, 2, {"swing"}},
        {0x0701, 0x0202, 0x1000, 4, {"swing=up_down"}},
        {0x0801, 0x0202, 0x0000, 3, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(Items(c.kind, c.cluster, c.attr, c.value), c.items) << c.attr << " " << c.value;
    // A set-point report takes its mode from the cache, so each check needs its Cache call first.
    // A set point of 0 is replaced by 26.0.
    Cache(0x0201, 0x001C, 3);
    EXPECT_EQ(Items(0x0701, 0x0201, 0x0012, 0), (V{"on_off=on", "mode=cool", "set_temp=26.0"}));
    // Unlike a report of mode 0, a set-point report with mode 0 cached does include mode=off.
    Cache(0x0201, 0x001C, 0);
    EXPECT_EQ(Items(0x0701, 0x0201, 0x0011, 2150), (V{"on_off=off", "mode=off", "set_temp=21.5"}));
    // A mode number without a text of its own counts as on and heating for this kind.
    Cache(0x0201, 0x001C, 9);
    EXPECT_EQ(Items(0x0801, 0x0201, 0x0012, 2150), (V{"on_off=on", "mode_work=heat", "set_temp=21.5"}));

    // Value 4 has no fan text and yields on_off=on twice; the duplicate is kept. Value 2 names a
    // fan speed and then the switch state, and 0 gives off alone.
    Cache(0x0202, 0x0000, 4);
    EXPECT_EQ(Items(0x1301), (V{"on_off=on", "on_off=on"}));
    Cache(0x0202, 0x0000, 0);
    EXPECT_EQ(Items(0x1301), (V{"on_off=off"}));
    Cache(0x0202, 0x0000, 2);
    EXPECT_EQ(Items(0x1301), (V{"fan=medium", "on_off=on"}));
}

TEST_F(ThingStatus, CurtainsRackAndSockets) {
    Cache(0x0102, 0x0008, 40);
    Cache(0x0102, 0x0000, 4);
    EXPECT_EQ(Items(0x0304), (V{"percent=40", "on_off=stop", "WindowCoveringType=4"}));
    EXPECT_EQ(Items(0x0301, 0x0102, 0x8002, 2), (V{"on_off=off"}));
    EXPECT_EQ(Items(0x0301, 0x0006, 0x0000, 1), V{});

    // Only the two curtain attributes are cached by now, so the rack shows its fallbacks: NULL for
    // the switch, false for the functions, 0 for position and remaining times, 180 for the set
    // times.
    V rack = Items(0x1003);
    EXPECT_EQ(rack, (V{"on_off=NULL", "hot_dry=false", "wind_dry=false", "disinfect=false", "position_percent=0",
                       "hot_dry_time_surplus=0", "wind_dry_time_surplus=0", "disinfect_time_surplus=0",
                       "hot_dry_time=180", "wind_dry_time=180", "disinfect_time=180"}));

    // The keys depend on the model text and on the endpoint: here endpoint 1 reports on_off, while
    // endpoint 2 reports the USB switch and the master switch. The plug globals are not reset
    // between these reports, so keep their order.
    std::snprintf(node_.ZigbeeDev->ModelIdentifier, sizeof node_.ZigbeeDev->ModelIdentifier, "KTL43BE-F-QX.65");
    EXPECT_EQ(Items(0x0102, 6, 0, 1), (V{"on_off=on"}));
    node_.ZigbeeDev->endpoint = 2;
    EXPECT_EQ(Items(0x0102, 6, 0, 0), (V{"on_off_usb=off", "on_off_master=off"}));
    node_.ZigbeeDev->endpoint = 1;
    EXPECT_EQ(Items(0x0102, 6, 0, 0), (V{"on_off=off"}));
    // Current arrives in thousandths: 1500 is 1.50.
    EXPECT_EQ(Items(0x0102, 0x0B04, 0x0508, 1500), (V{"current=1.50"}));
    // The count is taken from the hex text, low byte first: 10 27 00 00 is 0x2710 = 10000, in
    // hundredths 100.00. The integer argument of 0 plays no part.
    EXPECT_EQ(Items(0x0102, 0x0702, 0x0000, 0, "10270000"), (V{"total_electricity=100.00"}));
    std::snprintf(node_.ZigbeeDev->ModelIdentifier, sizeof node_.ZigbeeDev->ModelIdentifier, "KTL49B-F-QX.65");
    EXPECT_EQ(Items(0x0101, 6, 0, 1), (V{"on_off=on", "on_off_master=on"}));

    EXPECT_EQ(Items(0x1401, 0x0101, 0x0000, 2), V{"door_status=open"});
    EXPECT_EQ(Items(0x1401, 0x0009, 0x0001, 16), V{"battery_state=low"});
    EXPECT_EQ(Items(0x1401), V{});
}

TEST_F(ThingStatus, MergeReplacesCachedKeysAndAppendsNewOnes) {
    cJSON *info = cJSON_Parse(R"({"status":[{"key":"on_off","value":"off"},{"key":"brightness","value":"10"}]})");
    // brightness is already cached and is replaced where it stands. rgb is new and comes twice;
    // new items are matched against the cached keys only, so both are appended.
    cJSON *items = cJSON_Parse(R"([{"key":"brightness","value":"50"},{"key":"rgb","value":"1,2,3"},{"key":"rgb","value":"4,5,6"}])");
    EXPECT_EQ(QuvixDevice_FunctionSidAttrStatusUpgrade(info, items), 0);
    EXPECT_EQ(Print(cJSON_GetObjectItem(info, "status")),
              R"([{"key":"on_off","value":"off"},{"key":"brightness","value":"50"},{"key":"rgb","value":"1,2,3"},{"key":"rgb","value":"4,5,6"}])");
    // A value that is not a string is refused with -1. The same array then serves as an info
    // object without a status list, which is refused as well.
    cJSON *bad = cJSON_Parse(R"([{"key":"x","value":1}])");
    EXPECT_EQ(QuvixDevice_FunctionSidAttrStatusUpgrade(info, bad), -1);
    EXPECT_EQ(QuvixDevice_FunctionSidAttrStatusUpgrade(bad, items), -1);
    // All three trees are deleted separately, so the merge must copy what it takes from items;
    // moving entries across would free them twice.
    cJSON_Delete(info);
    cJSON_Delete(items);
    cJSON_Delete(bad);
}

TEST_F(ThingStatus, AQueuedCommandOfTheSidHoldsTheReportBackButMarksItsKeys) {
    const char *sid = "0001021F2E3D4CFF020200010000";
    {
        // The queue is filled under its mutex, and the block ends the lock before the mapping
        // call, since a std::mutex cannot be taken twice by the same thread.
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        ZCLControlSt &e = ZCLControl[3];
        e.IsUsed = 1;
        e.ZCLFrameIdTxByVEZAdid = 1;
        std::snprintf(e.ZCLFrameIdTxByVEZAdidSid, sizeof e.ZCLFrameIdTxByVEZAdidSid, "%s", sid);
        e.oid_type_spk = 0x0202;
        // The waiting key carries the same sid and key as the item the report will produce; that
        // match is what gets it marked.
        SidAttributeToZbCmdSt &k = e.SidAttributeToZbCmd[0];
        k.IsUsed = 1;
        std::snprintf(k.Sid, sizeof k.Sid, "%s", sid);
        std::snprintf(k.Key, sizeof k.Key, "brightness");
    }
    cJSON *info = cJSON_Parse(R"({"status":[]})");
    // The returned array is dropped unread. What counts is that info is updated all the same, with
    // 128 turned into 50, and that the queued key is marked.
    cJSON_Delete(QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus(sid, info, 0x0202, &node_, 8, 0, 128, nullptr));
    EXPECT_EQ(Print(cJSON_GetObjectItem(info, "status")), R"([{"key":"brightness","value":"50"}])");
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    EXPECT_EQ(ZCLControl[3].SidAttributeToZbCmd[0].ZCLReportMappingKeyValueIfSuccess, 1);
    cJSON_Delete(info);
}

}  // namespace
