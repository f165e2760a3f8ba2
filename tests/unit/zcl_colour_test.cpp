// Colour Control requests: the payload of every command from its "Data", the addressing modes, which requests
// are tracked, and the requests that send nothing.
#include "zcl/zcl_colour.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;

// Sends Colour Control commands as JSON requests and compares the frames they produce, then looks
// at what a request leaves behind: table entries, error replies and a debug line. The dispatcher
// tests cover payload layout and the choice between a counter id and id 0. The last test calls the
// named builders directly with ids of its own and expects the same layouts from them. Having a
// counter id and having a table entry are separate matters, as command 7 shows.
struct Colour : ControlFixture {};

TEST_F(Colour, EveryCommandPutsItsFrameOnTheLine) {
    const Bytes light{0x34, 0x12};
    auto one = [&](int frameId, uint8_t cmd, Bytes data) { return Expected{frameId, light, 1, 2, 0x0300, cmd, data}; };
    const int T = kTracked;
    // Commands 0, 3, 6, 7, 10, 11 and 68 to the single light take a counter id; the others send id
    // 0 and must leave the counter alone. Sent to a group or to all devices, 6 and 10 use id 0 as
    // well. An optional member that is absent goes as zero bytes. Widths depend on the command:
    // StepSize is one byte in 2 but two in 66, where 256 becomes 00 01. Signed rates are sent in
    // two's complement, so -2 is FE FF.
    RunCases({
        {"0 move to hue", Req(768, 0, 2, R"({"Hue":200,"Direction":1,"TransitionTime":300})"),
         one(T, 0x00, {200, 1, 0x2C, 0x01})},
        {"1 move hue", Req(768, 1, 2, R"({"MoveMode":1,"Rate":9})"), one(0, 0x01, {1, 9})},
        {"2 step hue, time keeps its low byte", Req(768, 2, 2, R"({"StepMode":1,"StepSize":3,"TransitionTime":260})"),
         one(0, 0x02, {1, 3, 0x04})},
        {"3 move to saturation", Req(768, 3, 2, R"({"Saturation":254})"), one(T, 0x03, {254, 0, 0})},
        {"4 move saturation", Req(768, 4, 2, R"({"MoveMode":3,"Rate":1})"), one(0, 0x04, {3, 1})},
        {"5 step saturation", Req(768, 5, 2, R"({"StepMode":3,"StepSize":2})"), one(0, 0x05, {3, 2, 0})},
        {"6 move to hue and saturation", Req(768, 6, 2, R"({"Hue":10,"Saturation":20,"TransitionTime":1})"),
         one(T, 0x06, {10, 20, 1, 0})},
        {"7 move to colour", Req(768, 7, 2, R"({"ColorX":300,"ColorY":600})"),
         one(T, 0x07, {0x2C, 0x01, 0x58, 0x02, 0, 0})},
        {"8 move colour, signed rates", Req(768, 8, 2, R"({"RateX":-2,"RateY":3})"), one(0, 0x08, {0xFE, 0xFF, 3, 0})},
        {"9 step colour", Req(768, 9, 2, R"({"StepX":-1,"StepY":1,"TransitionTime":2})"),
         one(0, 0x09, {0xFF, 0xFF, 1, 0, 2, 0})},
        {"10 move to colour temperature", Req(768, 10, 2, R"({"ColorTemperature":370,"TransitionTime":5})"),
         one(T, 0x0A, {0x72, 0x01, 5, 0})},
        {"11 move colour temperature goes as 0x4B",
         Req(768, 11, 2, R"({"MoveMode":1,"Rate":300,"MinMireds":153,"MaxMireds":370})"),
         one(T, 0x4B, {0x01, 0x2C, 0x01, 0x99, 0x00, 0x72, 0x01})},
        {"64 enhanced move to hue", Req(768, 64, 2, R"({"EnhancedHue":4660,"Direction":2,"TransitionTime":7})"),
         one(0, 0x40, {0x34, 0x12, 2, 7, 0})},
        {"65 enhanced move hue", Req(768, 65, 2, R"({"MoveMode":1,"Rate":513})"), one(0, 0x41, {1, 0x01, 0x02})},
        {"66 enhanced step hue", Req(768, 66, 2, R"({"StepMode":1,"StepSize":256,"TransitionTime":1})"),
         one(0, 0x42, {1, 0, 1, 1, 0})},
        {"67 enhanced move to hue and saturation", Req(768, 67, 2, R"({"EnhancedHue":1,"Saturation":2})"),
         one(0, 0x43, {1, 0, 2, 0, 0})},
        {"68 colour loop set, all members",
         Req(768, 68, 2, R"({"UpdateFlags":15,"Action":2,"Direction":1,"Time":30,"StartHue":258})"),
         one(T, 0x44, {15, 2, 1, 30, 0, 2, 1})},
        {"68 colour loop set, empty Data", Req(768, 68, 2, "{}"), one(T, 0x44, {0, 0, 0, 0, 0, 0, 0})},
        {"71 stop move step", Req(768, 71, 2, "{}"), one(0, 0x47, {})},
        {"group 5", Req(768, 6, 1, R"({"Hue":1,"Saturation":2})"), Expected{0, {5, 0}, 1, 1, 0x0300, 0x06, {1, 2, 0, 0}}},
        {"all devices", Req(768, 10, 15, R"({"ColorTemperature":250})", "\"\""),
         Expected{0, {0xFF, 0xFF}, 1, 15, 0x0300, 0x0A, {0xFA, 0, 0, 0}}},
        {"12 is no colour command", Req(768, 12, 2, R"({"Hue":1})"), std::nullopt},
        {"required member missing", Req(768, 11, 2, R"({"MoveMode":1,"Rate":1,"MinMireds":1})"), std::nullopt},
        {"member of another type counts as absent", Req(768, 0, 2, R"({"Hue":"1"})"), std::nullopt},
        {"unknown group", Req(768, 71, 1, "{}", "9"), std::nullopt},
        {"unknown device", Req(768, 0, 2, R"({"Hue":1})", "\"00124b00010203ff\""), std::nullopt},
    });
}

