/*
 * Turns JSON into text fit for diagnostics and publishes it on a local topic. Masking and
 * publishing are separate steps: thing_Mirror sends its text as given, so callers must mask it
 * first.
 */
#include "thing/link/thing_debug.h"

#include <strings.h>

#include <cstring>

#include <cjson/cJSON.h>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kMasked[] = "******";

bool IsThingSecret(const char *name) {
    if (!name) return false;
    return strcasecmp(name, "ext_str") == 0 || strcasecmp(name, "pwd") == 0;
}

// Walks objects and arrays to any depth. A secret member is replaced whole, whatever its type;
// "value" counts as secret only directly inside an object whose "event" is "set_secret".
void MaskThingSecrets(cJSON *item) {
    if (!item) return;
    const cJSON *event = cJSON_GetObjectItem(item, "event");
    const bool secretEvent = cJSON_IsString(event) && std::strcmp(event->valuestring, "set_secret") == 0;
    for (cJSON *child = item->child; child;) {
        // Taken before the replacement, which frees child.
        cJSON *next = child->next;
        if (IsThingSecret(child->string) || (secretEvent && child->string && strcasecmp(child->string, "value") == 0)) {
            // The replacement keeps the member's name (replacing by pointer does not carry it over).
            cJSON *masked = cJSON_CreateString(kMasked);
            const size_t n = std::strlen(child->string) + 1;
            // cJSON frees the name with its own allocator, so it must come from cJSON_malloc.
            masked->string = static_cast<char *>(cJSON_malloc(n));
            std::memcpy(masked->string, child->string, n);
            cJSON_ReplaceItemViaPointer(item, child, masked);
        } else {
            MaskThingSecrets(child);
        }
        child = next;
    }
}
}  // namespace

std::string thing_MaskedText(const cJSON *item, bool formatted) {
    if (!item) return {};
    // Masks a deep copy, leaving the caller's item unchanged.
    JsonPtr copy(cJSON_Duplicate(item, 1));
    MaskThingSecrets(copy.get());
    return bus_MaskedRequestText(copy.get(), formatted);
}

std::string thing_MaskedJsonText(std::string_view json) {
    JsonPtr parsed(cJSON_ParseWithLength(json.data(), json.size()));
    // For 12 bytes that do not parse, the result is "(12 bytes, not JSON)".
    if (!parsed) return "(" + std::to_string(json.size()) + " bytes, not JSON)";
    return thing_MaskedText(parsed.get(), false);
}

void thing_Mirror(const char *topic, std::string_view prefix, std::string_view text, size_t limit) {
    if (debug_onoff.load() != 1) return;
    std::string line(prefix);
    line.append(text);
    // The limit covers the prefix too: a 48-byte prefix leaves 2000 of 2048 bytes for the text.
    if (line.size() > limit) line.resize(limit);
    bus_PublishText(0, line, topic, 0);
}
