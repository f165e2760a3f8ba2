// Bounded readers of the fields of a JSON request or answer. The look-up is cJSON's (case-insensitive, the first
// member of the name) unless a reader is told otherwise, and a field counts as given only with the JSON type the
// reader asks for: a string that holds digits is no number. Pure; callable from any thread that owns the tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct cJSON;

enum class KeyMatch : uint8_t { AnyCase, Exact };

// A number as an integer (cJSON's valueint: the integer part, held to the int range).
std::optional<int> bus_Number(const cJSON *object, const char *key);
int bus_NumberOr(const cJSON *object, const char *key, int fallback);
// Leaves *out as it was when the field is missing or no number.
bool bus_GetNumber(const cJSON *object, const char *key, int *out);
// A number as parsed (cJSON's valuedouble).
std::optional<double> bus_Double(const cJSON *object, const char *key);
// The low 8 bits of a number's integer part, the way a wider integer wraps (256 is 0, -1 is 255).
std::optional<uint8_t> bus_LowByte(const cJSON *object, const char *key, KeyMatch match = KeyMatch::AnyCase);

// A string's own text in the tree (valid while the tree lives), or null.
const char *bus_String(const cJSON *object, const char *key);
// A copy of a string's text, cut to its first max bytes.
std::optional<std::string> bus_Text(const cJSON *object, const char *key, size_t max = std::string::npos);
// Leaves *out as it was when the field is missing or no string.
bool bus_GetText(const cJSON *object, const char *key, std::string *out, size_t max = std::string::npos);

// An array or object member, or null.
const cJSON *bus_Array(const cJSON *object, const char *key);
cJSON *bus_Array(cJSON *object, const char *key);
const cJSON *bus_Object(const cJSON *object, const char *key);
cJSON *bus_Object(cJSON *object, const char *key);
