// Fixture of the alarm tests: the ZCL fixture (scratch root, device file, serial pipe, broker recorder) plus the
// zone, mode and user tables loaded as at start (fixed zones and modes made), a recorder of what goes to the cloud,
// a frozen clock that the tests step with the timer service, and helpers for devices and requests.
#pragma once
#include "zcl_fixture.h"

#include <chrono>

#include "automation/security_actions.h"
#include "automation/security_engine.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "automation/logic_trigger.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"
#include "thing/topics/thing_listeners.h"
#include "zcl/security_ports.h"
#include "zcl/zcl_events.h"

namespace sectest {
using namespace zcltest;

struct CloudSent {
    std::string topic, payload;  // topic: prefix and name
};
inline std::vector<CloudSent> gCloud;
inline int gLogicEvents = 0;  // attribute events the logic's condition trigger got
inline void Cloud(int, char *payload, int len, char *prefix, char *topic) {
    gCloud.push_back({std::string(prefix) + topic, std::string(payload, len)});
}

// Devices of the tests: MAC bytes as stored (least significant first).
struct Dev {
    uint8_t mac[8];
    uint8_t nwk[2];
    const char *text;  // the MAC text
};
constexpr Dev kDoor{{0x01, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x01, 0x10}, "00124b0000000001"};
constexpr Dev kMotion{{0x02, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x02, 0x10}, "00124b0000000002"};
constexpr Dev kSmoke{{0x03, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x03, 0x10}, "00124b0000000003"};
constexpr Dev kFence{{0x04, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x04, 0x10}, "00124b0000000004"};
constexpr Dev kSilent{{0x05, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x05, 0x10}, "00124b0000000005"};
constexpr Dev kSiren{{0x06, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x06, 0x10}, "00124b0000000006"};
constexpr Dev kLamp{{0x07, 0, 0, 0, 0, 0x4b, 0x12, 0}, {0x07, 0x10}, "00124b0000000007"};

constexpr char kToken[] = "0123456789abcdef0123456789abcdef-app";  // longer than 32: held whole

struct Alarm : ZclFixture {
    // A zone status reaches only the counted condition trigger; every other value goes where the wiring sends it.
    static bool Zone(const zcl_AttributeEvent &e) { return e.source == zcl_Source::ZoneStatus; }
    static void CountLogic(const zcl_AttributeEvent &e) {
        if (!Zone(e)) return Logic_OnAttributeCondition(e);
        gLogicEvents += e.step == zcl_Step::Rules;
    }
    static void IgnoreCounter(const zcl_AttributeEvent &e) {
        if (!Zone(e)) Logic_OnAttributeCounter(e);
    }
    static void IgnoreThing(const zcl_AttributeEvent &e) {
        if (!Zone(e)) thing_OnAttributeEvent(e);
    }

    WallTime now = std::chrono::system_clock::from_time_t(1700000000);

    void SetUp() override {
        ZclFixture::SetUp();
        FanoutPorts ports = fanout_Ports();
        ports.cloud = Cloud;
        fanout_SetPortsForTest(ports);
        gCloud.clear();
        zcl_SetSecurityPorts({Security_ZoneStatusChangeNotificationHandle});
        Notifier<zcl_AttributeEvent> &events = zcl_AttributeEvents();
        events.replaceForTest(Logic_OnAttributeCondition, CountLogic);
        events.replaceForTest(Logic_OnAttributeCounter, IgnoreCounter);
        events.replaceForTest(thing_OnAttributeEvent, IgnoreThing);
        gLogicEvents = 0;
        platform_SetClockForTest(now);
        ctimer_ResetForTest();
        security_ResetEngineForTest();
        security_ResetSecretTriesForTest();
        g_SecurityMode = 0;
        g_SecurityDelayTime = 10;
        g_SecurityGoOutDelayTime = 10;
        store_ClearSecurityUsers();
        const std::string dir = platform_Path("/home/qdu/qzkDat/");
        SecurityListInitDatabase((dir + "ZbGwSecurityZoneInfoFile.dat").c_str());
        SecurityModeListInitDatabase((dir + "ZbGwSecurityModeInfoFile.dat").c_str());
        SecurityUserInfoListInitDatabase((dir + "ZbGwSecurityUserInfoFile.dat").c_str());
        Load();
        Request(Security_AdminLogin, R"({"Password":"qutep","LoginToken":")" + std::string(kToken) + "\"}");
        Frames();
        gPublished.clear();
    }
    void TearDown() override {
        Notifier<zcl_AttributeEvent> &events = zcl_AttributeEvents();
        events.replaceForTest(CountLogic, Logic_OnAttributeCondition);
        events.replaceForTest(IgnoreCounter, Logic_OnAttributeCounter);
        events.replaceForTest(IgnoreThing, thing_OnAttributeEvent);
        zcl_SetSecurityPorts({});
        ctimer_ResetForTest();
        security_ResetEngineForTest();
        securityList_CloseDatabase();
        securityModeList_CloseDatabase();
        securityUser_CloseDatabase();
        platform_SetClockForTest(std::nullopt);
        ZclFixture::TearDown();
    }

