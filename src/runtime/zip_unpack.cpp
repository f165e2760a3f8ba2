/*
 * Unpacks an archive in two passes: StageAll walks the entries, writes each accepted one below a
 * fresh staging directory and notes it in a list, and PutInPlace then takes that list in the same
 * order and moves each item to its target. The Stage value decides what happens between the
 * passes: a refusal empties the list, so nothing moves, while damage keeps the entries staged
 * before it and those still go into place. One UnpackBudget serves the whole archive, and the
 * staging directory is cleared away after success and failure alike.
 */
#include "runtime/zip_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unzip.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/confined_path.h"
#include "platform/transfer_limits.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "Zzip";
constexpr size_t kMaxTarget = 255;  // the longest destination path an entry may make
// The process umask can still clear bits of this mode and of kFileMode.
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

enum class Kind { kDir, kEmpty, kFile };
struct Staged {
    std::string rel;  // below the destination (and the staging directory)
    Kind kind;
};
// kDamaged stops the walk but keeps what is already staged; kRefused gives that up too.
enum class Stage { kDone, kDamaged, kRefused };

// Compares whole components: "a/../b" is caught at its second one, while "a..b" passes.
bool HasDotDot(const std::string &name) {
    size_t at = 0;
    while (at <= name.size()) {
        size_t next = name.find('/', at);
        if (next == std::string::npos) next = name.size();
        if (next - at == 2 && name.compare(at, 2, "..") == 0) return true;
        at = next + 1;
    }
    return false;
}

bool SafeName(const std::string &name) {
    return !name.empty() && name[0] != '/' && name.find('\\') == std::string::npos && !HasDotDot(name);
}

// One entry's bytes into its staged file, each piece taken from the budget first; kRefused past the bound.
Stage WriteEntry(unzFile zip, const std::string &target, uint64_t declared, UnpackBudget &budget) {
    // O_TRUNC lets a second entry of the same name overwrite the first staged copy; O_NOFOLLOW
    // turns a symlink as the last component into an error.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return Stage::kDamaged;
    Stage stage = unzOpenCurrentFile(zip) == UNZ_OK ? Stage::kDone : Stage::kDamaged;
    std::vector<char> buf(16384);
    uint64_t total = 0;
    while (stage == Stage::kDone) {
        const int n = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) stage = Stage::kDamaged;
        // Zero is the normal end of the entry and leaves stage at kDone; a negative count has just
        // set kDamaged.
        if (n <= 0) break;
        if (!budget.Take(static_cast<uint64_t>(n))) {
            stage = Stage::kRefused;
            break;
        }
        total += static_cast<uint64_t>(n);
        // write may take less than it was given: with 16384 bytes read and 10000 written, the next
        // round starts at offset 10000 and asks for 6384.
        for (ssize_t off = 0; stage == Stage::kDone && off < n;) {
            const ssize_t w = write(fd, buf.data() + off, static_cast<size_t>(n - off));
            if (w <= 0) stage = Stage::kDamaged;
            else off += w;
        }
    }
    // Closing checks the CRC.
    if (unzCloseCurrentFile(zip) != UNZ_OK && stage == Stage::kDone) stage = Stage::kDamaged;
    // close can report a write error that no write call returned.
    if (close(fd) != 0 && stage == Stage::kDone) stage = Stage::kDamaged;
    if (stage == Stage::kDone && total != declared) stage = Stage::kDamaged;
    return stage;
}

// Every entry below staging, in archive order, into *staged.
Stage StageAll(unzFile zip, const std::string &destDir, const std::string &staging, ZipUnsafeEntry unsafe,
               UnpackBudget &budget, std::vector<Staged> *staged, std::optional<std::string> *top) {
    int rc = unzGoToFirstFile(zip);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return Stage::kDamaged;
        const std::string entry = name;
        // The length is that of the final path, not the staged one: with a destDir of 20
        // characters an entry of 235 passes and one of 236 does not. SafeName also rules out an
        // empty name, which entry.back() below relies on.
        if (!SafeName(entry) || destDir.size() + entry.size() > kMaxTarget) {
            if (unsafe == ZipUnsafeEntry::kFail) return Stage::kRefused;
            MYPRINTF("zip entry left out: not inside the destination\n");
            continue;
        }
        const bool isDir = entry.back() == '/';
        // Entries left out above never set top. "conf/" gives "conf", and an empty file "conf/a/b"
        // gives "conf" as well.
        if (info.uncompressed_size == 0 && !*top) {
            std::string t = isDir ? entry.substr(0, entry.size() - 1) : entry;
            *top = t.substr(0, t.find('/'));
        }
        // An archive need not list a directory before the files in it, so missing parents are made
        // for each entry.
        if (!runtime_MakeDirsBelow(staging, entry, isDir)) return Stage::kDamaged;
        if (isDir) {
            staged->push_back({entry, Kind::kDir});
            continue;
        }
        // The declared size first, so that a bomb is refused before it is inflated; the bytes are counted again as
        // they come, since the header may lie.
        if (!budget.Fits(info.uncompressed_size)) return Stage::kRefused;
        const Stage s = info.uncompressed_size == 0 ? Stage::kDone
                                                    : WriteEntry(zip, staging + entry, info.uncompressed_size, budget);
        // Empty entries bypass WriteEntry, so their file is made here for PutInPlace to find and
        // rename.
        if (s == Stage::kDone && info.uncompressed_size == 0) {
            const int fd = open((staging + entry).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
            if (fd < 0) return Stage::kDamaged;
            close(fd);
        }
        if (s != Stage::kDone) return s;
        staged->push_back({entry, info.uncompressed_size == 0 ? Kind::kEmpty : Kind::kFile});
    }
    // The loop also ends when the walk itself fails; only the end-of-list code means that each
    // entry was seen.
    return rc == UNZ_END_OF_LIST_OF_FILE ? Stage::kDone : Stage::kDamaged;
}

