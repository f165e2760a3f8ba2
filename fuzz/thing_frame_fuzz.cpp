// libFuzzer target for the thing-model link's frame cutter: the stream is fed in pieces whose sizes the first byte
// picks, keeping what each cut leaves, as the link's reader does. What is kept must stay bounded, and each frame's
// texts must lie inside the data handed in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "thing/link/topic_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string pending;
    for (size_t at = 0; at < stream.size(); at += piece) {
        pending.append(stream.substr(at, piece));
        const char *begin = pending.data(), *end = begin + pending.size();
        size_t used = topicframe_Cut(pending, [&](const LinkFrame &f) {
            for (std::string_view s : {f.topic, f.payload})
                if (!s.empty() && (s.data() < begin || s.data() + s.size() > end)) std::abort();
            if (f.topic.size() > kTopicMax) std::abort();
        });
        if (used > pending.size()) std::abort();
        pending.erase(0, used);
        if (pending.size() >= kLinkBufferSize) std::abort();
    }
    return 0;
}