    // The master's load of the alarm tables at start.
    static void Load() {
        SecurityListToMemory();
        SecurityModeDbToMemory();
        SecurityUserInfoToMemory();
        Security_ModeGWLoadAtHomeMode();
        Security_ModeGWLoadLeaveHomeMode();
        Security_ModeGWLoadAllZone();
        Security_ZoneInfoUpdateToEPDeviceList();
    }

    // Moves the frozen clock on and lets the timer service fire what is due.
    void Step(int seconds) {
        now += std::chrono::seconds(seconds);
        platform_SetClockForTest(now);
        ctimer_FireDue(now);
    }

    static ZigbeeNode Add(const Dev &d, uint16_t deviceId = 0x0402, const char *name = "Sensor", uint8_t ep = 1) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, d.mac, 8);
        std::memcpy(n->ZigbeeDev->nwkAddr, d.nwk, 2);
        n->ZigbeeDev->endpoint = ep;
        n->ZigbeeDev->deviceID[0] = deviceId & 0xFF;
        n->ZigbeeDev->deviceID[1] = deviceId >> 8;
        std::strcpy(n->ZigbeeDev->deviceName, name);
        n->OldEq = 1;
        AddZigbeeDevAtHead(n);
        return n;
    }

    using Handler = void (*)(int, cJSON *);
    // Runs a handler with "Data" parsed from the text (the login token added when asked) as client 7.
    static void Request(Handler h, const std::string &data, bool withToken = false) {
        JsonHolder d(data);
        ASSERT_TRUE(d.get()) << data;
        if (withToken) cJSON_AddStringToObject(d.get(), "LoginToken", kToken);
        h(7, d.get());
    }
    static void Admin(Handler h, const std::string &data) { Request(h, data, true); }

    // A sensor in a zone (through 4003); trigger bits 1 (alarm 1).
    void Sensor(const Dev &d, int zone, int moment = 0, int trigger = 1) {
        if (!GetZigbeeDevByMacEpoint(d.mac, 1)) Add(d);
        Admin(Security_ZoneAddInputSecurityDevice,
              "{\"ZoneId\":" + std::to_string(zone) + ",\"DeviceList\":[{\"MacAddr\":\"" + d.text +
                  "\",\"Epoint\":1,\"MomentStatus\":" + std::to_string(moment) +
                  ",\"TriggerZoneStatus\":" + std::to_string(trigger) + "}]}");
    }
    static int Status(const Dev &d, uint16_t status) {
        uint8_t mac[8];
        std::memcpy(mac, d.mac, 8);
        ZigbeeNode n = GetZigbeeDevByMacEpoint(mac, 1);
        return Security_ZoneStatusChangeNotificationHandle(mac, 1, n ? n->SecurityZoneId : 0, status);
    }

    // The "Data" objects published on a topic since the last clear, oldest first.
    std::vector<JsonHolder *> held;
    std::vector<cJSON *> Datas(const std::string &topic) {
        std::vector<cJSON *> out;
        std::lock_guard<std::mutex> lock(gPublishedLock);
        for (const Published &p : gPublished) {
            if (p.topic != topic) continue;
            held.push_back(new JsonHolder(p.payload));
            out.push_back(cJSON_GetObjectItem(held.back()->get(), "Data"));
        }
        return out;
    }
    ~Alarm() override {
        for (JsonHolder *h : held) delete h;
    }
    static int Num(const cJSON *o, const char *key) {
        const cJSON *i = cJSON_GetObjectItem(o, key);
        return cJSON_IsNumber(i) ? i->valueint : -9999;
    }
    static std::string Str(const cJSON *o, const char *key) {
        const cJSON *i = cJSON_GetObjectItem(o, key);
        return cJSON_IsString(i) ? i->valuestring : "<none>";
    }
    static size_t Count(const std::string &topic) {
        size_t n = 0;
        std::lock_guard<std::mutex> lock(gPublishedLock);
        for (const Published &p : gPublished) n += p.topic == topic;
        return n;
    }

    // The ZCL frames written since the last call, as (cluster, command, data).
    struct Zcl {
        uint16_t nwk;
        uint16_t cluster;
        uint8_t command;
        Bytes data;
    };
    std::vector<Zcl> ZclFrames() {
        std::vector<Zcl> out;
        for (const Bytes &f : Frames()) {
            if (f.size() < 17) continue;
            out.push_back({static_cast<uint16_t>(f[5] | f[6] << 8), static_cast<uint16_t>(f[10] | f[11] << 8), f[12],
                           Bytes(f.begin() + 15, f.end() - 2)});
        }
        return out;
    }
};

}  // namespace sectest
