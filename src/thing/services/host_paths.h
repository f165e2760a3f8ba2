// Paths named by the thing-model host (backup and restore directories, image files): absolute, no ".." component,
// at most a given length, and below the exchange root (MESHHUBD_THING_EXCHANGE), or "/tmp" where images may wait.
// They are used as file-system paths only, never through a shell. Stateless.
#pragma once
#include <cstddef>
#include <string_view>

// Whether path may be used: absolute, no "..", at most maxLen characters, under the exchange root (or "/tmp" too
// with allowTmp).
bool thing_HostPathAllowed(std::string_view path, size_t maxLen, bool allowTmp);
// Whether name is a plain file name (no "/", not "." or "..", not empty).
bool thing_PlainFileName(std::string_view name);
