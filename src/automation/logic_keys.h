// The fixed text fields of logic records, filled from request keys (read with bus/json_fields.h). Header only.
#pragma once
#include <cstring>
// Copies at most capacity - 1 characters and terminates.
inline void logic_CopyText(char *dest, size_t capacity, const char *text) {
    if (capacity == 0) return;
    size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n) std::memcpy(dest, text, n);
    dest[n] = '\0';
}
