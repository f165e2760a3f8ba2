/*
 * Applies driver events from the thing-model host to the bridge's shared flags, sends the bridge's
 * own events up, and gives local clients a readable copy of the traffic. A message coming down is
 * published masked, then its "objects" entries go one by one through a rule chain that sets the
 * unbind, cloud and hand-over flags. In the other direction an envelope is built, sent over the
 * uplink and logged once the send has succeeded. The text helpers at the end share one formatter,
 * which stays silent unless print_switch is 1.
 */
#include "thing/services/driver_events.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "thing/services/gateway_time.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"

namespace {
constexpr char kTopicEventUp[] = "/user/ipc/custom/driver/event/up";
constexpr size_t kFieldMax = 31;     // event, value and result are read into fields of this size
constexpr size_t kPrintMax = 51199;  // one console print at most

// The member's text cut to its field, or empty.
bool Begins(const std::string &text, const char *word) { return text.compare(0, std::strlen(word), word) == 0; }

void Local(const std::string &text, const char *topic) { bus_PublishText(0, text, topic, 0); }

// Formats an event for logs and clients with a secret blanked out. The outcome words stay
// readable: "set_secret" with "success" gives "event:set_secret,value:success", while another
// value, even "success1", gives "event:set_secret,value:******".
std::string EventLine(const std::string &event, const std::string &value) {
    const bool secret = event == "set_secret" && value != "success" && value != "failed";
    return "event:" + event + ",value:" + (secret ? std::string("******") : value);
}

// One event of the host; true when a rule took it.
bool ApplyDownEvent(const std::string &event, const std::string &value, const std::string &result) {
    // Unbind and cloud_status match by prefix, so "unbind_x" with "success:1" counts too. Success
    // is tested before failure: value "failed" with result "success" sets the status to 1.
    if (Begins(event, "unbind")) {
        if (Begins(value, "success") || Begins(result, "success")) {
            g_QuvixUnbindStatus = 1;
            debuglog_EtcQzkdatZbCoordinatorDebugLog("thing-model host: unbind success", 0);
            debuglog_EtcQzkdatZbCoordinatorDebugLog("thing-model host: gateway reset by app", 0);
            return true;
        }
        if (Begins(value, "failed") || Begins(result, "failed")) {
            g_QuvixUnbindStatus = -1;
            return true;
        }
    } else if (Begins(event, "cloud_status")) {
        if (Begins(value, "true") || Begins(result, "success")) {
            g_StateCode.set("Success");
            g_VEZAdidCloudStatus = 1;
            return true;
        }
        if (Begins(value, "false") || Begins(result, "failed")) {
            g_StateCode.clear();
            return true;
        }
    } else if (event == "set_mac" || event == "set_secret") {
        // The hand-over confirmations need the exact word, unlike the prefix tests above. Another
        // outcome leaves the flag as it was and returns false, so the caller prints the line.
        if (value == "success" || result == "success") {
            (event == "set_mac" ? g_QuvixSetMacFlag : g_QuvixSetSecretFlag) = 1;
            // Reported here, which is why ZBDriver_CustomDriverEventDownStr skips its own line for
            // an applied hand-over event.
            bus_Debug("ZBDriver_CustomDriverEventDownStr:" + EventLine(event, value), DebugGate::Always, 0);
            return true;
        }
    }
    return false;
}

// The name serves as both the log tag and the local topic. The null result means that the host
// gets no answer.
cJSON *MirrorLogicReply(const char *name, const cJSON *request) {
    const std::string text = thing_MaskedText(request, false);
    Myprintf("[(Quvix_Logic)%s]%s\n", name, text.c_str());
    Local(text, name);
    return nullptr;
}

int Print(bool red, const char *fmt, va_list args) {
    if (print_switch.load() != 1) return 0;
    // One byte more than the print limit, for the terminating null; kept on the heap because of
    // its size.
    std::vector<char> text(kPrintMax + 1);
    const int n = std::vsnprintf(text.data(), text.size(), fmt, args);
    if (n < 0) return 0;
    if (red) std::printf("\033[31;40m%s\033[0m\n", text.data());
    else std::fputs(text.data(), stdout);
    // vsnprintf returns the length the full text would have had, so the count is capped at what
    // was printed: 60000 formatted characters print and return 51199. Colour codes and the newline
    // of a red print are not counted.
    return std::min(n, static_cast<int>(kPrintMax));
}
}  // namespace

