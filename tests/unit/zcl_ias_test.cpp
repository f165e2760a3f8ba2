// IAS Zone sensors and warning devices: the bytes of Start Warning, Squawk, the CIE address write and the enroll
// response, and what a Zone Status Change Notification becomes (event, cache, alarm engine, delay table).
#include "security_fixture.h"

#include "commands/command_dispatch.h"
#include "coord/coord_readout.h"
#include "zcl/attr_cache.h"
#include "zcl/default_response.h"
#include "zcl/sensor_delay_report.h"
#include "zcl/zcl_ias.h"

namespace {
using namespace sectest;

// Feeds hand-built notifications and JSON requests straight into the IAS handlers and compares
// what comes out: serial frames, published messages, the attribute cache, the node's own fields
// and the delay table. Notify wraps the bytes laid out by Notification, and Call wraps a JSON
// request for one device. The delay table and the ZCL queue are globals, so their entries are read
// here under their own mutexes, and the fixture empties the delay table before each test.
struct Ias : Alarm {
    void SetUp() override {
        Alarm::SetUp();
        // The table outlives a test: the entries of the full-table test would otherwise still be
        // counted by DelayEntries() in the next one.
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        for (SensorDelayReportSt &e : g_SensorDelayReportStVar) e = SensorDelayReportSt{};
    }
    static Bytes Notification(const Dev &d, uint16_t status, size_t dataLen = 6) {
        // Both 16-bit fields go low byte first: status, extended status 0, zone id 7, delay 5.
        // Status 0x0021 gives 21 00 00 07 05 00.
        Bytes data{static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8), 0x00, 0x07, 0x05, 0x00};
        // A dataLen of 5 cuts off the high byte of the delay, which makes the notification too
        // short.
        data.resize(dataLen);
        return Body(0x11, 1, 0x0500, 0x00, data, d.nwk);
    }
    void Notify(const Dev &d, uint16_t status, size_t dataLen = 6) {
        Bytes b = Notification(d, status, dataLen);
        Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(b.data());
    }
    static int DelayEntries() {
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        int n = 0;
        // Adding the flag counts entries only as long as IsUsed is 0 or 1.
        for (const SensorDelayReportSt &e : g_SensorDelayReportStVar) n += e.IsUsed;
        return n;
    }
    static void Call(void (*h)(int, char *, unsigned char, cJSON *), const Dev &d, const char *data) {
        JsonHolder j(data);
        // Room for 16 hex digits and the terminator. The handler takes a writable char pointer, so
        // it gets a copy of the device's text.
        char mac[17];
        std::strcpy(mac, d.text);
        h(7, mac, 1, j.get());
    }
};