TEST_F(Colour, RecordsErrorsAndTheLoopDebugLine) {
    Request(Req(768, 0, 2, R"({"Hue":1})", "\"00124b00010203ff\""));
    Request(Req(768, 71, 1, "{}", "9"));
    Request(Req(768, 0, 2, "{}", "\"00124b00010203ff\""));  // members first: nothing, not even an answer
    // The unknown device and the unknown group count here. The third request lacks Hue, which is
    // looked at before the device, so its unknown address is not reported.
    EXPECT_EQ(ErrorReplies(), 2);
    // Tracked thing-model-aware requests are recorded for their client; Move to Color and untracked ones not.
    Request(Req(768, 6, 2, R"({"Hue":1,"Saturation":2})"), 9);
    Request(Req(768, 7, 2, R"({"ColorX":1,"ColorY":2})"), 9);
    Request(Req(768, 1, 2, R"({"MoveMode":1,"Rate":1})"), 9);
    auto frames = Frames();
    // Frames are gathered from the start of the test, so this also shows that the three refused
    // requests sent nothing.
    ASSERT_EQ(frames.size(), 3u);
    auto used = UsedEntries();
    // Three frames but one entry: command 7 asks for a response under a counter id and is still
    // not recorded, and command 1 has id 0.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0]->ZCLFrameId, frames[0][3]);
    // Drops the earlier messages, so the one DebugRsp counted below comes from the colour loop
    // request.
    gPublished.clear();
    Request(Req(768, 68, 2, "{}"));
    auto debug = Topic("DebugRsp");
    ASSERT_EQ(debug.size(), 1u);
    // Empty Data is reported as zeros, in step with the seven zero bytes of the payload. The text
    // is matched letter by letter, spelling included.
    EXPECT_NE(debug[0].payload.find("culsterid=768,commid=68,UpdateFlags=0,Action=0,Direction=0,Time=0,StartHue=0"),
              std::string::npos);
}

TEST_F(Colour, NamedBuildersShareTheTableLayout) {
    uint8_t nwk[2] = {0x34, 0x12};
    // The first argument becomes the frame id, so 9 is handed to ExpectedFrame as the tracked id.
    // Then come the response flag, address, endpoint and mode, and last hue 100, saturation 200
    // and time 10, sent as 0A 00.
    Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(9, 1, nwk, 1, 2, 100, 200, 10, nullptr);
    Device_ZCLR7XColorcontrolClientCommands_MovetoColorTemperature_SPSend(10, 1, nwk, 1, 2, 153, 0, nullptr);
    // Time 4 and start hue 5 take two bytes, the first three values one each: seven in all. 0xAA
    // and 0xBB occur nowhere else in the frame data, so a leak into it would show.
    Device_ZCLR7XColorcontrolClientCommandsColorLoopSetSPSend(11, 1, nwk, 1, 2, 1, 2, 3, 4, 5, 0xAA, 0xBB, nullptr);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], ExpectedFrame(Expected{kTracked, {0x34, 0x12}, 1, 2, 0x0300, 0x06, {100, 200, 10, 0}}, 9));
    EXPECT_EQ(frames[1], ExpectedFrame(Expected{kTracked, {0x34, 0x12}, 1, 2, 0x0300, 0x0A, {153, 0, 0, 0}}, 10));
    // The options mask and override stay out of the seven payload bytes.
    EXPECT_EQ(frames[2], ExpectedFrame(Expected{kTracked, {0x34, 0x12}, 1, 2, 0x0300, 0x44, {1, 2, 3, 4, 0, 5, 0}}, 11));
}

}  // namespace
