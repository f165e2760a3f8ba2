// Fixture of the scene tests: the ZCL fixture's light (MAC 00124b0001020304, NWK 0x1234, endpoint 1) and a
// second light (endpoint 2 of the same device), the scene, logic, zone and standard-bind tables in the scratch
// root, the gateway as master, and a recorder of broker publishes that worker threads may write into.
#pragma once
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "automation/scene_commands.h"
#include "automation/scene_run.h"
#include "automation/scene_state.h"
#include "runtime/ctimer.h"
#include "runtime/lifecycle.h"
#include "store/list_guard.h"
#include "store/logic_table.h"
#include "store/record_chain.h"
#include "store/security_zone_table.h"
#include "store/standbind_table.h"
#include "zcl/default_response.h"
#include "zcl/scene_hooks.h"
#include "zcl_control_fixture.h"

namespace scenetest {
using namespace zcltest;

// Inline variables give one lock and one list to all sources that include this header.
inline std::mutex gSeenLock;
inline std::condition_variable gSeenCv;
inline std::vector<Published> gSeen;  // guarded by gSeenLock
// The payload and topic come with lengths, so both are copied by length and need no terminating
// zero. The copy also lets the caller reuse its buffers once this returns. Every waiter is woken,
// and each checks for its own topic.
inline void Record(char *p, int n, char *t, unsigned short tl) {
    std::lock_guard<std::mutex> lock(gSeenLock);
    gSeen.push_back({std::string(t, tl), std::string(p, n)});
    gSeenCv.notify_all();
}

inline std::vector<std::string> gToSlaves;  // guarded by gSeenLock
inline void RecordToSlaves(const char *text, int length) {
    std::lock_guard<std::mutex> lock(gSeenLock);
    gToSlaves.emplace_back(text, static_cast<size_t>(length));
}

constexpr char kSceneFile[] = "/home/qdu/qzkDat/ZbGwScenelistFile.dat";
constexpr char kExecFile[] = "/home/qdu/qzkDat/ExecutedScene";

// Each test starts with empty recorders, cleared scene slots and reset timers, and with the tables
// opened under the scratch root. Worker threads can outlive the call that started them, so the
// recorders are read under gSeenLock and the teardown waits for the workers.
struct SceneFixture : ControlFixture {
    ZigbeeNode lamp2;

    void SetUp() override {
        ControlFixture::SetUp();
        // The ports set by the base fixture are taken over and only brokerAll is replaced, so the
        // base setup has to come first.
        FanoutPorts ports = fanout_Ports();
        ports.brokerAll = Record;
        fanout_SetPortsForTest(ports);
        {
            // The inner block frees the lock before the setup goes on; Record takes the same lock,
            // which is not recursive.
            std::lock_guard<std::mutex> lock(gSeenLock);
            gSeen.clear();
            gToSlaves.clear();
        }
        scene_SetPorts({RecordToSlaves});
        // Connects Default Responses on the ZCL side to the scene code. Without it, Acknowledge
        // would not reach the scene run.
        zcl_SetScenePorts({Scene_ZCLDefaultRspMark});
        sceneListInitDatabase(platform_Path(kSceneFile).c_str());
        LogicListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwLogiclistFile.dat").c_str());
        SecurityListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat").c_str());
        StandBindListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwBindlistFile.dat").c_str());
        // This array is a global that outlives a test, so the entries of an earlier test are wiped
        // here.
        std::fill(std::begin(OpenScenesId), std::end(OpenScenesId), 0);
        ctimer_ResetForTest();
        lamp2 = AddDevice(0x0100, 1, 2);
    }
    void TearDown() override {
        // Must come first: a worker still running could use the ports and tables that the next
        // lines take away. The tables are then closed in the reverse order of their opening.
        WaitWorkersDone();
        scene_SetPorts({nullptr});
        zcl_SetScenePorts({nullptr});
        scene_ClearDelayedRunsForTest();
        ctimer_ResetForTest();
        standBindList_CloseDatabase();
        securityList_CloseDatabase();
        logicList_CloseDatabase();
        sceneList_CloseDatabase();
        ControlFixture::TearDown();
    }

    // Polls every 10 ms, for at most 30 seconds, until all three worker slots are free. A failed
    // ASSERT leaves only this function, so the teardown still goes on to close the tables.
    static void WaitWorkersDone() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scene_FreeSlotsForTest() != 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(scene_FreeSlotsForTest(), 3) << "a scene worker did not end";
    }

    // Waits until n messages of the topic were published; all of them.
    static std::vector<Published> WaitFor(const std::string &topic, size_t n = 1, int seconds = 20) {
        std::unique_lock<std::mutex> lock(gSeenLock);
        // Reads gSeen without locking, so it may run only while lock is held. The wait below keeps
        // to that: it holds the lock whenever it calls the predicate and frees it while asleep,
        // which lets Record add messages.
        auto matching = [&] {
            std::vector<Published> out;
            for (const Published &p : gSeen)
                if (p.topic == topic) out.push_back(p);
            return out;
        };
        // The result of the wait is ignored: after a timeout the caller gets the fewer messages
        // that did arrive and has to check the size.
        gSeenCv.wait_for(lock, std::chrono::seconds(seconds), [&] { return matching().size() >= n; });
        return matching();
    }
    // With n = 0 the condition holds at once, so this returns what has been recorded so far
    // without waiting.
    static std::vector<Published> Seen(const std::string &topic) { return WaitFor(topic, 0, 0); }
    static void ClearSeen() {
        std::lock_guard<std::mutex> lock(gSeenLock);
        gSeen.clear();
        gToSlaves.clear();
    }
    static std::vector<std::string> ToSlaves() {
        std::lock_guard<std::mutex> lock(gSeenLock);
        return gToSlaves;
    }

