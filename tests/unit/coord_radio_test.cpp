// Coordinator radio settings: the frames written to the serial port (a pipe), the cached values the answers leave,
// and the replies clients see. Expected frames were built by the simulator's own frame code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "coord/radio_settings.h"
#include "zcl_fixture.h"

namespace {
using zcltest::Bytes;
using zcltest::JsonHolder;

// Sends radio commands and feeds coordinator answers in, then checks three results: the bytes read
// back from the pipe, the cached ZbGw values and the payloads published on a topic. Radio::SetUp
// sets the caches to 0 and empties the pipe, so a test sees only its own traffic. Raw consumes
// what it returns, so a test that checks frames step by step calls it after each step. Answers do
// not pass through the serial port: Answer builds a body and calls the handler directly.
constexpr uint8_t kCoord[2] = {0, 0};

struct Radio : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        ZbGwChannel = 0;
        ZbGwPower = 0;
        ZbGwPanId = 0;
        ZbGwPower2 = 0;
        Raw();
    }
    // Every byte written to the serial port since the last call.
    Bytes Raw() {
        Bytes all;
        uint8_t buf[4096];
        // Signed, because the loop must also end on -1. While the write end is open, only a
        // non-blocking descriptor gives that on an empty pipe; a blocking one would hang here.
        ssize_t n;
        while ((n = read(pipeRead, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
        return all;
    }
    // Lends the parsed object to f for the length of the call. The holder goes out of scope right
    // after, so f must not keep the pointer.
    static void WithData(const char *json, const std::function<void(cJSON *)> &f) {
        JsonHolder d(json);
        f(d.get());
    }
    static void Answer(uint8_t command, const Bytes &data, void (*handler)(unsigned char *)) {
        Bytes b = Body(0, 1, 0xFC00, command, data, kCoord, 0);
        handler(b.data());
    }
    // Payloads pile up over a test in the order they were published, so one comparison can cover
    // the replies from before and after an answer.
    std::vector<std::string> Payloads(const char *topic) const {
        std::vector<std::string> out;
        for (const auto &p : Topic(topic)) out.push_back(p.payload);
        return out;
    }
};

TEST_F(Radio, RequestsAreWrittenByteExact) {
    // An empty frame means that nothing at all may be written.
    struct Case {
        const char *what;
        std::function<void()> act;
        Bytes frame;
    };
    // The length byte counts what follows the first three bytes, CRC included: a get is 17 bytes
    // long and carries 0x0E (14), a set with one data byte is 18 long and carries 0x0F (15).
    // Cluster 0xFC00 goes out low byte first, then the command and a two-byte data length. Power
    // 300 is 0x12C, which leaves 0x2C.
    const std::vector<Case> cases = {
        {"get channel", [] { Device_ZbGwGetChannel_SPSend(0, 0, 2); },
         {0xFE, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x08, 0x00, 0x00, 0x64, 0xD8}},
        {"set channel 15 from a client",
         [] { WithData(R"({"Channel":15})", Device_ZbGwSetChannel); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x09, 0x01, 0x00, 0x0F, 0x1E, 0x9E}},
        {"get power (address mode is always 2)", [] { Device_ZbGwGetPower_SPSend(0, 0, 7); },
         {0xFE, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x0A, 0x00, 0x00, 0x04, 0xB6}},
        {"set power 300 keeps its low 8 bits",
         [] { WithData(R"({"Power":300})", Device_ZbGwSetPower); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x0B, 0x01, 0x00, 0x2C, 0x77, 0x67}},
        {"get PAN id", [] { Device_ZbGwGetPanId_SPSend(0, 0, 2); },
         {0xFE, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xFC, 0x0C, 0x00, 0x00, 0xA4, 0x04}},
        {"UART transmit off (endpoint 8)", [] { Device_SetZBCoordUartTx(0); },
         {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x01, 0x00, 0xFC, 0x31, 0x01, 0x00, 0x00, 0x24, 0xEF}},
        {"set channel without a number sends nothing", [] { WithData(R"({"Channel":"15"})", Device_ZbGwSetChannel); },
         {}},
        {"set power without a number sends nothing", [] { WithData(R"({})", Device_ZbGwSetPower); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // Compares everything written since the last case, so a surplus frame fails the case that
        // sent it.
        EXPECT_EQ(Raw(), c.frame);
    }
}

// The data length 0x1A (26) is 18 code bytes plus 8 address bytes, each group reversed. The input
// holds 20 code bytes; the closing FFFF does not appear in the frame.
TEST_F(Radio, InstallCodeGoesOutReversedInOne256ByteWrite) {
    WithData(R"({"InstallCode":"0102030405060708090a0b0c0d0e0f101112FFFF","InstallCodeAddr":"00124b0001020304"})",
             Device_AddInstallCodes);
    const Bytes frame = {0xFE, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFC, 0x07, 0x1A, 0x00,
                         0x12, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04,
                         0x03, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x00, 0x4B, 0x12, 0x00, 0xB3, 0xC9};
    Bytes expected = frame;
    // The frame proper is 43 bytes and its length byte 0x28 (40) counts only those; zeros fill the
    // rest of the write.
    expected.resize(256, 0);
    EXPECT_EQ(Raw(), expected);

    for (const char *bad : {R"({"InstallCode":"0102","InstallCodeAddr":1234})", R"({"InstallCodeAddr":"0012"})"}) {
        SCOPED_TRACE(bad);
        WithData(bad, Device_AddInstallCodes);
        EXPECT_TRUE(Raw().empty());
    }
    Answer(7, {0x00}, Device_MsGetAddInstallCodesHandle);
    EXPECT_EQ(Payloads("ZbGw/InstallCode_Respon"),
              std::vector<std::string>{R"({"Data_ID":3007,"Data":{"Status":"0"}})"});
}

TEST_F(Radio, SetResultsAdoptOnlyConfirmedValues) {
    // A power answer holds only a status, so the handler has to take the value from the last
    // request: 300 cut to 8 bits is 44.
    WithData(R"({"Power":300})", Device_ZbGwSetPower);
    Answer(11, {0x00}, Device_MsGetZbGwSetPowerResultHandle);
    EXPECT_EQ(ZbGwPower.load(), 44);
    WithData(R"({"Power":20})", Device_ZbGwSetPower);
    Answer(11, {0x01}, Device_MsGetZbGwSetPowerResultHandle);
    EXPECT_EQ(ZbGwPower.load(), 44);
    EXPECT_EQ(Payloads("ZbGw/SetPower_Respon"),
              (std::vector<std::string>{R"({"Data_ID":3011,"Data":{"Status":0,"Power":44}})",
                                        R"({"Data_ID":3011,"Data":{"Status":1,"Power":20}})"}));

    // A channel answer brings its own value after the status, so no request is needed first.
    // Channel 11 comes with status 1: it is reported to the client but not cached.
    Answer(9, {0x00, 20}, Device_MsGetZbGwSetChannelResultHandle);
    Answer(9, {0x01, 11}, Device_MsGetZbGwSetChannelResultHandle);
    EXPECT_EQ(ZbGwChannel.load(), 20);
    EXPECT_EQ(Payloads("ZbGw/ChangeChannel_Respon"),
              (std::vector<std::string>{R"({"Data_ID":3009,"Data":{"Status":0,"Channel":20}})",
                                        R"({"Data_ID":3009,"Data":{"Status":1,"Channel":11}})"}));
}

// Each body is one byte short: the channel result needs a status and a value, the PAN id two
// bytes, the install code result a status. The caches keep the 0 from SetUp and no reply goes out.
TEST_F(Radio, AnswersShorterThanTheirDataAreIgnored) {
    Answer(9, {0x00}, Device_MsGetZbGwSetChannelResultHandle);
    Answer(12, {0x34}, Device_MsGetZbGwPanIdHandle);
    Answer(7, {}, Device_MsGetAddInstallCodesHandle);
    EXPECT_EQ(ZbGwChannel.load(), 0);
    EXPECT_EQ(ZbGwPanId.load(), 0);
    EXPECT_TRUE(zcltest::gPublished.empty());
}

TEST_F(Radio, GetsAnswerTheCachedValueAfterTheirWait) {
    // No coordinator answer yet: the reply carries 0.
    Device_ZbGwGetChannel(5);
    EXPECT_EQ(Raw().size(), 17u);
    // The handlers only fill the caches and publish nothing, which is why each topic below holds
    // just the replies to the client calls. The PAN id arrives low byte first: 0x34, 0x12 is
    // 0x1234, or 4660.
    Answer(8, {25}, Device_MsGetZbGwChannelHandle);
    Answer(10, {10}, Device_MsGetZbGwPowerHandle);
    Answer(12, {0x34, 0x12}, Device_MsGetZbGwPanIdHandle);
    Device_ZbGwGetChannel(5);
    Device_ZbGwGetPower(5);
    Device_ZbGwGetPanId(5);
    EXPECT_EQ(Payloads("ZbGw/GetChannel_Respon"),
              (std::vector<std::string>{R"({"Data_ID":3008,"Data":{"Channel":0}})",
                                        R"({"Data_ID":3008,"Data":{"Channel":25}})"}));
    EXPECT_EQ(Payloads("ZbGw/GetPower_Respon"), std::vector<std::string>{R"({"Data_ID":3010,"Data":{"Power":10}})"});
    EXPECT_EQ(Payloads("ZbGw/GetPanId_Respon"),
              std::vector<std::string>{R"({"Data_ID":3012,"Data":{"PANID":4660}})"});
}
}  // namespace
