/*
 * Replaces a file by writing a sibling named with the suffix .new and renaming it over the target,
 * which readers see as one step. Both public calls share one routine and one mutex; they differ in
 * syncing and in how the mode is chosen. A failed create, write or rename goes as one text line to
 * the report callback, if one is installed.
 */
#include "runtime/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {
constexpr char kLogTag[] = "SmallFile";
constexpr char kNewSuffix[] = ".new";
std::mutex sWriteLock;  // one writer per new-file name at a time
std::atomic<FileFailureReport> sReport{nullptr};

// The line as the debug log's own prints begin theirs: "[(tag)function]".
__attribute__((format(printf, 2, 3))) void Report(const char *function, const char *fmt, ...) {
    // Loaded once, so the null check and the call use the same pointer even if it is changed
    // meanwhile.
    const FileFailureReport report = sReport.load();
    if (report == nullptr) return;
    char line[600];
    int at = std::snprintf(line, sizeof line, "[(%s)%s]", kLogTag, function);
    if (at < 0 || static_cast<size_t>(at) >= sizeof line) return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), fmt, args);
    va_end(args);
    report(line);
}

bool WriteWhole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        // One call may take fewer bytes than offered: if 4 of 10 are taken, the next call offers
        // the other 6.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncDirectoryOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/", and "/x/y/a" gives "/x/y".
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
        Report(__func__, "%s: %s\n", fresh.c_str(), std::strerror(errno));
        return false;
    }
    // The umask narrows the mode given to open, so fchmod sets it exactly. The data is synced
    // before the rename, or a power cut could leave the final name on incomplete content.
    bool ok = ::fchmod(fd, mode) == 0 && WriteWhole(fd, text) && (!durable || ::fsync(fd) == 0);
    // close stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(fresh.c_str(), path.c_str()) != 0) {
        Report(__func__, "%s not replaced: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(fresh.c_str());
        return false;
    }
    // The rename changes the directory, which needs its own sync to outlast a power cut.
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

void runtime_SetFileFailureReport(FileFailureReport report) { sReport.store(report); }
