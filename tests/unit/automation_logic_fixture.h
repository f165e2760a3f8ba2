// Shared fixture of the logic tests: the ZCL fixture's scratch root, light and serial pipe, plus the logic table, a
// clock set to a chosen local time (zone CST-8 unless a test sets another), the timer service driven by hand and
// the arm/disarm codes "111111,222222,333333", and the lower floors' hooks into the logic rules.
#pragma once
#include <cjson/cJSON.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "automation/logic_add.h"
#include "automation/logic_codes.h"
#include "automation/logic_exec.h"
#include "automation/logic_site.h"
#include "automation/logic_state.h"
#include "automation/logic_trigger.h"
#include "automation/time_logic.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "runtime/lifecycle.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "zcl_fixture.h"

namespace logictest {

using zcltest::JsonHolder;
using zcltest::Published;

inline time_t LocalTime(const char *text) { return *platform_ParseLocalTime(text); }

inline std::string LocalText(time_t t) {
    struct tm d = platform_LocalTime(t);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &d);
    return s;
}

struct LogicFixture : zcltest::ZclFixture {
    time_t now = 0;

    void SetUp() override {
        ZclFixture::SetUp();
        SetZone("CST-8");
        SetClock("2024-06-21 07:00:00");
        g_IfMasterGw = 1;
        ctimer_ResetForTest();
        timeLogic_ClearForTest();
        logic_ResetTriggersForTest();
        logic_ResetSiteForTest();
        logic_SetActionCodesForTest("111111,222222,333333");
        LogicListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat").c_str());
    }
    void TearDown() override {
        EXPECT_TRUE(logic_WaitIdleForTest(20000)) << "a logic run did not end";
        runtime_JoinAllThreads();
        timeLogic_ClearForTest();
        ctimer_ResetForTest();
        logicList_CloseDatabase();
        platform_SetClockForTest(std::nullopt);
        ZclFixture::TearDown();
    }

    void SetZone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetClock(const char *local) { SetClockTo(LocalTime(local)); }
    void SetClockTo(time_t t) {
        now = t;
        platform_SetClockForTest(std::chrono::system_clock::from_time_t(t));
    }
    // Moves the clock on and fires what is due, one second at a time.
    void Advance(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            SetClockTo(now + 1);
            ctimer_FireDue(platform_Now());
        }
    }

    void Request(void (*handler)(int, cJSON *), const std::string &json, int client = 7) {
        JsonHolder j(json);
        ASSERT_NE(j.get(), nullptr) << json;
        handler(client, j.get());
    }
    // Command 2000; the answer's "Data", or null when nothing was answered.
    cJSON *Add(const std::string &json) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(zcltest::gPublishedLock);
            before = zcltest::gPublished.size();
        }
        Request(Logic_AddLogic, json);
        std::lock_guard<std::mutex> lock(zcltest::gPublishedLock);
        for (size_t i = before; i < zcltest::gPublished.size(); ++i) {
            if (zcltest::gPublished[i].topic.find("Logic/AddLogic_Respon") == std::string::npos) continue;
            answers.emplace_back(new JsonHolder(zcltest::gPublished[i].payload));
            return cJSON_GetObjectItem(answers.back()->get(), "Data");
        }
        return nullptr;
    }
    std::vector<std::unique_ptr<JsonHolder>> answers;

    // Messages of a topic (its tail after the gateway id) as parsed JSON.
    std::vector<std::unique_ptr<JsonHolder>> Events(const std::string &topic) {
        std::vector<std::unique_ptr<JsonHolder>> out;
        std::lock_guard<std::mutex> lock(zcltest::gPublishedLock);
        for (const Published &p : zcltest::gPublished)
            if (p.topic.size() >= topic.size() && p.topic.compare(p.topic.size() - topic.size(), topic.size(), topic) == 0)
                out.emplace_back(new JsonHolder(p.payload));
        return out;
    }
    // End-of-run events (Actiontype 255) of a logic.
    int Runs(int logicId) {
        int n = 0;
        for (auto &e : Events("Logic/Execute_Respon")) {
            cJSON *d = cJSON_GetObjectItem(e->get(), "Data");
            if (cJSON_GetObjectItem(d, "LogicId")->valueint == logicId &&
                cJSON_GetObjectItem(cJSON_GetObjectItem(d, "ActionData"), "Actiontype")->valueint == 255)
                ++n;
        }
        return n;
    }
    std::string LogicFile() const {
        std::ifstream f(platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    LogicNode Logic(int id) { return LogicListGetRecordById(static_cast<uint16_t>(id)); }
};

inline int ArraySize(cJSON *data, const char *key) { return cJSON_GetArraySize(cJSON_GetObjectItem(data, key)); }

}  // namespace logictest
