// The interview of a joining device against a scripted device on the serial pipe: the whole road, the unchanged
// descriptor, one interview at a time, leaves, the resend limit, descriptor bounds and the device-kind steps.
#include "devices_interview_fixture.h"

#include <atomic>
#include <map>
#include <set>

#include "coord/legacy_senders.h"
#include "devices/auto_bind.h"
#include "devices/device_announce.h"
#include "devices/interview.h"
#include "devices/leave_handling.h"
#include "devices/registry_messages.h"
#include "runtime/shared_text.h"

namespace {
using namespace fx;

const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1);
constexpr uint8_t kMac2[8] = {0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x4b, 0x12, 0x00};
constexpr uint8_t kNwk2[2] = {0x78, 0x56};

struct ScriptedDevice {
    std::map<uint8_t, Bytes> descriptors;  // endpoint -> descriptor data
    std::set<uint8_t> silent;              // endpoints that never answer
    uint16_t crc = 0x4242;
};

struct Interview : Gateway {
    std::map<uint16_t, ScriptedDevice> devices;  // by NWK, set before the responder starts
    std::atomic<bool> run{true};
    std::thread responder;
    std::mutex seenLock;
    std::vector<Bytes> seen;

    void SetUp() override {
        Gateway::SetUp();
        DEVICE_JOIN_WAIT_TIME = 1;
        DEVICE_JOIN_INTERNAL_TIME = 100;  // an emulated board answers in tens of ms
        DEVICE_JOIN_DELAY_TIME = 10;
        DEVICE_JOIN_TRY_COUNT = 2;
    }
    void TearDown() override {
        run = false;
        if (responder.joinable()) responder.join();
        Gateway::TearDown();
    }
    // Answers descriptors and binds as the devices would, on its own thread (the serial reader's role).
    void StartResponder() {
        responder = std::thread([this] {
            while (run) {
                for (const Bytes &f : Frames()) {
                    {
                        std::lock_guard<std::mutex> lock(seenLock);
                        seen.push_back(f);
                    }
                    Answer(f);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void Answer(const Bytes &f) {
        if (f.size() < 17 || f[10] != 0x00 || f[11] != 0xFC) return;
        const uint8_t nwk[2] = {f[5], f[6]};
        if (f[12] == 0x26) {
            auto d = devices.find(static_cast<uint16_t>(nwk[0] | nwk[1] << 8));
            if (d == devices.end() || d->second.silent.count(f[7])) return;
            auto desc = d->second.descriptors.find(f[7]);
            if (desc == d->second.descriptors.end()) return;
            Bytes body = Body(0xFC00, 0x26, desc->second, nwk, f[7], d->second.crc);
            Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(body.data(), static_cast<unsigned short>(body.size()));
        } else if (f[12] == 0x02 && f.size() == 40) {
            const uint8_t src[2] = {f[15], f[16]};
            Bytes body = Body(0xFC00, 0x02, {0}, src, f[25]);
            Device_AutoBindZBCoordBindRspHandle(body.data());
        }
    }
    std::vector<Bytes> Seen(uint8_t command) {
        std::lock_guard<std::mutex> lock(seenLock);
        std::vector<Bytes> out;
        for (const Bytes &f : seen)
            if (f[10] == 0x00 && f[11] == 0xFC && f[12] == command) out.push_back(f);
        return out;
    }
    // The join record as the active-endpoint answer leaves it.
    static ZigbeeJoinRecord Record(const uint8_t mac[8], const uint8_t nwk[2], std::vector<uint8_t> endpoints) {
        auto r = std::make_shared<ZigbeeInfoTemp>();
        std::memcpy(r->MacAddr, mac, 8);
        std::memcpy(r->NwkAddr, nwk, 2);
        r->ZigbeeType = 1;
        r->EpointDescNum = static_cast<uint8_t>(endpoints.size());
        for (size_t i = 0; i < endpoints.size(); ++i) r->EpointDescArray[i].Epoint = endpoints[i];
        r->JoinStaus = 1;
        r->EpointDescNumReadingResult = 1;
        AddZigbeeInfoTempAtHead(r);
        return r;
    }
    static void StartTask(const uint8_t nwk[2]) {
        std::array<uint8_t, 2> a{nwk[0], nwk[1]};
        ASSERT_TRUE(runtime_StartThread("interview", 0, [a]() mutable { Device_ZDOActiveEPRspHandleThread(a.data()); }));
    }
    static int Result106() {
        auto m = Topic("Device/DeviceGetActiveEPSimpleDesc_Respon");
        if (m.empty()) return -1;
        Json j(m.back().payload);
        return cJSON_GetObjectItem(j["Data"], "Result")->valueint;
    }
    static std::string EndMac(size_t i = 0) {
        auto m = Topic("Device/DeviceJoinEnd_Respon");
        if (m.size() <= i) return "none";
        Json j(m[i].payload);
        return j["DeviceAddr"]->valuestring;
    }
};

TEST_F(Interview, TwoEndpointsAreReadBoundStoredAndAnnounced) {
    devices[0x1234].descriptors = {{1, Descriptor(0x0100, {0x0000, 0x0006}, {0x0300})},
                                   {2, Descriptor(0x0202, {0x0102}, {})}};
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1, 2});
    StartResponder();
    StartTask(kNwk);
    ASSERT_TRUE(WaitUntil([] { return Topic("Device/DeviceJoinEnd_Respon").size() == 1; }, 10000));
    EXPECT_EQ(EndMac(), kMacText);
    EXPECT_EQ(Result106(), 0);
    EXPECT_EQ(LiveLines(), 2);
    EXPECT_EQ(LiveLines("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat"), 2);
    EXPECT_EQ(Topic("DeviceInComingRespon").size(), 2u);
    EXPECT_EQ(Topic("Device/DeviceGetDefaultBind_Respon").size(), 1u);  // no table answer: read with size 0
    EXPECT_FALSE(GetZigbeeInfoTempByMac(kMac));
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadFlag, 0);
    ZigbeeNode ep1 = GetZigbeeDevByMacEpoint(kMac, 1);
    ASSERT_TRUE(ep1);
    EXPECT_EQ(ep1->OldEq, 1);
    EXPECT_EQ(ep1->ZigbeeDev->Crc, 0x4242);
    EXPECT_EQ(ep1->ZigbeeDev->IsGetAllDefaultBind, 1);
    EXPECT_EQ(ep1->ZigbeeDev->InClusterList, (std::vector<uint16_t>{0x0000, 0x0006}));
    // One bind per listed cluster: 0x0006 in, 0x0300 out on endpoint 1, 0x0102 in on endpoint 2.
    std::set<std::pair<int, int>> binds;
    for (const Bytes &f : Seen(0x02)) binds.insert({f[25], f[26] | f[27] << 8});
    EXPECT_EQ(binds, (std::set<std::pair<int, int>>{{1, 0x0006}, {1, 0x0300}, {2, 0x0102}}));
    EXPECT_EQ(Seen(0x04).size(), 1u);
}

TEST_F(Interview, AStoredUnchangedDescriptorMarksTheDeviceOnlineAndFailsWithResultTwo) {
    ZigbeeNode stored = AddDevice(1, 0, 1);
    stored->ZigbeeDev->Crc = 0x4242;
    ZigbeeNode other = AddDevice(2, 0, 0);
    devices[0x1234].descriptors = {{1, Descriptor(0x0100, {0x0006}, {})}};
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1});
    StartResponder();
    StartTask(kNwk);
    ASSERT_TRUE(WaitUntil([] { return Topic("Device/DeviceJoinEnd_Respon").size() == 1; }, 10000));
    EXPECT_EQ(Result106(), 2);
    EXPECT_EQ(EndMac(), "");
    EXPECT_EQ(stored->Isonline, 1);
    EXPECT_EQ(other->Isonline, 1);
    // Each answer (first request and resends) announces the stored endpoint again, never the unstored one.
    auto announced = Topic("DeviceInComingRespon");
    ASSERT_FALSE(announced.empty());
    for (const Published &p : announced) EXPECT_EQ(Json(p.payload)["Epoint"]->valueint, 1);
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMac, 1), stored);  // no node was built
    EXPECT_EQ(LiveLines(), 1);
    EXPECT_FALSE(GetZigbeeInfoTempByMac(kMac));
}

