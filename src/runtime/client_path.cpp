/*
 * Decides whether a path named by a client may be used, and returns where it really lies.
 * coord_CheckClientPath first refuses by text alone (form, characters, ".." components), then
 * resolves symlinks and compares the result with the resolved upload directory, and last checks
 * the file type for the requested use. A malformed path is therefore refused before the disk is
 * consulted.
 */
#include "runtime/client_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace {

// Letters, digits and the few punctuation marks file names need; nothing a shell gives a meaning to.
bool PlainChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '/': case '.': case '_': case '-': case '+': case ',': case ':': case '@': case '=':
        return true;
    default:
        return false;
    }
}

// Compares whole components, so "a..b" passes while "/x/.." is caught: the last component has no
// slash after it and ends at p.size().
bool HasDotDot(std::string_view p) {
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (p.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}

std::optional<std::string> RealPath(const std::string &p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

// Whether this process holds the file open (its live logs, the pid file): a client may not have those emptied.
bool OpenByThisProcess(const struct stat &target) {
    DIR *d = ::opendir("/proc/self/fd");
    if (d == nullptr) return false;
    bool open = false;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // Device and inode identify the file, so a hard link under another name is recognised too.
        if (::stat(("/proc/self/fd/" + std::string(e->d_name)).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino) {
            open = true;
            break;
        }
    }
    ::closedir(d);
    return open;
}

bool Inside(const std::string &real, const std::string &dir, bool allowDirItself) {
    if (real == dir) return allowDirItself;
    // The character after the prefix must be a slash, otherwise "/tmpx/f" would count as inside
    // "/tmp".
    return real.size() > dir.size() && real.compare(0, dir.size(), dir) == 0 && real[dir.size()] == '/';
}

}  // namespace

std::optional<std::string> coord_CheckClientPath(std::string_view systemPath, ClientPathUse use) {
    if (systemPath.empty() || systemPath.front() != '/' || systemPath.size() >= PATH_MAX) return std::nullopt;
    for (char c : systemPath)
        if (!PlainChar(c)) return std::nullopt;
    if (HasDotDot(systemPath)) return std::nullopt;

    // The upload directory is resolved as well, because the paths compared with it have their
    // symlinks resolved.
    const auto upload = RealPath(platform_Path(kClientUploadDir));
    if (!upload) return std::nullopt;
    std::string local = platform_Path(systemPath);
    while (local.size() > 1 && local.back() == '/') local.pop_back();

    struct stat st {};
    switch (use) {
    case ClientPathUse::ReadFile: {
        const auto real = RealPath(local);
        if (!real || !Inside(*real, *upload, false)) return std::nullopt;
        if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return real;
    }
    case ClientPathUse::Directory: {
        const auto real = RealPath(local);
        if (!real || !Inside(*real, *upload, true)) return std::nullopt;
        if (::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return real;
    }
    case ClientPathUse::CreateFile: {
        const size_t slash = local.rfind('/');
        if (slash == std::string::npos || slash + 1 == local.size()) return std::nullopt;
        // The target may not exist yet, and realpath would fail on it, so its parent directory is
        // resolved instead.
        const auto dir = RealPath(slash == 0 ? std::string("/") : local.substr(0, slash));
        if (!dir || !Inside(*dir, *upload, true)) return std::nullopt;
        // An existing target must be a plain file of the directory, not a link pointing elsewhere, and none of the
        // daemon's own open files.
        if (::lstat(local.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || OpenByThisProcess(st))) return std::nullopt;
        // The substring starts at the slash, which joins the resolved directory and the file name.
        return *dir + local.substr(slash);
    }
    }
    return std::nullopt;
}
