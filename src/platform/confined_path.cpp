/*
 * Resolves a path in two stages: first as text, then on the disk. The text stage reduces root and
 * path to plain components and accepts the path only if it begins with all of the root's. The disk
 * stage opens the root and goes down one component at a time, holding just the directory it has
 * reached. The open, parent and mkdir calls share both stages and differ in how far they walk;
 * tree removal starts from a descriptor the caller already holds.
 */
#include "platform/confined_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/paths.h"

namespace {
constexpr size_t kPathMax = PATH_MAX;
constexpr size_t kNameMax = NAME_MAX;

// Components of a path, "." dropped and ".." applied; none when ".." would climb above the start.
std::optional<std::vector<std::string>> Normalised(std::string_view p) {
    std::vector<std::string> out;
    size_t i = 0;
    // The bound includes p.size() so that the last component is handled too; an empty one after a
    // trailing "/" is skipped below.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view c = p.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Refused rather than ignored: "/a/../../b" has nothing left to drop at its second
            // "..".
            if (out.empty()) return std::nullopt;
            out.pop_back();
            continue;
        }
        if (c.size() > kNameMax) return std::nullopt;
        out.emplace_back(c);
    }
    return out;
}

// The next component below dirFd, as a directory; created first when asked.
int OpenDirStep(int dirFd, const std::string &name, bool make, mode_t dirMode) {
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make) {
        // EEXIST means that someone else created the entry in between. The second open still
        // insists on a real directory, so a link put there fails.
        if (::mkdirat(dirFd, name.c_str(), dirMode) != 0 && errno != EEXIST) return -1;
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

// Opens the root and walks the first count components; the last directory reached, or -1.
int WalkTo(std::string_view root, const std::vector<std::string> &comps, size_t count, bool make, mode_t dirMode) {
    // The root is the one step opened without O_NOFOLLOW, so it may itself be a link. It is never
    // created here and must exist.
    int fd = ::open(platform_Path(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < count; ++i) {
        int next = OpenDirStep(fd, comps[i], make, dirMode);
        // close may overwrite errno, and callers need the reason why the step failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// Takes over dirFd: it is closed on either way out, through closedir once fdopendir has accepted
// it.
void RemoveChildren(int dirFd) {
    DIR *d = ::fdopendir(dirFd);
    if (d == nullptr) {
        ::close(dirFd);
        return;
    }
    // All names are collected before the first removal, because deleting entries during readdir
    // can make it miss some.
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    // Calls back into the tree removal, which opens each subdirectory in turn; one descriptor
    // stays open for each level of depth.
    for (const std::string &n : names) platform_RemoveTreeAt(::dirfd(d), n);
    ::closedir(d);
}
}  // namespace

std::optional<std::vector<std::string>> platform_ConfinedComponents(std::string_view rootSystemPath,
                                                                    std::string_view path) {
    // An embedded NUL is refused because the system calls would stop there and act on a shorter
    // name than the one checked.
    if (path.empty() || path.size() >= kPathMax || path.find('\0') != std::string_view::npos) return std::nullopt;
    auto root = Normalised(rootSystemPath);
    if (!root || rootSystemPath.empty() || rootSystemPath.front() != '/') return std::nullopt;
    if (path.front() != '/') {
        // The root begins with "/", so the joined path is absolute and the recursion ends after
        // one step. The joined text must pass the length limit as well.
        std::string joined = std::string(rootSystemPath) + "/" + std::string(path);
        return platform_ConfinedComponents(rootSystemPath, joined);
    }
    auto all = Normalised(path);
    if (!all || all->size() < root->size()) return std::nullopt;
    // Whole components are compared, not characters: under root "/srv/a", "/srv/ab/x" fails at
    // "ab", while "/srv/a/b/../c" leaves just "c".
    for (size_t i = 0; i < root->size(); ++i)
        if ((*all)[i] != (*root)[i]) return std::nullopt;
    return std::vector<std::string>(all->begin() + static_cast<long>(root->size()), all->end());
}

bool platform_IsUnderRoot(std::string_view rootSystemPath, std::string_view path) {
    return platform_ConfinedComponents(rootSystemPath, path).has_value();
}

int platform_OpenConfined(std::string_view rootSystemPath, std::string_view path, int flags, mode_t mode,
                          bool makeParents, mode_t dirMode) {
    auto comps = platform_ConfinedComponents(rootSystemPath, path);
    if (!comps) {
        errno = EACCES;
        return -1;
    }
    if (comps->empty()) {
        // The root has no leaf name to open, so it can only be handed out for reading.
        if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)) {
            errno = EISDIR;
            return -1;
        }
        return WalkTo(rootSystemPath, *comps, 0, false, dirMode);
    }
    // Stops one component short: makeParents creates the directories above the leaf, and the leaf
    // itself appears only through O_CREAT in flags.
    int dir = WalkTo(rootSystemPath, *comps, comps->size() - 1, makeParents, dirMode);
    if (dir < 0) return -1;
    int fd = ::openat(dir, comps->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return fd;
}

int platform_OpenConfinedParent(std::string_view rootSystemPath, std::string_view path, std::string *leaf,
                                bool makeParents, mode_t dirMode) {
    auto comps = platform_ConfinedComponents(rootSystemPath, path);
    if (!comps || comps->empty()) {
        errno = EACCES;
        return -1;
    }
    // Set before the walk, so *leaf is filled in even when opening the directory then fails.
    if (leaf) *leaf = comps->back();
    return WalkTo(rootSystemPath, *comps, comps->size() - 1, makeParents, dirMode);
}

int platform_MkdirConfined(std::string_view rootSystemPath, std::string_view path, mode_t mode) {
    auto comps = platform_ConfinedComponents(rootSystemPath, path);
    if (!comps) return -1;
    // Walks every component, the last included, so directories already there are accepted and the
    // root alone succeeds without creating anything.
    int fd = WalkTo(rootSystemPath, *comps, comps->size(), true, mode);
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int platform_RemoveTreeAt(int dirFd, const std::string &name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : 2;
    // If the entry was swapped for a link after the check above, this open fails and nothing
    // behind the link is touched.
    int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) RemoveChildren(sub);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    return 0;
}