TEST_F(Ias, WarningAndEnrolmentFramesCarryTheirBytes) {
    Add(kSiren, 0x0403, "Siren");
    // Mode, strobe and level share the first byte: 1 in the high four bits, strobe 1 worth 4,
    // level 3, so 0x10 + 4 + 3 = 0x17. Duration 30 follows as 1E 00, duty cycle 50 as 32.
    Call(Device_ZCLR7XIASWDClientCommandsSend_StartWarning, kSiren,
         R"({"WarningMode":1,"Strobe":1,"SirenLevel":3,"WarningDuration":30,"StrobeDutyCycle":50,"StrobeLevel":1})");
    // Packed the same way into a single byte: mode 0, strobe 1 worth 4, level 2, so 0x06.
    Call(Device_ZCLR7XIASWDClientCommandsSend_Squawk, kSiren, R"({"WarningMode":0,"Strobe":1,"SirenLevel":2})");
    uint8_t nwk[2] = {kDoor.nwk[0], kDoor.nwk[1]};
    uint8_t cie[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    Device_MsBindIASToZbGw_SPSend(0, 0, nwk, 1, cie);
    Device_MsSendEnrollIAS_SPSend(0, 0, nwk, 1, 2, 0, 0);
    std::vector<Bytes> f = Frames();
    ASSERT_EQ(f.size(), 4u);
    // Start Warning: tracked (frame id, response asked), cluster 0x0502 command 0: 17 1E 00 32 01.
    EXPECT_NE(f[0][3], 0);
    EXPECT_EQ(f[0][4], 1);
    // The payload starts at index 15, after the command at 12 and the two length bytes at 13. The
    // last two bytes of the frame are left out of the comparison.
    EXPECT_EQ(Bytes(f[0].begin() + 9, f[0].end() - 2), (Bytes{0x01, 0x02, 0x05, 0x00, 0x05, 0x00, 0x17, 0x1E, 0x00, 0x32, 0x01}));
    // Squawk: untracked, 06.
    EXPECT_EQ(Bytes(f[1].begin() + 3, f[1].end() - 2),
              (Bytes{0x00, 0x00, 0x06, 0x10, 0x01, 0x02, 0x01, 0x02, 0x05, 0x01, 0x01, 0x00, 0x06}));
    // CIE address write (general Write Attributes of 0x0010, EUI-64, the coordinator's MAC in stored order).
    EXPECT_EQ(f[2], (Bytes{0xFE, 0x19, 0x00, 0x00, 0x00, 0x01, 0x10, 0x01, 0x02, 0x00, 0x00, 0x05, 0x02, 0x0B, 0x00, 0x10,
                           0x00, 0xF0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, f[2][26], f[2][27]}));
    // Zone Enroll Response: code 0, zone 0.
    EXPECT_EQ(Bytes(f[3].begin() + 3, f[3].end() - 2),
              (Bytes{0x00, 0x00, 0x01, 0x10, 0x01, 0x02, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00}));

    // The Start Warning's queue entry is released by its Default Response.
    auto used = [] {
        // The lock ends with each call, so the mutex is free again when Device_ZCLDefaultResponse
        // runs.
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        int n = 0;
        for (const ZCLControlSt &e : ZCLControl) n += e.IsUsed;
        return n;
    };
    // Four frames went out, but only the Start Warning holds an entry.
    EXPECT_EQ(used(), 1);
    // The frame id taken from the sent frame ties the answer to its entry. The payload is the
    // answered command 0 and status 0.
    Bytes ack = Body(f[0][3], 0, 0x0502, 0x0B, {0x00, 0x00}, kSiren.nwk);
    Device_ZCLDefaultResponse(ack.data());
    EXPECT_EQ(used(), 0);

    // Unknown device: error 3; missing members: nothing at all.
    gPublished.clear();
    // The door was not added in this test. Its data lacks members too, so the error also shows
    // that the device is looked up before the members are checked.
    Call(Device_ZCLR7XIASWDClientCommandsSend_StartWarning, kDoor, R"({"WarningMode":1})");
    auto err = Datas("Error_Respon");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(Num(err[0], "Error"), kErrorUnknownDevice);
    gPublished.clear();
    Call(Device_ZCLR7XIASWDClientCommandsSend_StartWarning, kSiren, R"({"WarningMode":1,"Strobe":1})");
    // All members are there, but Strobe is text, which counts as missing.
    Call(Device_ZCLR7XIASWDClientCommandsSend_Squawk, kSiren, R"({"WarningMode":1,"Strobe":"1","SirenLevel":2})");
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(Ias, ANotificationBecomesEventCacheAndAlarmInput) {
    ZigbeeNode door = Add(kDoor);
    Sensor(kDoor, 1);  // a 24-hour zone: any trigger alarms
    gPublished.clear();
    // 0x0021 has bit 0 (Alarm1) and bit 5 (RestoreReports) set.
    Notify(kDoor, 0x0021);
    auto ev = Datas("IASInfoReport");
    ASSERT_EQ(ev.size(), 1u);
    const std::pair<const char *, int> bits[] = {{"Alarm1", 1}, {"Alarm2", 0}, {"Tamper", 0}, {"Battery", 0},
                                                 {"SupervisionReports", 0}, {"RestoreReports", 1}, {"Trouble", 0},
                                                 {"AC_Mains", 0}, {"Test", 0}, {"BatteryDefect", 0},
                                                 {"ZoneStatus", 0x21}, {"ExtendedStatus", 0}, {"ZoneId", 7}, {"Delay", 5}};
    for (const auto &[key, value] : bits) EXPECT_EQ(Num(ev[0], key), value) << key;
    JsonHolder whole(Topic("IASInfoReport")[0].payload);
    // 1280 is cluster 0x0500 in decimal.
    EXPECT_EQ(Num(whole.get(), "Data_ID"), 1280);
    EXPECT_EQ(Str(whole.get(), "DeviceAddr"), kDoor.text);
    auto cached = Device_EPDeviceCIdAttriIdValue(door.get(), 0x0500, 0x0501);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->AttriButeData, 33);
    EXPECT_EQ(door->IASStatus, 0x21);
    EXPECT_EQ(gLogicEvents, 1);
    EXPECT_EQ(Count("Security_ModeTriggerReport"), 1u);  // the alarm engine had it
    bool dataCollect = false;
    for (const CloudSent &c : gCloud) dataCollect |= c.topic == "IASInfoReport";
    EXPECT_TRUE(dataCollect);

    // One delay entry per sensor, updated in place.
    EXPECT_EQ(DelayEntries(), 1);
    // Only bit 5 remains, so the entry keeps 0x20 as its status while its Alarm1 value falls to 0.
    Notify(kDoor, 0x0020);
    EXPECT_EQ(DelayEntries(), 1);
    {
        // DelayEntries() takes this same non-recursive mutex, so it must not be called inside this
        // block.
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        EXPECT_EQ(g_SensorDelayReportStVar[0].AttrValue, 0x20);
        EXPECT_EQ(g_SensorDelayReportStVar[0].Alarm1Value, 0);
        EXPECT_STREQ(g_SensorDelayReportStVar[0].MacStr, kDoor.text);
    }

    // A zone that does not hold the sensor: the node forgets it.
    door->SecurityZoneId = 4;
    // Sensor() put the door in zone 1, while its node now claims zone 4.
    Notify(kDoor, 0x0001);
    EXPECT_EQ(door->SecurityZoneId, 0);

    // Shorter than its fixed fields: dropped.
    gPublished.clear();
    Notify(kDoor, 0x0001, 5);
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(Ias, AFullDelayTableStillReportsTheEvent) {
    {
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        for (int i = 0; i < kSensorDelayReports; ++i) {
            g_SensorDelayReportStVar[i].IsUsed = 1;
            // Sixteen digits and the terminator fill MacStr. With every slot in use under a
            // made-up address, the motion sensor finds neither a free entry nor one of its own.
            std::snprintf(g_SensorDelayReportStVar[i].MacStr, 17, "%016d", i);
        }
    }
    Add(kMotion);
    Notify(kMotion, 0x0001);
    EXPECT_EQ(Count("IASInfoReport"), 1u);
    // The count stays at the table's size: the event went out without an entry being added.
    EXPECT_EQ(DelayEntries(), kSensorDelayReports);
}
}  // namespace