TEST_F(Interview, ASilentEndpointIsResentToTheLimitThenTheRecordGoes) {
    devices[0x1234].descriptors = {{1, Descriptor(0x0100, {0x0006}, {})}, {2, Descriptor(0x0100, {0x0006}, {})}};
    devices[0x1234].silent = {2};
    Record(kMac, kNwk, {1, 2});
    StartResponder();
    StartTask(kNwk);
    ASSERT_TRUE(WaitUntil([] { return Topic("Device/DeviceJoinEnd_Respon").size() == 1; }, 10000));
    EXPECT_EQ(Result106(), 1);
    EXPECT_EQ(EndMac(), "");
    size_t asks = 0;
    for (const Bytes &f : Seen(0x26)) asks += f[7] == 2;
    EXPECT_EQ(asks, 1u + DEVICE_JOIN_TRY_COUNT + 1);  // the request, then resends until more than the limit
    EXPECT_EQ(ListSize(), 0);  // the node of endpoint 1 was never inserted
    EXPECT_EQ(LiveLines(), 0);
    EXPECT_FALSE(GetZigbeeInfoTempByMac(kMac));
}

TEST_F(Interview, OneInterviewAtATimeAndALeaveBeforeTheStartEndsQuietly) {
    devices[0x1234].descriptors = {{1, Descriptor(0x0100, {0x0006}, {})}};
    devices[0x5678].descriptors = {{1, Descriptor(0x0100, {0x0006}, {})}};
    Record(kMac, kNwk, {1});
    Record(kMac2, kNwk2, {1});
    const uint8_t leaver[8] = {1, 2, 3, 4, 5, 6, 7, 8}, leaverNwk[2] = {0x11, 0x11};
    ZigbeeJoinRecord gone = Record(leaver, leaverNwk, {1});
    gone->JoinStaus = 2;
    StartResponder();
    StartTask(kNwk);
    StartTask(kNwk2);
    StartTask(leaverNwk);
    ASSERT_TRUE(WaitUntil([] { return Topic("Device/DeviceJoinEnd_Respon").size() == 2; }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return !GetZigbeeInfoTempByMac(leaver); }, 5000));
    // The slot serialises the two: every descriptor note of the second comes after the first one's end.
    std::vector<Published> all;
    {
        std::lock_guard<std::mutex> lock(gLock);
        all = gPublished;
    }
    std::vector<std::string> order;
    for (const Published &p : all) {
        if (p.topic == "Device/DeviceJoinEnd_Respon") order.push_back("end");
        if (p.topic == "Device/DeviceGetActiveEPSimpleDesc_Respon") order.push_back("desc");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"desc", "end", "desc", "end"}));
    EXPECT_EQ(LiveLines(), 2);
    // The leaver was never asked; a slow machine may resend the others' requests, so count addresses, not frames.
    std::set<uint16_t> asked;
    for (const Bytes &f : Seen(0x26)) asked.insert(static_cast<uint16_t>(f[5] | f[6] << 8));
    EXPECT_EQ(asked, (std::set<uint16_t>{static_cast<uint16_t>(kNwk[0] | kNwk[1] << 8),
                                         static_cast<uint16_t>(kNwk2[0] | kNwk2[1] << 8)}));
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadFlag, 0);
}

