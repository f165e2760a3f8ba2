// Diagnostic copies of the bridge's traffic for local clients: published through the fan-out only while the debug
// switch is on, with every secret masked (passwords, "pwd", "ext_str", keys, tokens, the value of a "set_secret"
// driver event). Callable from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct cJSON;

// The item as text with its secrets masked.
std::string thing_MaskedText(const cJSON *item, bool formatted);
// A received or sent JSON text, masked; a text that is not JSON is not copied (only its size is named).
std::string thing_MaskedJsonText(std::string_view json);
// Publishes prefix + text on the topic while the debug switch is on, cut to limit bytes.
void thing_Mirror(const char *topic, std::string_view prefix, std::string_view text, size_t limit = 2048);
