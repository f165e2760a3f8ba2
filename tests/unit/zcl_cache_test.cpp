// The attribute cache: change detection, the ring of 30 slots, the thermostat mode memory.
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"
#include "zcl_fixture.h"

namespace {
using namespace zcltest;

// Feeds attribute reports into a Zigbee_InfoList on the stack and looks at the change flag, the
// slots and the thermostat mode file. An insertion counts as a change; a later report for the same
// cluster and attribute is compared with what its slot holds, by text if one came, else by value.
// A full ring gives up its oldest insertion. The mode test alone uses the fixture, as it touches a
// file and a global.
TEST(ZclCache, ChangeDetectionFollowsTextWhenGiven) {
    Zigbee_InfoList n;
    EXPECT_FALSE(Device_EPDeviceCIdAttriIdValue(&n, 6, 0).has_value());
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 6, 0, 1, "01")->IsChange, 1);
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 6, 0, 1, "01")->IsChange, 0);
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 6, 0, 0, "00")->IsChange, 1);
    // A long value is stored as -1 with its text: the text decides.
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0, 5, -1, "0341424");
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0, 5, -1, "03414243")->IsChange, 1);
    // The value goes from -1 to 7 but the text is the same, so no change is reported.
    EXPECT_EQ(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0, 5, 7, "03414243")->IsChange, 0);
    // Without text the value decides and the stored text stays.
    auto s = Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0, 5, 8, nullptr);
    EXPECT_EQ(s->IsChange, 1);
    EXPECT_STREQ(s->AttriButeDataHex, "03414243");
    EXPECT_EQ(n.AttriButeStatusNum, 2);
    EXPECT_FALSE(Device_EPDeviceCIdAttriIdValueIsChangeUpdate(nullptr, 6, 0, 1, nullptr).has_value());
}

TEST(ZclCache, ThirtySlotsReplacedOldestInsertionFirst) {
    Zigbee_InfoList n;
    for (uint16_t a = 0; a < 30; ++a) Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 1, a, a, nullptr);
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 1, 0, 99, nullptr);  // an update, not an insertion
    // The 31st insertion takes slot 0 and drops attribute 0, though that was updated just before:
    // an update does not renew an entry's age.
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 2, 100, 1, nullptr);
    EXPECT_EQ(n.AttriStatus[0].ClusterId, 2);
    EXPECT_FALSE(Device_EPDeviceCIdAttriIdValue(&n, 1, 0).has_value());
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 2, 101, 1, nullptr);
    EXPECT_EQ(n.AttriStatus[1].AttriButeId, 101);
    for (uint16_t a = 200; a < 500; ++a) Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 3, a, a, nullptr);
    // After 332 insertions (30 + 2 + 300) the counter is no entry count: it stays within 30 to 59,
    // while the snapshot gives the 30 entries held.
    EXPECT_GE(n.AttriButeStatusNum, 30);
    EXPECT_LT(n.AttriButeStatusNum, 60);
    AttriButeStatus all[kAttriStatusSlots];
    ASSERT_EQ(zcl_CacheSnapshot(&n, all), 30);
    for (const AttriButeStatus &s : all) EXPECT_GE(s.AttriButeId, 470);  // the last 30 insertions
}

using ZclCacheFile = ZclFixture;

std::string ModeFile() {
    std::ifstream f(platform_Path("/home/qdu/qzkDat/thermostat_mode"));
    if (!f) return "<none>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(ZclCacheFile, ThermostatModeIsRememberedOnlyOnANonZeroChange) {
    Zigbee_InfoList n;
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0x0201, 0x001C, 3, nullptr);
    // The first report, 3, is an insertion and leaves no file; the step from 3 to 4 writes one.
    EXPECT_EQ(ModeFile(), "<none>");
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0x0201, 0x001C, 4, nullptr);
    EXPECT_EQ(ModeFile(), "4\n");
    EXPECT_EQ(g_ThermostatKeyMode, 4);
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(&n, 0x0201, 0x001C, 0, nullptr);
    EXPECT_EQ(ModeFile(), "4\n");
}

}  // namespace