// One staged entry into the destination; false when it cannot go there.
bool PutInPlace(const std::string &destDir, const std::string &staging, const Staged &e) {
    if (!runtime_MakeDirsBelow(destDir, e.rel, e.kind == Kind::kDir)) return false;
    if (e.kind == Kind::kDir) return true;
    const std::string from = staging + e.rel, to = destDir + e.rel;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return true;  // a name the archive held twice: its last copy went already
    // lstat looks at a link itself, so even a dangling symlink counts as existing: an empty entry
    // leaves it, a file with content replaces it.
    const bool exists = lstat(to.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (exists && e.kind == Kind::kEmpty) return true;  // an empty entry only makes a missing file
    // rename needs both paths on one file system, which is why staging sits inside the
    // destination.
    return rename(from.c_str(), to.c_str()) == 0;
}

// Removes the staging directory and all below it.
void RemoveStaging(const std::string &destDir, const std::string &staging) {
    const int dir = open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // The name is passed relative to the open directory: for "/tmp/x/" (7) and
    // "/tmp/x/.unzip-AbCdEf/" (21) it is the 21 - 7 - 1 = 13 characters from 7 on,
    // ".unzip-AbCdEf".
    platform_RemoveTreeAt(dir, staging.substr(destDir.size(), staging.size() - destDir.size() - 1));
    close(dir);
}
}  // namespace

// For "a//b/c.txt" with lastIsDir false this makes a and a/b: the empty component is skipped, and
// the last one, with no slash after it, ends the loop. Directories made before a failure stay.
bool runtime_MakeDirsBelow(const std::string &base, const std::string &rel, bool lastIsDir) {
    std::string cur = base;
    size_t at = 0;
    while (at < rel.size()) {
        size_t next = rel.find('/', at);
        if (next == std::string::npos) {
            if (!lastIsDir) break;
            next = rel.size();
        }
        if (next > at) {
            cur += rel.substr(at, next - at);
            struct stat st {};
            if (lstat(cur.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) return false;
            } else if (mkdir(cur.c_str(), kDirMode) != 0) {
                return false;
            }
            cur += '/';
        }
        at = next + 1;
    }
    return true;
}

ZipUnpackResult runtime_UnpackZip(const std::string &archive, const std::string &destDir, ZipUnsafeEntry unsafe) {
    ZipUnpackResult result;
    // Paths are joined by plain concatenation, so the trailing slash is a precondition for every
    // path built below.
    if (destDir.empty() || destDir.back() != '/') return result;
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive.c_str()), unzClose);
    if (!zip) return result;
    std::string staging = destDir + ".unzip-XXXXXX";
    // mkdtemp fills in the six X in place and needs them at the very end, so the slash is added
    // only afterwards.
    if (mkdtemp(staging.data()) == nullptr) {
        MYPRINTF("cannot stage in %s\n", destDir.c_str());
        return result;
    }
    staging += '/';
    UnpackBudget budget(static_cast<uint64_t>(st.st_size));
    std::vector<Staged> staged;
    const Stage stage = StageAll(zip.get(), destDir, staging, unsafe, budget, &staged, &result.top);
    if (stage == Stage::kRefused) {
        MYPRINTF("%s refused: over the unpack bound or an entry outside the destination\n", archive.c_str());
        staged.clear();
    }
    bool placed = true;
    for (const Staged &e : staged) {
        placed = PutInPlace(destDir, staging, e);
        if (!placed) break;
    }
    RemoveStaging(destDir, staging);
    // Both are needed: after damage, the staged entries may all have been placed and the archive
    // is still not complete.
    result.complete = stage == Stage::kDone && placed;
    return result;
}
