/*
 * Builds text frames and hands them to uds_write; thing_SendUplink puts the registration test and
 * the JSON printing in front of ZBDriver_UDSWriteTopic.
 */
#include "thing/link/uplink.h"

#include <string>

#include <cjson/cJSON.h>

#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "thing/link/thing_debug.h"
#include "thing/link/topic_frame.h"
#include "thing/link/uds_link.h"

namespace {
constexpr size_t kWriteMirrorLimit = 102400;
}  // namespace

int ZBDriver_UDSWriteTopic(const char *topic, const char *payload) {
    if (topic == nullptr || payload == nullptr) return -1;
    if (debug_onoff.load() == 1)
        thing_Mirror("DebugRsp", std::string("ZBDriver_UDSWriteTopic:") + topic + " ", thing_MaskedJsonText(payload),
                     kWriteMirrorLimit);
    std::string frame = topicframe_Text(topic, payload);
    uds_write(reinterpret_cast<const unsigned char *>(frame.data()), static_cast<int>(frame.size()));
    return 0;
}

int thing_SendUplink(const char *topic, const cJSON *msg) {
    if (unixClientConnectStatus.load() != 1 || msg == nullptr) return -1;
    // The printed text is a temporary that lives until this statement ends, which is enough
    // because the callee copies it into the frame.
    return ZBDriver_UDSWriteTopic(topic, bus_PrintJson(msg, false).c_str());
}
