// Byte framing of the thing-model link, both directions: text frames "Topic:<topic>\r\nLength:<n>\r\n\r\n<payload>"
// and binary "uds" frames ("uds", a 16-bit body length, the body; the on and off frames have fixed length bytes).
// Pure: bytes in, frames out. The reader keeps what a cut leaves over and hands it in again with the next read, so a
// frame split across reads is completed; nothing is copied but the frames' texts.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

constexpr size_t kTopicMax = 1023;           // longest topic name
constexpr size_t kLinkBufferSize = 307200;   // longest whole frame the gateway takes
constexpr size_t kBinaryBodyMax = 4095;      // longest passthrough-down body
constexpr size_t kPassthroughUpMax = 24576;  // longest passthrough-up frame

struct LinkFrame {
    enum class Kind {
        Text,        // topic and payload
        BinaryOn,    // "uds" 00 02 and two body bytes
        BinaryOff,   // "uds" 00 03 and three body bytes
        BinaryBody,  // any other "uds" frame: body is a local command text
        Dropped,     // a frame that can never be taken whole; reason says why
    };
    Kind kind;
    std::string_view topic;
    std::string_view payload;  // the text payload or the binary body
    const char *reason = nullptr;
};

// Cuts every whole frame from the start of data, in order, handing each to sink. Bytes before a text frame's
// "Topic:" are skipped. Returns how many bytes were used; the rest is the start of a frame not yet complete
// (always less than kLinkBufferSize), to be handed in again in front of the next bytes read.
size_t topicframe_Cut(std::string_view data, const std::function<void(const LinkFrame &)> &sink);

// A text frame (Length is the payload's byte count).
std::string topicframe_Text(std::string_view topic, std::string_view payload);
// A passthrough-up frame: "uds", the body length low byte first, the topic, the message and five blanks.
// Empty when it would pass kPassthroughUpMax bytes.
std::string topicframe_PassthroughUp(std::string_view topic, std::string_view message);
