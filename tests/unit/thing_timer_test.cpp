// The bridge's 10 ms duties, tick by tick: the link check and the missed-heartbeat rule, the start duty, idle
// motion sensors and virtual-group time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "thing/model/thing_state.h"
#include "thing/link/topic_frame.h"
#include "thing/link/uds_link.h"
#include "thing/services/device_oid_list.h"
#include "thing/topics/zbdriver.h"
#include "zcl/sensor_delay_report.h"
#include "store/ep_groups.h"

namespace {

// Guards the two lists below. Debug lines can also come from the start duty's thread, so Record
// and BrokerAll append under this lock, and Connects counts under it.
std::mutex sLock;
std::vector<std::string> sTopics;  // frames the link wrote
std::vector<std::string> sDebug;   // "DebugRsp" lines

// Stands in for the link's writer. It returns the full size, as a write that took the whole frame
// would, and holds the lock while the frame is cut because the callback appends to sTopics.
int Record(const unsigned char *frame, int size) {
    std::string text(reinterpret_cast<const char *>(frame), static_cast<size_t>(size));
    std::lock_guard<std::mutex> lock(sLock);
    topicframe_Cut(text, [](const LinkFrame &f) { sTopics.emplace_back(f.topic); });
    return size;
}

void BrokerAll(char *payload, int len, char *topic, unsigned short) {
    std::lock_guard<std::mutex> lock(sLock);
    // The payload is copied by its given length, so no terminator is needed. Messages on other
    // topics are dropped.
    if (std::strcmp(topic, "DebugRsp") == 0) sDebug.emplace_back(payload, static_cast<size_t>(len));
}

size_t Connects() {
    std::lock_guard<std::mutex> lock(sLock);
    size_t n = 0;
    for (const std::string &t : sTopics) n += t == "/user/ipc/custom/driver/connect";
    return n;
}

void Ticks(int n) {
    // Calls the timer directly, so no real time passes: 1000 ticks stand for 10 seconds but run at
    // once. Work handed to a thread still needs a real wait.
    for (int i = 0; i < n; ++i) ZBDriver_TimerTick();
}

class ThingTimer : public ::testing::Test {
protected:
    void SetUp() override {
        FanoutPorts ports = fanout_SilentPortsForTest();
        // The ports and the writer are replaced before the first tick, so that whatever the 1000
        // warm-up ticks send is captured here.
        ports.brokerAll = BrokerAll;
        saved_ = fanout_SetPortsForTest(ports);
        uds_SetWriterForTest(Record);
        uds_SetCheckPeriodForTest(101);
        ZBDriver_ResetTicksForTest();
        Ticks(1000);  // past the start duty, which the test of its own looks at
        WaitForStartDuty();
        runtime_JoinAllThreads();  // its last debug lines come before the test's own
        // Cleared without the lock, which is sound only because the threads that could still
        // append were joined just before.
        sTopics.clear();
        sDebug.clear();
        unixClientSocketConnectStatus = 1;
        unixClientConnectStatus = 0;
        // Set a second time to restart the count. After 1000 ticks a running count would stand at
        // 1000 - 9 * 101 = 91, and the first check would come on a test's 10th tick, not its
        // 101st.
        uds_SetCheckPeriodForTest(101);
    }
    void TearDown() override {
        // Joined before the writer and the ports are put back, so that no thread is still sending
        // through them while they change.
        runtime_JoinAllThreads();  // the start duties' short threads
        uds_SetWriterForTest(nullptr);
        fanout_SetPortsForTest(saved_);
        unixClientSocketConnectStatus = 0;
        unixClientConnectStatus = 0;
        devList_Clear();
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        for (auto &e : g_SensorDelayReportStVar) e = SensorDelayReportSt{};
    }
    static void WaitForStartDuty() {
        // Polls for at most 200 * 10 ms = 2 seconds and then returns without a failure. A list
        // left by an earlier test ends the wait at once.
        for (int i = 0; i < 200; ++i) {
            {
                // The inner block releases the mutex before the sleep; holding it through the
                // sleep would keep the duty from storing the list.
                std::lock_guard lock(operate_sid_list_mutex);
                if (g_MappingTableGwUpgradeJsonList) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    FanoutPorts saved_{};
};

TEST_F(ThingTimer, LinkCheckRepeatsTheConnectUntilRegisteredAndDropsASilentHost) {
    Ticks(100);
    EXPECT_EQ(Connects(), 0u);
    Ticks(1);  // the 101st tick checks
    EXPECT_EQ(Connects(), 1u);
    // Three more periods give three more connects, 1 + 3 = 4, because nothing here marks the host
    // as registered.
    Ticks(101 * 3);
    EXPECT_EQ(Connects(), 4u);

    unixClientConnectStatus = 1;  // the host answered
    unixClientConnectTimeout = 0;
    // 80 checks without a heartbeat are still tolerated. The check that drops the host sends no
    // connect itself, so the count stays at 4 until the following check.
    Ticks(101 * 80);
    EXPECT_EQ(unixClientConnectStatus.load(), 1);
    Ticks(101);  // the 81st check without a heartbeat
    EXPECT_EQ(unixClientConnectStatus.load(), 0);
    EXPECT_EQ(Connects(), 4u);
    Ticks(101);  // and the next one asks again
    EXPECT_EQ(Connects(), 5u);

    // A heartbeat in between restarts the count.
    unixClientConnectStatus = 1;
    // 60 + 60 = 120 checks exceed the limit of 80, but neither stretch does alone. Nothing here
    // registers the host again, so a drop in either one would still show at the end.
    Ticks(101 * 60);
    unixClientConnectTimeout = 0;
    Ticks(101 * 60);
    EXPECT_EQ(unixClientConnectStatus.load(), 1);
}

TEST_F(ThingTimer, StartDutyRunsOnceOnTheThousandthTick) {
    {
        std::lock_guard lock(operate_sid_list_mutex);
        // Removes the list left by SetUp's warm-up, so that a list seen later must come from this
        // test's own ticks.
        cJSON_Delete(g_MappingTableGwUpgradeJsonList);
        g_MappingTableGwUpgradeJsonList = nullptr;
    }
    const int type = GwType_GWZigbee.exchange(1);
    ZBDriver_ResetTicksForTest();
    Ticks(1000);
    // The absence of a list cannot be polled for, so the test gives the duty's thread a fixed 100
    // ms to produce one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(operate_sid_list_mutex);
        EXPECT_EQ(g_MappingTableGwUpgradeJsonList, nullptr);  // a ZigBee-gateway board keeps no upgrade list
    }
    GwType_GWZigbee = 0;
    ZBDriver_ResetTicksForTest();
    Ticks(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(operate_sid_list_mutex);
        EXPECT_EQ(g_MappingTableGwUpgradeJsonList, nullptr);
    }
    Ticks(1);
    WaitForStartDuty();
    {
        std::lock_guard lock(operate_sid_list_mutex);
        ASSERT_NE(g_MappingTableGwUpgradeJsonList, nullptr);
        EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(g_MappingTableGwUpgradeJsonList, "objects")));
        cJSON_Delete(g_MappingTableGwUpgradeJsonList);
        g_MappingTableGwUpgradeJsonList = nullptr;
    }
    // The list was set to null again above, so a second run within these 2000 ticks would show as
    // a new list.
    Ticks(2000);  // never again
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(operate_sid_list_mutex);
    EXPECT_EQ(g_MappingTableGwUpgradeJsonList, nullptr);
    GwType_GWZigbee = type;
}

TEST_F(ThingTimer, SilentMotionSensorIsReportedIdleAfterFiftySeconds) {
    auto node = std::make_shared<Zigbee_InfoList>();
    node->ZigbeeDev = std::make_unique<epInfo_t>();
    // The address is stored low byte first, while MacStr below spells the same address high byte
    // first. Both must agree for the slot to lead to this node.
    const uint8_t mac[8] = {0x4c, 0x3d, 0x2e, 0x1f, 0x00, 0x4b, 0x12, 0x00};
    std::memcpy(node->ZigbeeDev->MacAddr, mac, 8);
    node->ZigbeeDev->endpoint = 1;
    node->IASStatus = 1;
    devList_AppendAtTail(node);
    auto put = [](int slot, uint8_t alarm) {
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        SensorDelayReportSt &e = g_SensorDelayReportStVar[slot];
        std::snprintf(e.MacStr, sizeof e.MacStr, "00124b001f2e3d4c");
        e.Ep = 1;
        e.ClusterId = 0x0500;
        e.AttrId = 0x0501;
        e.Alarm1Value = alarm;
        e.TimeCheck = 0;
        e.IsUsed = 1;
    };
    auto used = [](int slot) {
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        return g_SensorDelayReportStVar[slot].IsUsed == 1;
    };
    put(0, 1);
    put(1, 0);  // no alarm to take back: stays, its count restarts
    Ticks(4000);
    put(0, 1);  // a new notification restarts the count
    // 4999 ticks after the second put are 8999 after the first, so the sensor would already be
    // idle had TimeCheck not gone back to 0. The next two ticks cross the 5000 limit.
    Ticks(4999);
    EXPECT_TRUE(used(0));
    EXPECT_EQ(node->IASStatus, 1);
    Ticks(2);
    EXPECT_FALSE(used(0));
    EXPECT_EQ(node->IASStatus, 0);
    EXPECT_TRUE(used(1));
}

TEST_F(ThingTimer, GroupConfigurationTimesOutOrSucceeds) {
    auto put = [](int slot, uint16_t group, uint16_t rx, int32_t status) {
        std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
        LinkGroupSt &g = g_LinkGroupSt[slot];
        // Clears the whole slot first, so that nothing an earlier use left in it counts towards
        // the time-out.
        g = LinkGroupSt{};
        std::snprintf(g.Sid, sizeof g.Sid, "G%d", slot);
        g.GroupId = group;
        g.RxGroupId = rx;
        g.Status = status;
        g.IsUsed = 1;
    };
    auto used = [](int slot) {
        std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
        return g_LinkGroupSt[slot].IsUsed == 1;
    };
    // Status 0 alone is no success: RxGroupId is still 0 and does not match group 7, so the slot
    // counts as unanswered.
    put(0, 7, 0, 0);     // no answer yet
    put(1, 7, 7, 0x8A);  // already a member: success
    put(2, 7, 7, 0x85);  // refused: waits for the time-out
    Ticks(1);
    EXPECT_TRUE(used(0));
    EXPECT_FALSE(used(1));
    EXPECT_TRUE(used(2));
    // 1 + 498 = 499 ticks leave slot 0 waiting; the 500th frees both it and the refused slot 2.
    Ticks(498);
    EXPECT_TRUE(used(0));
    Ticks(1);
    EXPECT_FALSE(used(0));
    EXPECT_FALSE(used(2));
    std::lock_guard<std::mutex> lock(sLock);
    // One line per slot: the success of slot 1 on the first tick, then two time-outs on the 500th.
    // rfind with position 0 tests only how a line begins.
    ASSERT_EQ(sDebug.size(), 3u);
    EXPECT_EQ(sDebug[0].rfind("success", 0), 0u);
    EXPECT_EQ(sDebug[1].rfind("timeout", 0), 0u);
}

}  // namespace