    // The data is inserted as raw JSON, not as a quoted string, so it must be a complete JSON
    // value.
    static std::string Gw(int command, const std::string &data) {
        return "{\"DeviceAddr\":\"\",\"Epoint\":0,\"Cluster_ID\":0,\"Command\":" + std::to_string(command) +
               ",\"SendMode\":2,\"Data\":" + data + "}";
    }
    // A device member request (command 810, type 0) for the light's endpoint ep.
    static std::string AddDeviceMember(int sceneId, int ep, const std::string &tasks, int delay = 0) {
        return Gw(810, "{\"Type\":0,\"DeviceAddr\":\"" + std::string(kMacText) + "\",\"Epoint\":" +
                           std::to_string(ep) + ",\"ScenesId\":" + std::to_string(sceneId) +
                           ",\"DelayTime\":" + std::to_string(delay) + ",\"TaskList\":" + tasks + "}");
    }
    // Here DelayTime is the length of the pause itself, and MemberNumber is sent along to name the
    // member.
    static std::string AddPause(int sceneId, int number, int seconds) {
        return Gw(820, "{\"Type\":2,\"MemberNumber\":" + std::to_string(number) + ",\"ScenesId\":" +
                           std::to_string(sceneId) + ",\"DelayTime\":" + std::to_string(seconds) + "}");
    }
    static std::string AddNested(int sceneId, int nested) {
        return Gw(810, "{\"Type\":1,\"ScenesId\":" + std::to_string(sceneId) + ",\"ElseScenesId\":" +
                           std::to_string(nested) + "}");
    }
    static constexpr char kOn[] = "[{\"TaskType\":1,\"Data1\":1,\"Data2\":0}]";

    // Members and scenes put straight into the table (stored, in the list), as a load would give them.
    static ScenesDeviceList Device(uint8_t ep, std::vector<TaskList> tasks) {
        // The caller must pass no more tasks than Task has room for, as the loop copies all of
        // them.
        ScenesDeviceList m;
        std::memcpy(m.MacAddr, kMac, 8);
        m.Epoint = ep;
        m.TaskNum = static_cast<uint8_t>(tasks.size());
        for (size_t i = 0; i < tasks.size(); ++i) m.Task[i] = tasks[i];
        return m;
    }
    static ScenesDeviceList Pause(uint16_t seconds, uint16_t number = 1) {
        ScenesDeviceList m;
        m.Type = 2;
        m.DelayTime = seconds;
        m.MemberNumber = number;
        return m;
    }
    static ScenesDeviceList Nested(uint16_t id) {
        ScenesDeviceList m;
        m.Type = 1;
        m.ElseScenesId = id;
        return m;
    }
    // The members and their count are filled in before the record goes to the table, so the stored
    // line is made from a complete scene. Each member is copied into its own node, so one vector
    // can serve several scenes. The returned node is the one in the list, so a test sees later
    // changes through it.
    static SceneNode Put(uint16_t id, const std::vector<ScenesDeviceList> &members, const char *name = "") {
        auto s = std::make_shared<SceneRecord_t>();
        s->ScenesId = id;
        std::snprintf(s->Name, sizeof s->Name, "%s", name);
        for (const ScenesDeviceList &m : members) chain_Append(s->p_HeadMembers, std::make_shared<ScenesDeviceList>(m));
        s->MemberNum = static_cast<uint16_t>(members.size());
        sceneDbAddscene(s.get());
        SceneListAddScene(s);
        return s;
    }

    // A file that cannot be opened gives an empty string, the same as an empty file.
    static std::string FileText(const char *systemPath) {
        std::ifstream f(platform_Path(systemPath));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Live (not deleted) lines of the scene table.
    static std::vector<std::string> SceneLines() {
        std::vector<std::string> out;
        std::istringstream in(FileText(kSceneFile));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != ';') out.push_back(line);
        return out;
    }
    // An unknown id counts as 0. The hold on the list guard lasts until the count is done, so the
    // chain is not walked while a worker changes it.
    static size_t MemberCount(uint16_t id) {
        SceneNode s = sceneListGetRecordByGSId(id);
        ListWalkHold hold(sceneList_Guard());
        return s ? chain_Count(s->p_HeadMembers) : 0;
    }
    // A Default Response from the light's endpoint for the frame id.
    static void Acknowledge(uint8_t frameId, uint8_t endpoint = 1) {
        // 0x0B is the ZCL Default Response. Its payload names the command answered, 0x01 (On), and
        // then the status 0x00 for success, so this acknowledges an On command of cluster 0x0006.
        Bytes body = Body(frameId, 0, 0x0006, 0x0B, {0x01, 0x00}, kNwk, endpoint);
        Device_ZCLDefaultResponse(body.data());
    }
};

}  // namespace scenetest
