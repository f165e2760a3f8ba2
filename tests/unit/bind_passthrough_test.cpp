/*
 * Drives the passthrough code in both directions: bytes from a device become hex in a published
 * message, and hex in a request becomes frames to a device, a group or everyone. Two plain tests
 * pin the id counter and the hex parser. The fixture tests start from one known panel, call a
 * handler directly or through the dispatcher, then read what was published with Topic and what was
 * sent with Frames.
 */
#include <gtest/gtest.h>

#include "binding/passthrough.h"
#include "bind_fixture.h"
#include "coord/dispatch.h"
#include "store/group_table.h"
#include "store/list_guard.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

// The counter steps before it returns, so 0 gives 1 and 253 gives 254; the next call wraps to 1,
// skipping 255 and 0.
TEST(BindPassthrough, MessageIdsRunFrom1To254) {
    g_DataId = 0;
    EXPECT_EQ(GetDataId(), 1);
    g_DataId = 253;
    EXPECT_EQ(GetDataId(), 254);
    EXPECT_EQ(GetDataId(), 1);
}

// Empty text is a valid empty payload, while a non-hex character or too many bytes gives nullopt.
// The limit is 234 bytes: 469 digits still make 234 pairs, 470 make 235 and are refused.
TEST(BindPassthrough, PassDataIsHexPairsOfAtMostOneFrame) {
    struct Case {
        std::string text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"0a0B", Bytes{0x0A, 0x0B}},
        {"0a0", Bytes{0x0A}},  // the odd last digit is ignored
        {"", Bytes{}},
        {"0g", std::nullopt},
        {"0a 0b", std::nullopt},
        {std::string(468, 'f'), Bytes(234, 0xFF)},
        {std::string(469, 'f'), Bytes(234, 0xFF)},
        {std::string(470, 'f'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size() > 20 ? std::to_string(c.text.size()) + " digits" : c.text);
        EXPECT_EQ(bind_PassDataBytes(c.text.c_str()), c.bytes);
    }
}

constexpr char kPanelText[] = "00124b0000000c01";
constexpr uint16_t kPanelNwk = 0x3C01;

struct Passthrough : bindtest::BindFixture {
    void SetUp() override {
        BindFixture::SetUp();
        AddDevice(kPanelText, kPanelNwk, 1, "Panel");
    }
    void Receive(const Bytes &data) {
        Bytes b = Body(0, 1, kPanelNwk, 1, 0xFC10, 0, data);
        Qzkbutton_DevicePassthroughDataHandle(b.data());
    }
    void Request(const char *mac, uint8_t endpoint, uint8_t mode, uint16_t group, const char *passData) {
        cJSON *d = cJSON_CreateObject();
        cJSON_AddStringToObject(d, "PassData", passData);
        // Sixteen digits and the terminator just fit. The JSON object stays owned by this helper,
        // which frees it after the call.
        char text[17];
        std::snprintf(text, sizeof text, "%s", mac);
        QzkButton_DevicePassthroughData(0, 0, text, group, endpoint, mode, d);
        cJSON_Delete(d);
    }
};

TEST_F(Passthrough, DeviceMessagesArePublishedCutTo128Bytes) {
    Receive({0x01, 0xAB, 0xCD});
    Bytes big(200);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    Receive(big);
    auto events = Topic("ZbDataPassthrough");
    ASSERT_EQ(events.size(), 2u);
    Json first(events[0].payload);
    EXPECT_EQ(first.str({"Data", "PassData"}), "01abcd");
    EXPECT_EQ(first.str({"DeviceAddr"}), kPanelText);
    EXPECT_EQ(first.num({"Data_ID"}), 64513);
    // 200 bytes came in and 128 are kept, at two hex digits each.
    EXPECT_EQ(Json(events[1].payload).str({"Data", "PassData"}).size(), 256u);
    // An unknown sender is dropped.
    Bytes b = Body(0, 1, 0x7777, 1, 0xFC10, 0, {1});
    Qzkbutton_DevicePassthroughDataHandle(b.data());
    EXPECT_EQ(Topic("ZbDataPassthrough").size(), 2u);
}

