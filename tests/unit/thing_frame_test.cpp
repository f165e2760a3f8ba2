// The thing-model link's byte framing: text and binary frames cut from byte streams, whole or in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thing/link/topic_frame.h"
#include "thing/link/uds_link.h"

namespace {

// The result of one cut. Frames are written as tagged text so that a whole sequence, with its
// order and kinds, can be compared in one expectation.
struct Cut {
    std::vector<std::string> frames;  // "T:<topic>|<payload>", "ON:<body>", "OFF:<body>", "BIN:<body>", "DROP"
    // Bytes the cutter is finished with, skipped noise and dropped frames included. What lies
    // behind them has to be offered again with the next data.
    size_t used = 0;
};

Cut CutAll(const std::string &data) {
    Cut c;
    // Topic and payload are copied into strings of their own, so the results do not depend on the
    // data passed in, which CutInPieces changes after each cut.
    c.used = topicframe_Cut(data, [&](const LinkFrame &f) {
        switch (f.kind) {
        case LinkFrame::Kind::Text: c.frames.push_back("T:" + std::string(f.topic) + "|" + std::string(f.payload)); break;
        case LinkFrame::Kind::BinaryOn: c.frames.push_back("ON:" + std::string(f.payload)); break;
        case LinkFrame::Kind::BinaryOff: c.frames.push_back("OFF:" + std::string(f.payload)); break;
        case LinkFrame::Kind::BinaryBody: c.frames.push_back("BIN:" + std::string(f.payload)); break;
        case LinkFrame::Kind::Dropped: c.frames.push_back("DROP"); break;
        }
    });
    return c;
}

// Feeds the stream in pieces of the given size, keeping what each cut leaves, as the link's reader does.
std::vector<std::string> CutInPieces(const std::string &stream, size_t piece) {
    std::vector<std::string> frames;
    std::string pending;
    for (size_t at = 0; at < stream.size(); at += piece) {
        // substr stops at the end of the stream, so the last piece may be shorter than the others.
        pending += stream.substr(at, piece);
        Cut c = CutAll(pending);
        frames.insert(frames.end(), c.frames.begin(), c.frames.end());
        // Exactly the used bytes go. Removing more would lose the beginning of an unfinished
        // frame, and removing fewer would deliver a finished one twice.
        pending.erase(0, c.used);
    }
    return frames;
}

// The length is given because the text holds a zero byte, at which a plain literal would end: 3
// for the tag, 2 for the size and 2 for "on". The size here has its high byte first, 00 02, while
// the passthrough bodies in these tests have the low byte first, 03 00 for three bytes.
const std::string kOn("uds\x00\x02on", 7);
const std::string kOff("uds\x00\x03off", 8);

TEST(ThingFrame, WriterProducesTheExactHeader) {
    EXPECT_EQ(topicframe_Text("/user/ipc/custom/driver/heartbeat_reply", "{\"driver\":\"zigbee\"}"),
              "Topic:/user/ipc/custom/driver/heartbeat_reply\r\nLength:19\r\n\r\n{\"driver\":\"zigbee\"}");
    // Length counts bytes, not characters.
    EXPECT_EQ(topicframe_Text("t", "\xE5\xBC\x80"), "Topic:t\r\nLength:3\r\n\r\n\xE5\xBC\x80");
    // The size 9 covers the topic (2), the payload (2) and five spaces behind it; with the five
    // header bytes that makes 14. The literal is split because "\x00ab" would be read as one hex
    // escape.
    EXPECT_EQ(topicframe_PassthroughUp("ab", "{}"), std::string("uds\x09\x00" "ab{}     ", 14));
    // A payload that fills the maximum by itself leaves no room for the topic, and the answer is
    // an empty text, not a cut frame.
    EXPECT_TRUE(topicframe_PassthroughUp("t", std::string(kPassthroughUpMax, 'x')).empty());
}

// One input with the frames and the remainder it must give. The name appears in the failure
// message.
struct StreamCase {
    const char *name;
    std::string stream;
    std::vector<std::string> frames;
    size_t leftOver;  // bytes kept for the next read
};

// Most damaged frames are followed by the whole frame b, which shows that the cutter finds its way
// again at the next "Topic:". With a Length of 2 for {"x":1}, the payload is {" and the five bytes
// left over are skipped like other noise.
TEST(ThingFrame, CutsWholeFramesAndKeepsTheRest) {
    const std::string a = topicframe_Text("/a", "{\"id\":\"1\"}");
    const std::string b = topicframe_Text("/b", "{}");
    const StreamCase cases[] = {
        {"two frames in one read, in order", a + b, {"T:/a|{\"id\":\"1\"}", "T:/b|{}"}, 0},
        {"a text frame then a binary on frame", a + kOn, {"T:/a|{\"id\":\"1\"}", "ON:on"}, 0},
        {"off, a passthrough body and on", kOff + std::string("uds\x03\x00{}x", 8) + kOn,
         {"OFF:off", "BIN:{}x", "ON:on"}, 0},
        {"bytes before Topic: are skipped", "garbage" + b, {"T:/b|{}"}, 0},
        {"a payload not yet complete is kept from its Topic:", "junk" + a.substr(0, a.size() - 3), {},
         a.size() - 3},
        {"a part of the Topic: tag is kept", "xxTop", {}, 3},
        {"a part of a binary header is kept", std::string("uds\x05", 4), {}, 4},
        {"a Length that lies short cuts the payload there", "Topic:/a\r\nLength:2\r\n\r\n{\"x\":1}" + b,
         {"T:/a|{\"", "T:/b|{}"}, 0},
        {"a missing blank line drops that frame only", "Topic:/a\r\nLength:2\r\n{}" + b, {"DROP", "T:/b|{}"}, 0},
        {"a missing Length drops that frame only", "Topic:/a\r\nSize:2\r\n\r\n{}" + b, {"DROP", "T:/b|{}"}, 0},
        {"a Length past the buffer is dropped", "Topic:/a\r\nLength:999999999\r\n\r\n{}" + b, {"DROP", "T:/b|{}"}, 0},
        {"a topic of 1024 bytes is dropped", "Topic:" + std::string(1024, 't') + "\r\nLength:2\r\n\r\n{}" + b,
         {"DROP", "T:/b|{}"}, 0},
        {"a topic of 1023 bytes is taken", "Topic:" + std::string(1023, 't') + "\r\nLength:2\r\n\r\n{}",
         {"T:" + std::string(1023, 't') + "|{}"}, 0},
        {"an empty Length is an empty payload", "Topic:/a\r\nLength:\r\n\r\n" + b, {"T:/a|", "T:/b|{}"}, 0},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        Cut cut = CutAll(c.stream);
        EXPECT_EQ(cut.frames, c.frames);
        // Checks the remainder too: for "xxTop" two bytes are used and the three that may begin a
        // tag stay.
        EXPECT_EQ(c.stream.size() - cut.used, c.leftOver);
    }
}

TEST(ThingFrame, AFrameSplitAnywhereIsReassembled) {
    const std::string stream = topicframe_Text("/base/gw_id/thing/property/down", "{\"id\":\"7\",\"objects\":[]}") +
                               kOn + topicframe_Text("/user/ipc/custom/driver/heartbeat", "{}") + kOff +
                               std::string("uds\x02\x00{}", 7);
    const std::vector<std::string> whole = CutAll(stream).frames;
    // Text, on, text, off and a passthrough body. The size is asserted first so that the
    // comparison below cannot pass on two equally empty results.
    ASSERT_EQ(whole.size(), 5u);
    // A piece size of 1 splits the stream after each byte, and so inside each tag, length and
    // payload. The last size delivers it in one read.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(CutInPieces(stream, piece), whole);
    }
}

