// Fixture of the deletion and leave tests: the gateway fixture plus the group table, endpoints of any MAC in the
// device file and list and in the other-gateway table, and a count of the calls into the modules that are still
// stand-ins (they print one line per call).
#pragma once
#include "devices_interview_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "automation/logic_edit.h"
#include "automation/scene_state.h"
#include "devices/device_events.h"
#include "thing/topics/thing_listeners.h"
#include "runtime/debuglog.h"
#include "store/group_table.h"
#include "store/list_guard.h"
#include "store/record_chain.h"
#include "store/scene_table.h"
#include "zcl/scene_hooks.h"

namespace fx {

constexpr uint8_t kOtherMac[8] = {0x99, 0x88, 0x77, 0x66, 0x00, 0x4b, 0x12, 0x00};
constexpr uint8_t kOtherNwk[2] = {0x78, 0x56};
constexpr char kGroupFile[] = "/home/qdu/qzkDat/ZbGwGrouplistFile.dat";
constexpr char kElseFile[] = "/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat";
constexpr char kSceneFile[] = "/home/qdu/qzkDat/ZbGwScenelistFile.dat";
constexpr uint16_t kSceneOfDevice = 7;

// The thing model's removals are real operations behind its listener: recorded here by name, so that the tests
// count them beside the stand-ins' calls.
inline std::vector<std::string> &ThingRemovals() {
    static std::vector<std::string> calls;
    return calls;
}

struct Removal : Gateway {
    int savedPrint = 0;
    // Calls of the logic rules' device purge.
    static int &LogicPurges() {
        static int n = 0;
        return n;
    }
    // The thing model's removals are recorded, its other changes made; the rules' purge is counted.
    static void ThingRecorder(const devices_Event &e) {
        if (e.kind != devices_Event::Kind::Removing) return thing_OnMembershipEvent(e);
        ThingRemovals().push_back("QuvixDevice_DeviceOidListDeleteSend");
        ThingRemovals().push_back("QuvixDevice_FunctionSidAttributeDelete");
    }
    static void LogicCounter(const devices_Event &e) {
        if (e.kind != devices_Event::Kind::Removed) return Logic_OnMembershipEvent(e);
        ++LogicPurges();
    }

    void SetUp() override {
        Gateway::SetUp();
        devices_Events().replaceForTest(thing_OnMembershipEvent, ThingRecorder);
        devices_Events().replaceForTest(Logic_OnMembershipEvent, LogicCounter);
        groupListInitDatabase(platform_Path(kGroupFile).c_str());
        sceneListInitDatabase(platform_Path(kSceneFile).c_str());
        zcl_SetScenePorts({nullptr});
        LogicPurges() = 0;
        SceneWithDevice();
        savedPrint = print_switch.exchange(1);
    }
    void TearDown() override {
        print_switch = savedPrint;
        zcl_SetScenePorts({nullptr});
        sceneList_CloseDatabase();
        groupList_CloseDatabase();
        devices_Events().replaceForTest(LogicCounter, Logic_OnMembershipEvent);
        devices_Events().replaceForTest(ThingRecorder, thing_OnMembershipEvent);
        Gateway::TearDown();
    }

