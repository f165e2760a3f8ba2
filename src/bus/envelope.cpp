/*
 * Converts a parsed JSON request into the values handlers use and passes request text to the
 * registered dispatcher. Masking works on a deep copy, so the request handed to handlers keeps its
 * real values. The debug mirror prints that masked copy and sends it to the broker clients. The
 * sink pointer is the one piece of state kept here, and it is atomic.
 */
#include "bus/envelope.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <cstring>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kMasked[] = "******";

std::atomic<bus_RequestSink> sRequestSink{nullptr};  // set at start-up, before the servers read

// Key names whose values never reach the console or the debug mirror.
bool IsSecretKey(const char *name) {
    if (!name) return false;
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
    static const char *const kParts[] = {"password",    "pwd",        "secret",      "privatekey", "aeskey",
                                         "installcode", "token",      "nwk_key",     "nwkkey",     "link_key",
                                         "linkkey",     "networkkey", "symmetrykey", "pincode"};
    // A part may occur anywhere in the lowered name: "WifiPassword" becomes "wifipassword" and
    // matches "password".
    for (const char *part : kParts)
        if (key.find(part) != std::string::npos) return true;
    // These short names must match whole, since as parts they would also hit names such as
    // "mapping" or "encoder".
    return key == "pin" || key == "code";
}

void MaskSecrets(cJSON *item) {
    for (cJSON *child = item ? item->child : nullptr; child;) {
        // Read before the replacement, which frees child and its link.
        cJSON *next = child->next;
        // Array elements have no name and so are not masked themselves, but the recursion searches
        // inside them. An object or array under a secret name is replaced whole.
        if (IsSecretKey(child->string)) {
            // The replacement keeps the member's name (replacing by pointer does not carry it over).
            cJSON *masked = cJSON_CreateString(kMasked);
            const size_t n = std::strlen(child->string) + 1;
            // Allocated with cJSON's allocator because cJSON frees the name along with the item.
            masked->string = static_cast<char *>(cJSON_malloc(n));
            std::memcpy(masked->string, child->string, n);
            cJSON_ReplaceItemViaPointer(item, child, masked);
        } else
            MaskSecrets(child);
        child = next;
    }
}
}  // namespace

void bus_SetRequestSink(bus_RequestSink sink) { sRequestSink.store(sink); }

void bus_HandRequest(int requester, char *text, int length) {
    // Loading once makes the test and the call use the same pointer.
    if (bus_RequestSink sink = sRequestSink.load()) sink(requester, text, length);
}

void SendErrorResult(int clientfd, int Error) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":404,\"Data\":{\"Error\":%d}}", Error);
    bus_PublishText(clientfd, text, "Error_Respon", 0);
}

bool bus_ParseEnvelope(int client, cJSON *request, Envelope *out) {
    // Filled locally and copied at the end, so a false return leaves *out untouched. Missing or
    // wrongly typed fields keep the defaults.
    Envelope e;
    e.c = client;
    e.J = request;
    cJSON *addr = cJSON_GetObjectItem(request, "DeviceAddr");
    if (cJSON_IsString(addr) && addr->valuestring)
        std::snprintf(e.M, sizeof e.M, "%.16s", addr->valuestring);
    else if (cJSON_IsNumber(addr))
        e.G = static_cast<uint16_t>(addr->valueint & 0xFFFF);  // group ids are 16 bits
    if (cJSON *ep = cJSON_GetObjectItem(request, "Epoint"); cJSON_IsNumber(ep))
        e.E = static_cast<uint8_t>(ep->valueint);
    if (cJSON *k = cJSON_GetObjectItem(request, "Cluster_ID"); cJSON_IsNumber(k))
        e.K = static_cast<uint16_t>(k->valueint);
    if (cJSON *c = cJSON_GetObjectItem(request, "Command"); cJSON_IsNumber(c))
        e.command = static_cast<uint16_t>(c->valueint);
    // Command 0x0102 gives N 0x02; without a command, 0xFFFF gives 0xFF.
    e.N = static_cast<uint8_t>(e.command);
    if (cJSON *s = cJSON_GetObjectItem(request, "SendMode"); cJSON_IsNumber(s)) e.S = static_cast<uint8_t>(s->valueint);
    if (cJSON *d = cJSON_GetObjectItem(request, "Data")) {
        if (!cJSON_IsObject(d)) return false;
        // Borrowed from the request, which must therefore outlive the envelope.
        e.D = d;
    }
    *out = e;
    return true;
}

std::string bus_MaskedRequestText(const cJSON *request, bool formatted) {
    JsonPtr copy(cJSON_Duplicate(request, 1));
    MaskSecrets(copy.get());
    return bus_PrintJson(copy.get(), formatted);
}

void bus_MirrorRequest(const cJSON *request) {
    std::string formatted = bus_MaskedRequestText(request, true);
    Myprintf("%s\n", formatted.c_str());
    std::string topic = "DEBUG_APP_TO_GW";
    // Writes to the broker port directly, so this text is neither captured nor passed to the
    // cloud.
    fanout_Ports().brokerAll(formatted.data(), static_cast<int>(formatted.size()), topic.data(),
                             static_cast<unsigned short>(topic.size()));
}
