#include "platform/paths.h"

#include <cstdlib>
#include <mutex>

namespace {
std::once_flag sRootOnce;
std::string sRoot;  // written once (or by tests before any other thread runs)

void LoadRoot() {
    const char *env = std::getenv("MESHHUBD_ROOT");
    sRoot = env ? env : "";
    while (sRoot.size() > 1 && sRoot.back() == '/') sRoot.pop_back();
}
}  // namespace

const std::string &platform_Root() {
    std::call_once(sRootOnce, LoadRoot);
    return sRoot;
}

void platform_SetRootForTest(std::string root) {
    std::call_once(sRootOnce, LoadRoot);
    sRoot = std::move(root);
}

std::string platform_Path(std::string_view systemPath) {
    const std::string &root = platform_Root();
    if (root.empty() || systemPath.empty() || systemPath.front() != '/') return std::string(systemPath);
    return root + std::string(systemPath);
}
