/*
 * Cuts a received byte stream into link frames and builds frames to send. topicframe_Cut hands
 * each frame to the sink and returns how many bytes it is done with; the caller keeps the rest,
 * adds the next bytes behind it and calls again, as no state is held between calls. The helpers
 * for binary and text frames answer with a Step that tells waiting for more bytes from giving up
 * on a frame. Topic and payload are views into the input and last only as long as it does.
 */
#include "thing/link/topic_frame.h"

#include <cstdint>

namespace {
constexpr std::string_view kTopicTag = "Topic:";
constexpr std::string_view kLengthTag = "\r\nLength:";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kBinaryTag = "uds";
// Nineteen digits always fit in a uint64_t, so the length sum cannot overflow.
constexpr size_t kLengthDigitsMax = 19;
// "uds" and two length bytes.
constexpr size_t kBinaryHead = 5;

bool IsPrefixOf(std::string_view part, std::string_view whole) { return whole.substr(0, part.size()) == part; }

// Bytes at the end of data that could begin the tag once more bytes come.
size_t PartialTagAtEnd(std::string_view data, std::string_view tag) {
    // The longest match is tried first, and a whole tag is left out: data ending in "Top" gives 3.
    for (size_t k = std::min(data.size(), tag.size() - 1); k > 0; --k)
        if (IsPrefixOf(data.substr(data.size() - k), tag)) return k;
    return 0;
}

enum class Step { Frame, Incomplete, Malformed };

struct BinaryCut {
    Step step;
    size_t size = 0;
    LinkFrame::Kind kind = LinkFrame::Kind::BinaryBody;
};

// Sizes count the five head bytes. Length bytes 10 01 (hex) mean 16 + 256 = 272, so the frame
// takes 277 bytes. The on and off frames are tested first, because low byte first their 00 02 and
// 00 03 would read as 512 and 768.
BinaryCut CutBinary(std::string_view rest) {
    if (rest.size() < kBinaryHead) return BinaryCut{Step::Incomplete};
    const auto b3 = static_cast<uint8_t>(rest[3]), b4 = static_cast<uint8_t>(rest[4]);
    // The on and off frames carry their length high byte first; every other frame low byte first.
    if (b3 == 0x00 && b4 == 0x02) return {rest.size() < 7 ? Step::Incomplete : Step::Frame, 7, LinkFrame::Kind::BinaryOn};
    if (b3 == 0x00 && b4 == 0x03) return {rest.size() < 8 ? Step::Incomplete : Step::Frame, 8, LinkFrame::Kind::BinaryOff};
    const size_t n = b3 + 256u * b4 + kBinaryHead;
    return {rest.size() < n ? Step::Incomplete : Step::Frame, n};
}

struct TextCut {
    Step step;
    size_t size = 0;  // whole frame from "Topic:"
    std::string_view topic, payload;
    const char *reason = nullptr;
};

TextCut Incomplete() { return {Step::Incomplete, 0, {}, {}, nullptr}; }
TextCut Malformed(const char *reason) { return {Step::Malformed, 0, {}, {}, reason}; }

// rest starts with "Topic:".
TextCut CutText(std::string_view rest) {
    const size_t topicAt = kTopicTag.size();
    const size_t lineEnd = rest.find("\r\n", topicAt);
    // The one extra byte allows for a "\r" whose "\n" has not arrived yet.
    if (lineEnd == std::string_view::npos)
        return rest.size() - topicAt > kTopicMax + 1 ? Malformed("topic too long")
                                                     : Incomplete();
    if (lineEnd - topicAt > kTopicMax) return Malformed("topic too long");
    std::string_view after = rest.substr(lineEnd);
    // Too short to hold the tag: it is worth waiting only if what is there agrees with the tag so
    // far.
    if (after.size() < kLengthTag.size())
        return IsPrefixOf(after, kLengthTag) ? Incomplete() : Malformed("no Length");
    if (!IsPrefixOf(kLengthTag, after)) return Malformed("no Length");

    const size_t digitsAt = lineEnd + kLengthTag.size();
    size_t i = digitsAt;
    uint64_t length = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i - digitsAt < kLengthDigitsMax)
        length = length * 10 + static_cast<uint64_t>(rest[i++] - '0');
    std::string_view sep = rest.substr(i);
    if (sep.size() < kBlankLine.size()) {
        // More digits or the rest of the blank line may still come, unless the digit limit is
        // already reached.
        bool maybe = IsPrefixOf(sep, kBlankLine) && i - digitsAt < kLengthDigitsMax;
        return maybe ? Incomplete() : Malformed("no blank line");
    }
    if (!IsPrefixOf(kBlankLine, sep)) return Malformed("no blank line");
    const size_t payloadAt = i + kBlankLine.size();
    // Refused at once, since waiting for a frame larger than the buffer would never complete it.
    if (length > kLinkBufferSize - payloadAt) return Malformed("Length past the buffer");
    if (rest.size() - payloadAt < length) return Incomplete();
    return {Step::Frame, payloadAt + static_cast<size_t>(length), rest.substr(topicAt, lineEnd - topicAt),
            rest.substr(payloadAt, static_cast<size_t>(length)), nullptr};
}
}  // namespace