// Through the received-frame dispatcher: the message is the endpoint's that sent it, even when another endpoint of
// the panel comes first in the list.
TEST_F(Passthrough, TheDispatcherHandsTheSendingEndpointOn) {
    AddDevice(kPanelText, kPanelNwk, 2, "Panel key 2");  // at the head, before endpoint 1
    Bytes b = Body(0, 1, kPanelNwk, 1, 0xFC10, 0, {0x05});
    mscomm_ZBCoordRxInNormalResolveMsCommData(b.data(), static_cast<unsigned short>(b.size()), 0);
    auto events = Topic("ZbDataPassthrough");
    ASSERT_EQ(events.size(), 1u);
    Json event(events[0].payload);
    // Both endpoints share one short address, so a lookup by address alone would meet endpoint 2
    // first.
    EXPECT_EQ(event.num({"Epoint"}), 1);
    EXPECT_EQ(event.str({"Data", "PassData"}), "05");
}

TEST_F(Passthrough, EchoOfAPushedSceneStateIsSwallowedOnce) {
    auto r = std::make_shared<StandBindRecord_t>();
    Bytes mac = Mac(kPanelText);
    std::memcpy(r->MacAddr, mac.data(), 8);
    // The record is for endpoint 3 while the panel was added with endpoint 1, so the echo is not
    // matched by an equal endpoint. The first message uses up the flag and the second is
    // published.
    r->Epoint = 3;
    r->IfSceneExecSyncStatusToCotlSrc = 1;
    StandBindListAddBind(r);
    Receive({0x01});
    Receive({0x02});
    ASSERT_EQ(Topic("ZbDataPassthrough").size(), 1u);
    EXPECT_EQ(Json(Topic("ZbDataPassthrough")[0].payload).str({"Data", "PassData"}), "02");
}

// Mode 2 goes to a device, 1 to a group and 15 to 0xFFFF. Seven requests leave four frames and
// four errors, so the two outcomes do not exclude each other. Endpoint 200 of the known panel is
// still sent to.
TEST_F(Passthrough, RequestsReachTheirTargetsByMode) {
    auto group = std::make_shared<groupRecord_t>();
    group->id = 5;
    GroupListAddGroup(group);
    Request(kPanelText, 1, 2, 0, "0a0B");
    Request("", 1, 1, 5, "01");
    Request("", 1, 15, 0, "02");
    Request("", 1, 1, 6, "03");                    // no such group
    Request("00124b00000000ff", 200, 2, 0, "04");  // unknown endpoint 200, known endpoint 1
    Request(kPanelText, 200, 2, 0, "04");
    Request(kPanelText, 1, 2, 0, std::string(470, '0').c_str());  // more than one frame
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 4u);
    // Bytes 5 and 6 hold the target, low byte first, so 0x3C01 is stored as 01 3C; byte 7 is the
    // endpoint and byte 8 the mode.
    auto head = [](const Bytes &f) { return std::make_tuple(f[5] | f[6] << 8, f[7], f[8]); };
    EXPECT_EQ(head(frames[0]), std::make_tuple(int{kPanelNwk}, 1, 2));
    // The passed data lies between the first 22 bytes and the last two.
    EXPECT_EQ(Bytes(frames[0].begin() + 22, frames[0].end() - 2), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(head(frames[1]), std::make_tuple(5, 1, 1));
    EXPECT_EQ(head(frames[2]), std::make_tuple(0xFFFF, 1, 15));
    EXPECT_EQ(head(frames[3]), std::make_tuple(int{kPanelNwk}, 200, 2));
    EXPECT_EQ(Topic("Error_Respon").size(), 4u);
    groupList_CloseDatabase();
}
}  // namespace
