/*
 * Cheap shape tests on a path run first, and only a path that passes them is compared with the
 * permitted roots; a plain file name needs just the shape test.
 */
#include "thing/services/host_paths.h"

#include "platform/confined_path.h"
#include "platform/file_roots.h"

namespace {
// Compares whole components, so "/a/../b" is refused while "/a/..b" passes.
bool HasDotDot(std::string_view path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (path.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}
}  // namespace

bool thing_HostPathAllowed(std::string_view path, size_t maxLen, bool allowTmp) {
    if (path.empty() || path.size() > maxLen || path.front() != '/' || HasDotDot(path)) return false;
    if (platform_IsUnderRoot(platform_ThingExchangeRoot(), path)) return true;
    return allowTmp && platform_IsUnderRoot("/tmp", path);
}

bool thing_PlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}
