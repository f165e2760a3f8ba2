#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {
// System paths, each covering everything below it.
constexpr const char *kOwned[] = {
    // records, scripts, identity and login files, the board's own files
    "/home/qdu/qzkDat", "/home/qdu/qzk", "/home/vtr", "/home/qdu/LinuxVersionInfo", "/home/qdu/sid", "/etc/sid",
    "/home/qdu/NOXGW", "/home/qdu/resolv.conf", "/tmp/resolv.conf.auto",
    // the backup archives and their working copies
    "/home/qdu/qzkDat.tgz", "/home/qdu/qzkDat_Backup.tgz", "/home/qdu/qzkDat.tgz.tried", "/home/qdu/qzkDat.tgz.tmp",
    "/home/qdu/qzkDat.restore", "/tmp/blackup", "/tmp/backup.txt",
    // the running daemon's files: pid, logs, thread list, time, sockets
    "/tmp/meshhubd.pid", "/tmp/ZbGwDebug", "/tmp/stdout.log", "/tmp/ProcessThreadInfo.txt", "/tmp/time.txt",
    "/tmp/UNIX.domain", "/home/qdu/ipc/path",
    // the host layer's board: its command record and answers
    "/board",
};

std::once_flag sRootOnce;
std::string sRoot;  // written once (or by tests before any other thread runs)

void LoadRoot() {
    const char *env = std::getenv("MESHHUBD_ROOT");
    sRoot = env ? env : "";
    while (sRoot.size() > 1 && sRoot.back() == '/') sRoot.pop_back();
}
// Where path really is: the real path of its deepest existing directory, then the components below it.
std::string Resolved(const std::string &path) {
    std::string head = path, tail;
    while (!head.empty()) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf) != nullptr) return std::string(buf) + tail;
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos) break;
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
    return path;
}

bool IsSameOrBelow(const std::string &path, const std::string &dir) {
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}
}  // namespace

bool platform_IsOwnedPath(const std::string &realPath) {
    for (const char *owned : kOwned) {
        if (IsSameOrBelow(realPath, Resolved(platform_Path(owned)))) return true;
    }
    return false;
}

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