TEST_F(Interview, ALeaveAfterTheDescriptorsRemovesTheInsertedNodesAndStoresNothing) {
    devices[0x1234].descriptors = {{1, Descriptor(0x0100, {0x0006}, {})}, {2, Descriptor(0x0100, {0x0006}, {})}};
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1, 2});
    DEVICE_JOIN_INTERNAL_TIME = 200;  // room for the leave while the binding table is read
    StartResponder();
    StartTask(kNwk);
    ASSERT_TRUE(WaitUntil([this] { return !Seen(0x04).empty(); }, 10000));
    EXPECT_EQ(ListSize(), 2);
    Bytes leave = Body(0xFC00, 0x06, {}, kNwk);
    Device_NWKLeaveHandle(leave.data());
    ASSERT_TRUE(WaitUntil([] { return Topic("Device/DeviceJoinEnd_Respon").size() == 1; }, 10000));
    EXPECT_EQ(EndMac(), kMacText);
    EXPECT_EQ(ListSize(), 0);
    EXPECT_EQ(LiveLines(), 0);
    EXPECT_TRUE(Topic("DeviceInComingRespon").empty());
    EXPECT_TRUE(Seen(0x02).empty());
}

TEST_F(Interview, DescriptorAnswersAreBoundedByTheirBodyAndTheEntry) {
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1, 2});
    rec->EpointDescReadingSN = 1;
    std::vector<uint16_t> many;
    for (uint16_t c = 0; c < 20; ++c) many.push_back(c);
    // Counts past the body: refused, the entry stays open.
    Bytes bad = Descriptor(0x0100, many, {});
    bad.resize(12);
    Bytes badBody = Body(0xFC00, 0x26, bad, kNwk, 1);
    Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(badBody.data(), static_cast<unsigned short>(badBody.size()));
    EXPECT_EQ(rec->EpointDescReadingSN, 1);
    EXPECT_FALSE(rec->EpointDescArray[0].ZigbeeInfoList_EPDeviceSimpleDesc);
    // Twenty input clusters: the record keeps them all, the auto-bind entry its sixteen.
    Bytes good = Body(0xFC00, 0x26, Descriptor(0x0100, many, {6}), kNwk, 1, 0x7777);
    Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(good.data(), static_cast<unsigned short>(good.size()));
    const EpointDesc_t &e = rec->EpointDescArray[0];
    ASSERT_TRUE(e.ZigbeeInfoList_EPDeviceSimpleDesc);
    EXPECT_EQ(e.ZigbeeInfoList_EPDeviceSimpleDesc->ZigbeeDev->InClusterList.size(), 20u);
    EXPECT_EQ(e.InClusterNum, 16);
    EXPECT_EQ(e.OutClusterNum, 1);
    EXPECT_EQ(e.ZigbeeInfoList_EPDeviceSimpleDescIsHandled, 1);
    EXPECT_EQ(rec->EpointDescReadingSN, 2);
    // The next endpoint was asked for; a repeat of the handled answer changes nothing.
    std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][7], 2);
    Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(good.data(), static_cast<unsigned short>(good.size()));
    EXPECT_EQ(rec->EpointDescReadingSN, 2);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Interview, DeviceKindSteps) {
    // (device id, frames sent as (cluster, attribute or 0))
    const std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>>> cases = {
        {0x0102, {{0x0300, 0x400A}, {0x0300, 0x400A}}},
        // the zone type read, the CIE address write (attribute 0x0010), the enroll response (code 0, zone 0)
        {0x0402, {{0x0500, 0x0001}, {0x0500, 0x0010}, {0x0500, 0x0000}}},
        {0x0100, {}},
    };
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1});
    for (const auto &[id, reads] : cases) {
        ZigbeeNode n = AddDevice(1, 1, 0);
        n->ZigbeeDev->deviceID[0] = id & 0xFF;
        n->ZigbeeDev->deviceID[1] = id >> 8;
        Frames();
        EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(n.get()), 0) << id;
        std::vector<Bytes> frames = Frames();
        ASSERT_EQ(frames.size(), reads.size()) << id;
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(frames[i][10] | frames[i][11] << 8, reads[i].first) << id;
            EXPECT_EQ(frames[i][15] | frames[i][16] << 8, reads[i].second) << id;
            EXPECT_EQ(frames[i][4], 0) << id;  // no response asked
        }
    }
    ZigbeeNode covering = AddDevice(1, 1, 0);
    covering->ZigbeeDev->deviceID[0] = 0x02;
    covering->ZigbeeDev->deviceID[1] = 0x02;
    covering->State.HSB_H = 0x35;
    covering->State.HSB_S = 0x48;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(covering.get()), 0);
    EXPECT_EQ(covering->ZigbeeDev->DeviceType, 0x05 + 0x90);
    rec->JoinStaus = 2;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(covering.get()), -2);
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadSpecialDeviceIdHandle(nullptr), -2);
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadGetCIdAttrIdValue(nullptr), -1);
}

TEST_F(Interview, BindingTableReadOutcomes) {
    ZigbeeJoinRecord rec = Record(kMac, kNwk, {1});
    // No answer within the first pause: the table counts as read.
    rec->GetBindState = 3;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(rec.get()), 0);
    EXPECT_EQ(rec->GetBindState, 4);
    // A table of five of which three came and no more: resent to the limit, then reported failed.
    rec->GetBindState = 3;
    rec->BindSum = 5;
    rec->GetBindNum = 3;
    rec->BindIndex = 3;
    Frames();
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(rec.get()), -1);
    EXPECT_EQ(rec->GetBindState, 2);
    std::vector<Bytes> frames = Frames();
    EXPECT_EQ(frames.size(), 1u + DEVICE_JOIN_TRY_COUNT + 1);
    EXPECT_EQ(frames.back()[15], 3);  // from the last start index
    auto results = Topic("Device/DeviceGetDefaultBind_Respon");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[1].payload.find("\"Result\":1"), std::string::npos);
    rec->JoinStaus = 2;
    rec->GetBindState = 3;
    EXPECT_EQ(Device_ZDOActiveEPRspHandleThreadGetDeviceDefaultBindTable(rec.get()), -2);
}
}  // namespace
