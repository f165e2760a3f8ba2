#include "runtime/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "SmallFile";
constexpr char kNewSuffix[] = ".new";
std::mutex sWriteLock;  // one writer per new-file name at a time

bool WriteWhole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncDirectoryOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool Replace(const std::string &path, std::string_view text, mode_t givenMode, FileMode policy, bool durable) {
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(sWriteLock);
    struct stat old {};
    const bool keep = policy == FileMode::KeepOld && ::stat(path.c_str(), &old) == 0;
    const mode_t mode = keep ? (old.st_mode & 0777) : givenMode;
    const std::string fresh = path + kNewSuffix;
    ::unlink(fresh.c_str());
    // O_EXCL with O_NOFOLLOW: a link planted at the new-file name is never followed.
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        MYPRINTF("%s: %s\n", fresh.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteWhole(fd, text) && (!durable || ::fsync(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(fresh.c_str(), path.c_str()) != 0) {
        MYPRINTF("%s not replaced: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(fresh.c_str());
        return false;
    }
    if (durable) SyncDirectoryOf(path);
    return true;
}
}  // namespace

bool runtime_ReplaceFile(const std::string &path, std::string_view text, mode_t mode, FileMode policy) {
    return Replace(path, text, mode, policy, true);
}

bool runtime_ReplaceVolatileFile(const std::string &path, std::string_view text) {
    return Replace(path, text, 0644, FileMode::KeepOld, false);
}
