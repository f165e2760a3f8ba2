/*
 * Turns cJSON look-ups into typed results: a reader finds a member by key, checks its JSON type
 * and hands back an optional, a pointer into the tree or a fallback. The Or and Get forms are
 * built on the optional ones and so share their type checks. No state is kept, and pointer results
 * live no longer than the tree.
 */
#include "bus/json_fields.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {
const cJSON *Member(const cJSON *object, const char *key, cJSON_bool (*is)(const cJSON *)) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    // cJSON's type checks answer false for a null item, so a missing key and a member of the wrong
    // type both end as null.
    return is(item) ? item : nullptr;
}
}  // namespace

std::optional<int> bus_Number(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return std::nullopt;
    return item->valueint;
}

int bus_NumberOr(const cJSON *object, const char *key, int fallback) {
    return bus_Number(object, key).value_or(fallback);
}

bool bus_GetNumber(const cJSON *object, const char *key, int *out) {
    const std::optional<int> value = bus_Number(object, key);
    if (value) *out = *value;
    return value.has_value();
}

std::optional<double> bus_Double(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return std::nullopt;
    return item->valuedouble;
}

std::optional<uint8_t> bus_LowByte(const cJSON *object, const char *key, KeyMatch match) {
    const cJSON *item =
        match == KeyMatch::Exact ? cJSON_GetObjectItemCaseSensitive(object, key) : cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return std::nullopt;
    // The cast drops the fraction before the mask: 258.7 gives 2. The clamped valueint would not
    // do, since 4294967297 would be held at 2147483647 and give 255 instead of 1.
    return static_cast<uint8_t>(static_cast<long long>(item->valuedouble) & 0xFF);
}

const char *bus_String(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

std::optional<std::string> bus_Text(const cJSON *object, const char *key, size_t max) {
    const char *text = bus_String(object, key);
    if (text == nullptr) return std::nullopt;
    return std::string(text, strnlen(text, max));
}

bool bus_GetText(const cJSON *object, const char *key, std::string *out, size_t max) {
    std::optional<std::string> text = bus_Text(object, key, max);
    if (text) *out = std::move(*text);
    return text.has_value();
}

const cJSON *bus_Array(const cJSON *object, const char *key) { return Member(object, key, cJSON_IsArray); }
// The const_cast only gives back the write access the caller's own pointer already had.
cJSON *bus_Array(cJSON *object, const char *key) { return const_cast<cJSON *>(Member(object, key, cJSON_IsArray)); }
const cJSON *bus_Object(const cJSON *object, const char *key) { return Member(object, key, cJSON_IsObject); }
cJSON *bus_Object(cJSON *object, const char *key) { return const_cast<cJSON *>(Member(object, key, cJSON_IsObject)); }