TEST(ThingFrame, NothingIsKeptBeyondTheBufferBound) {
    // A text with no frame in it is dropped as it comes, not hoarded.
    Cut noise = CutAll(std::string(kLinkBufferSize, 'z'));
    EXPECT_EQ(noise.used, kLinkBufferSize);
    // A topic that never ends is given up once it passes the topic bound.
    Cut endless = CutAll("Topic:" + std::string(2000, 't'));
    EXPECT_EQ(endless.frames, std::vector<std::string>{"DROP"});
    // The tag's 6 bytes and the 2000 of the topic are all used up, so the next read starts with
    // nothing pending.
    EXPECT_EQ(endless.used, 2006u);
}

TEST(ThingLinkBase64, DecodesOnlyWholeGroupsOfTheAlphabet) {
    const std::pair<const char *, const char *> good[] = {
        {"e30=", "{}"}, {"YWI=", "ab"}, {"YQ==", "a"}, {"YWJj", "abc"}, {"", ""},
    };
    // Checks both directions, so each good text is also the one form the encoder gives for its
    // bytes.
    for (auto [text, bytes] : good) {
        auto d = uds_Base64Decode(text);
        ASSERT_TRUE(d.has_value()) << text;
        EXPECT_EQ(*d, bytes);
        EXPECT_EQ(uds_Base64Encode(bytes), text);
    }
    // Covers lengths that are not a multiple of four, characters outside the alphabet, padding in
    // the wrong place or amount, and a trailing newline.
    for (const char *bad : {"QUI", "e30", "e30*", "e3 0", "e=30", "YQ===", "====", "e30=\n"})
        EXPECT_FALSE(uds_Base64Decode(bad).has_value()) << bad;
}

}  // namespace
