// Reading the keys of logic requests: a key counts as given only with the JSON type asked for (cJSON's look-up:
// case-insensitive, first of its name); numbers are read as integers. Header only.
#pragma once
#include <cjson/cJSON.h>

#include <cstring>
#include <optional>

inline std::optional<int> logic_Number(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    if (!cJSON_IsNumber(v)) return std::nullopt;
    return v->valueint;
}
inline int logic_NumberOr(const cJSON *o, const char *key, int fallback) {
    return logic_Number(o, key).value_or(fallback);
}
inline const char *logic_String(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    return cJSON_IsString(v) && v->valuestring != nullptr ? v->valuestring : nullptr;
}
inline const cJSON *logic_Array(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    return cJSON_IsArray(v) ? v : nullptr;
}
inline const cJSON *logic_Object(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItem(o, key);
    return cJSON_IsObject(v) ? v : nullptr;
}
// Copies at most capacity - 1 characters and terminates.
inline void logic_CopyText(char *dest, size_t capacity, const char *text) {
    if (capacity == 0) return;
    size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n) std::memcpy(dest, text, n);
    dest[n] = '\0';
}