    static epInfo_t Record(const uint8_t mac[8], const uint8_t nwk[2], uint8_t ep, uint16_t deviceId) {
        epInfo_t r;
        std::memcpy(r.MacAddr, mac, 8);
        std::memcpy(r.nwkAddr, nwk, 2);
        r.endpoint = ep;
        r.deviceID[0] = deviceId & 0xFF;
        r.deviceID[1] = deviceId >> 8;
        r.ZigbeeType = 1;
        return r;
    }
    // A stored endpoint of this gateway.
    static ZigbeeNode Stored(const uint8_t mac[8], const uint8_t nwk[2], uint8_t ep, uint16_t deviceId = 0x0100,
                             int32_t driveCode = 0) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>(Record(mac, nwk, ep, deviceId));
        n->ZigbeeDev->DriveCode = driveCode;
        n->OldEq = 1;
        dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
        AddZigbeeDevAtHead(n);
        return n;
    }
    // The same endpoint in the other-gateway table (file and list).
    static void Elsewhere(const uint8_t mac[8], const uint8_t nwk[2], uint8_t ep) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>(Record(mac, nwk, ep, 0x0100));
        ElsedevListAddDevice(n->ZigbeeDev.get());
        ElseAddZigbeeDevAtHead(n);
    }
    static void Group(uint16_t id, const std::vector<std::pair<const uint8_t *, uint8_t>> &members) {
        auto g = std::make_shared<groupRecord_t>();
        g->id = id;
        g->name = "G" + std::to_string(id);
        for (const auto &[mac, ep] : members) {
            groupMembersRecord_t m;
            std::memcpy(m.MacAddr, mac, 8);
            m.endpoint = ep;
            g->Headmembers.push_back(m);
        }
        g->memberNum = static_cast<uint8_t>(g->Headmembers.size());
        groupDbAddGroup(g.get());
        GroupListAddGroup(g);
    }
    // Scene 7: endpoint 1 of kMac, then a pause.
    static void SceneWithDevice() {
        auto s = std::make_shared<SceneRecord_t>();
        s->ScenesId = kSceneOfDevice;
        auto device = std::make_shared<ScenesDeviceList>();
        std::memcpy(device->MacAddr, kMac, 8);
        device->Epoint = 1;
        auto pause = std::make_shared<ScenesDeviceList>();
        pause->Type = 2;
        pause->DelayTime = 5;
        device->next = pause;
        s->p_HeadMembers = device;
        s->MemberNum = 2;
        sceneDbAddscene(s.get());
        SceneListAddScene(s);
    }
    // Members of scene 7 in memory, and whether its stored line still names the device.
    static size_t SceneMembers() {
        SceneNode s = sceneListGetRecordByGSId(kSceneOfDevice);
        ListWalkHold hold(sceneList_Guard());
        return s ? chain_Count(s->p_HeadMembers) : 0;
    }
    static bool SceneLineNamesDevice() {
        std::ifstream f(platform_Path(kSceneFile));
        std::string line, live;
        while (std::getline(f, line))
            if (!line.empty() && line[0] != ';') live += line;
        return live.find("00:12:4B:00:01:02:03:04") != std::string::npos;
    }
    static std::vector<uint8_t> MembersOf(uint16_t id) {
        std::lock_guard<std::mutex> lock(groupList_Lock());
        GroupNode g = groupListGetRecordByGroupIdLocked(id);
        std::vector<uint8_t> eps;
        if (g)
            for (const groupMembersRecord_t &m : g->Headmembers) eps.push_back(m.endpoint);
        return eps;
    }
    static int ElseListSize() {
        ElseDevListWalk walk;
        int n = 0;
        for (ZigbeeNode p = walk.head(); p; p = p->next) ++n;
        return n;
    }
    // The 0xFC00 frames written to the serial port since the last call, as (command, whole frame).
    std::vector<Bytes> CoordFrames() {
        std::vector<Bytes> out;
        for (Bytes &f : Frames())
            if (f.size() >= 15 && f[10] == 0x00 && f[11] == 0xFC) out.push_back(f);
        return out;
    }
};

// Counts the calls into the purge operations while it lives (stand-ins print "[(standin)<name>]...", built modules
// "[(<their tag>)<name>]..."), and the thing model's recorded removals.
struct StandinCalls {
    std::string out;
    std::vector<std::string> removals;
    StandinCalls() {
        ThingRemovals().clear();
        testing::internal::CaptureStdout();
    }
    void Stop() {
        out = testing::internal::GetCapturedStdout();
        removals = ThingRemovals();
    }
    int operator()(const std::string &name) const {
        const std::string needle = ")" + name + "]";
        int n = static_cast<int>(std::count(removals.begin(), removals.end(), name));
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
        return n;
    }
};

inline Bytes Hex(const char *text) {
    Bytes b;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return b;
}

// The leave request and the link-key entry removal of kMac at kNwk, byte for byte.
inline const Bytes kLeaveFrame = Hex("fe16000000341200020100fc06080004030201004b120023f5");
inline const Bytes kKeyRemovalFrame = Hex("fe16000000000008020100fc2a080004030201004b12005775");

}  // namespace fx