size_t topicframe_Cut(std::string_view data, const std::function<void(const LinkFrame &)> &sink) {
    size_t p = 0;
    while (p < data.size()) {
        std::string_view rest = data.substr(p);
        // A lone "u" or "ud" may be the start of a binary frame, so it is kept for the next call.
        if (rest.size() < kBinaryTag.size() && IsPrefixOf(rest, kBinaryTag)) return p;
        if (IsPrefixOf(kBinaryTag, rest)) {
            BinaryCut b = CutBinary(rest);
            if (b.step == Step::Incomplete) return p;
            sink(LinkFrame{b.kind, {}, rest.substr(kBinaryHead, b.size - kBinaryHead)});
            p += b.size;
            continue;
        }
        const size_t tag = rest.find(kTopicTag);
        // Bytes before a tag are skipped without notice, except an ending that may begin one:
        // "xxTopi" uses up 2 bytes and keeps 4.
        if (tag == std::string_view::npos) return data.size() - PartialTagAtEnd(rest, kTopicTag);
        TextCut t = CutText(rest.substr(tag));
        if (t.step == Step::Incomplete) return p + tag;
        if (t.step == Step::Malformed) {
            sink(LinkFrame{LinkFrame::Kind::Dropped, {}, {}, t.reason});
            // Only the tag is skipped, not the claimed length, so a good frame that starts inside
            // the broken one is still found.
            p += tag + kTopicTag.size();  // look for the next frame after this one's tag
            continue;
        }
        sink(LinkFrame{LinkFrame::Kind::Text, t.topic, t.payload});
        p += tag + t.size;
    }
    return p;
}

std::string topicframe_Text(std::string_view topic, std::string_view payload) {
    std::string frame;
    // The 39 covers the fixed parts, 6 + 9 + 4 bytes, and up to 20 length digits.
    frame.reserve(topic.size() + payload.size() + 39);
    frame.append(kTopicTag).append(topic).append(kLengthTag).append(std::to_string(payload.size()));
    frame.append(kBlankLine).append(payload);
    return frame;
}

std::string topicframe_PassthroughUp(std::string_view topic, std::string_view message) {
    // The length counts topic, message and five trailing spaces but not the head. A 20-byte topic
    // and a 275-byte message give 300, sent as 2C 01 (hex), in a frame of 305 bytes. A frame over
    // the limit yields an empty string.
    const size_t body = topic.size() + message.size() + 5;
    if (body + kBinaryHead > kPassthroughUpMax) return {};
    std::string frame(kBinaryTag);
    frame.push_back(static_cast<char>(body & 0xFF));
    frame.push_back(static_cast<char>(body >> 8));
    frame.append(topic).append(message).append(5, ' ');
    return frame;
}