int ZBDriver_CustomDriverEventDownStr(cJSON *Data) {
    if (Data == nullptr) return 0;
    Local(thing_MaskedText(Data, false), __func__);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItem(Data, "objects")) {
        // A missing member becomes an empty string, which matches no rule; the entry is then still
        // echoed with empty text.
        const std::string event = bus_Text(o, "event", kFieldMax).value_or(""),
                          value = bus_Text(o, "value", kFieldMax).value_or(""),
                          result = bus_Text(o, "result", kFieldMax).value_or("");
        const bool applied = ApplyDownEvent(event, value, result);
        const bool handOver = event == "set_mac" || event == "set_secret";
        // Unbind and cloud_status events are echoed whether or not a rule took them.
        if (!(applied && handOver)) Local(EventLine(event, value), __func__);
    }
    return 0;
}

// A null request is harmless to the call below and still gets "200"; the reply does not tell
// whether a rule took an event.
cJSON *QuvixOther_CustomDriverEventDown(cJSON *request) {
    ZBDriver_CustomDriverEventDownStr(request);
    if (request) Local(thing_MaskedText(request, true), __func__);
    return cJSON_CreateString("200");
}

cJSON *QuvixOther_CustomDriverEventUp(cJSON *request) {
    if (request == nullptr) return cJSON_CreateString("200");
    Local(thing_MaskedText(request, false), __func__);
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, cJSON_GetObjectItem(request, "objects")) {
        const cJSON *e = cJSON_GetObjectItem(o, "event"), *v = cJSON_GetObjectItem(o, "value");
        // Both members must be strings, or the entry is skipped without an echo of its own.
        if (!cJSON_IsString(e) || !cJSON_IsString(v)) continue;
        const std::string event = e->valuestring, value = v->valuestring;
        if (!Begins(event, "ovaro")) {
            Local(EventLine(event, value), __func__);
            continue;
        }
        // Compares the whole text: "5" sets the state to 5, while "2" or "15" leaves it unchanged.
        for (const char *state : {"1", "5", "6", "7"})
            if (value == state) GwType_GWOVAROConfigStatus = std::atoi(state);
    }
    return cJSON_CreateString("200");
}

void ZBDriver_CustomDriverEventUpStr(const char *event, const char *value) {
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddStringToObject(msg.get(), "id", std::to_string(thing_NextQuvixId()).c_str());
    cJSON_AddStringToObject(msg.get(), "time_stamp", std::to_string(platform_Time()).c_str());
    cJSON *o = cJSON_CreateObject();
    if (event) cJSON_AddStringToObject(o, "event", event);
    if (value) cJSON_AddStringToObject(o, "value", value);
    // The array takes ownership of o, so it is freed together with msg.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), o);
    if (thing_SendUplink(kTopicEventUp, msg.get()) != 0) return;
    // Masked: the secret of a "set_secret" event goes to the host alone.
    bus_Debug(std::string("ZBDriver_CustomDriverEventUpStr;") + thing_MaskedText(msg.get(), false),
              DebugGate::Always, 0);
}

// A number other than 1 becomes null and its member is left out: 2 and 1 send only
// "value":"request".
void ZBDriver_CustomDriverEventUpInt(int event, int value) {
    ZBDriver_CustomDriverEventUpStr(event == 1 ? "unbind" : nullptr, value == 1 ? "request" : nullptr);
}

// Since __func__ supplies the topic, renaming one of these four functions changes what local
// clients must subscribe to.
cJSON *QuvixLogic_CustomLogicListGet_Reply(cJSON *request) { return MirrorLogicReply(__func__, request); }
cJSON *QuvixLogic_CustomLogicGet_Reply(cJSON *request) { return MirrorLogicReply(__func__, request); }
cJSON *QuvixLogic_CustomLogicEdit_Reply(cJSON *request) { return MirrorLogicReply(__func__, request); }
cJSON *QuvixLogic_CustomLogicDelete_Reply(cJSON *request) { return MirrorLogicReply(__func__, request); }

// Writes into the caller's buffer, so a string literal must not be passed. Bytes outside a to z,
// including those of multibyte characters, stay as they are.
char *StrLowerCaseToUpperCase(char *text) {
    for (char *p = text; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char *StrUpperCaseToLowerCase(char *text) {
    for (char *p = text; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

int quvix_printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = Print(true, fmt, args);
    va_end(args);
    return n;
}

int uds_printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = Print(false, fmt, args);
    va_end(args);
    return n;
}
