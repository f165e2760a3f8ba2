/*
 * Packs a directory tree into a gzip-compressed ustar stream and restores one from it. Packing
 * writes one header block per entry, then a file's data padded to 512 bytes, recursing through
 * PackTree and PackFile; the stream goes to a temporary file that takes the final name only once
 * it is complete. Unpacking reads the same layout into a staging directory beside the target and
 * touches the target only after Extract has accepted the whole archive. File sizes are charged to
 * an UnpackBudget before the data is written.
 */
#include "platform/host_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/transfer_limits.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kBlock = 512;
using Block = std::array<char, kBlock>;

struct GzCloser {
    void operator()(gzFile f) const { gzclose(f); }
};
using Gz = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

// width - 1 octal digits and a NUL; a value that needs more digits keeps its low ones.
void Octal(char *field, size_t width, unsigned long long value) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), value);
    // Zero padding gives at least width - 1 digits, so the offset is never negative. Width 8 and
    // value 0755 give "0000755" and offset 0; a nine-digit value gives offset 2, dropping its two
    // highest digits.
    std::memcpy(field, text + (n - static_cast<int>(width - 1)), width - 1);
    field[width - 1] = '\0';
}

unsigned Checksum(const Block &h) {
    unsigned sum = 0;
    // The checksum's own eight bytes count as spaces, so the sum is the same before the field is
    // filled (packing) and after (unpacking). Bytes are added unsigned because plain char may be
    // signed, which would change the sum for non-ASCII names.
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return sum;
}

// A ustar header; false when the name does not fit the name and prefix fields.
bool Header(const std::string &name, char type, unsigned mode, unsigned long long size, long long mtime, Block *h) {
    // Unused bytes must be NUL: that ends short names, and the checksum covers them too.
    h->fill(0);
    std::string prefix, rest = name;
    if (rest.size() > 100) {
        // The split falls on a slash that neither field stores; Extract puts it back. Searching
        // from index 155 keeps the prefix within its 155 bytes. A 180-byte name with that slash at
        // index 120 becomes a prefix of 120 bytes and a name of 59.
        size_t cut = rest.rfind('/', 155);
        if (cut == std::string::npos || rest.size() - cut - 1 > 100) return false;
        prefix = rest.substr(0, cut);
        rest = rest.substr(cut + 1);
    }
    // A name of exactly 100 bytes fills the field without a NUL, which Field allows for when
    // reading.
    std::memcpy(h->data(), rest.data(), rest.size());
    Octal(h->data() + 100, 8, mode & 07777);
    Octal(h->data() + 108, 8, 0);
    Octal(h->data() + 116, 8, 0);
    Octal(h->data() + 124, 12, size);
    Octal(h->data() + 136, 12, static_cast<unsigned long long>(mtime < 0 ? 0 : mtime));
    (*h)[156] = type;
    std::memcpy(h->data() + 257, "ustar", 6);
    std::memcpy(h->data() + 263, "00", 2);
    std::memcpy(h->data() + 345, prefix.data(), prefix.size());
    // Has to follow every other field, since the sum covers them all. Six digits are enough: 512
    // bytes of 255 add up to 130560, octal 377000.
    Octal(h->data() + 148, 7, Checksum(*h));
    (*h)[155] = ' ';
    return true;
}

bool WriteAll(gzFile gz, const char *data, size_t len) {
    return len == 0 || gzwrite(gz, data, static_cast<unsigned>(len)) == static_cast<int>(len);
}

bool PackFile(gzFile gz, const fs::path &file, const std::string &name, const struct stat &st) {
    Block h;
    // Built before the file is opened, so a name that does not fit fails with no descriptor to
    // close.
    if (!Header(name, '0', st.st_mode, static_cast<unsigned long long>(st.st_size), st.st_mtime, &h)) return false;
    // PackTree saw a regular file here; O_NOFOLLOW makes the open fail if a link has taken its
    // place since.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !WriteAll(gz, h.data(), kBlock)) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<char> buf(65536);
    unsigned long long left = static_cast<unsigned long long>(st.st_size);
    bool ok = true;
    while (ok && left > 0) {
        // Reading stops at the announced size even if the file has grown, otherwise the extra
        // bytes would sit where the next header belongs.
        ssize_t n = read(fd, buf.data(), std::min<size_t>(buf.size(), left));
        if (n <= 0) break;
        ok = WriteAll(gz, buf.data(), static_cast<size_t>(n));
        left -= static_cast<unsigned long long>(n);
    }
    close(fd);
    // A file that shrank while it was read is padded to its announced size, as tar does.
    std::vector<char> zeros(kBlock, 0);
    while (ok && left > 0) {
        size_t n = std::min<size_t>(kBlock, left);
        ok = WriteAll(gz, zeros.data(), n);
        left -= n;
    }
    // The outer remainder turns a full block of padding into none: 1000 bytes need 24 more, 1024
    // need 0.
    const size_t pad = (kBlock - static_cast<size_t>(st.st_size) % kBlock) % kBlock;
    return ok && WriteAll(gz, zeros.data(), pad);
}

// A directory's header goes out before its contents. lstat keeps links from being followed; links,
// sockets and devices are left out without failing the pack.
bool PackTree(gzFile gz, const fs::path &dir, const std::string &name) {
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        struct stat st {};
        if (lstat(e.path().c_str(), &st) != 0) return false;
        const std::string child = name + "/" + e.path().filename().string();
        if (S_ISDIR(st.st_mode)) {
            Block h;
            if (!Header(child + "/", '5', st.st_mode, 0, st.st_mtime, &h) || !WriteAll(gz, h.data(), kBlock) ||
                !PackTree(gz, e.path(), child))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            if (!PackFile(gz, e.path(), child, st)) return false;
        }
    }
    // Set when the directory could not be opened, in which case the loop has run zero times.
    return !ec;
}

std::string Field(const Block &h, size_t at, size_t width) {
    size_t n = 0;
    while (n < width && h[at + n] != '\0') ++n;
    return std::string(h.data() + at, n);
}

// Spaces around the digits are allowed and a blank field reads as 0; any other character,
// including a space between digits, gives none.
std::optional<unsigned long long> OctalField(const Block &h, size_t at, size_t width) {
    std::string text = Field(h, at, width);
    while (!text.empty() && (text.back() == ' ')) text.pop_back();
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return 0ULL;
    unsigned long long v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '7') return std::nullopt;
        v = v * 8 + static_cast<unsigned long long>(text[i] - '0');
    }
    return v;
}

// The entry's path below "<top>/", or none when it is outside it or not a plain relative path.
std::optional<std::string> Relative(const std::string &name, const std::string &top) {
    std::string n = name;
    while (!n.empty() && n.back() == '/') n.pop_back();
    // The top directory's own entry maps to the empty path, which is the staging directory itself.
    if (n == top) return std::string();
    // The slash is part of the comparison so that top "data" does not accept "data2/x".
    if (n.rfind(top + "/", 0) != 0) return std::nullopt;
    std::string rest = n.substr(top.size() + 1);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t next = rest.find('/', at);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(at, next - at);
        // An empty part comes from a doubled slash, as in "a//b".
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        at = next + 1;
    }
    return rest;
}

// End of data, a decompression error and a partial block all give false, so Extract needs sawEnd
// to tell a proper ending from a truncated one.
bool ReadBlock(gzFile gz, char *buf) { return gzread(gz, buf, kBlock) == static_cast<int>(kBlock); }

// Extracts the whole archive below staging; false at the first fault or once the unpack bound is passed.
bool Extract(const std::string &archive, const std::string &top, const fs::path &staging) {
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) return false;
    UnpackBudget budget(static_cast<uint64_t>(st.st_size));
    Gz gz(gzopen(archive.c_str(), "rb"));
    if (!gz) return false;
    Block h;
    bool sawEnd = false;
    while (ReadBlock(gz.get(), h.data())) {
        // Tested before the checksum: a zero block sums to 256 (eight spaces of 32) against a
        // stored 0 and would be refused as damaged.
        if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) {
            sawEnd = true;
            break;
        }
        std::optional<unsigned long long> sum = OctalField(h, 148, 8), size = OctalField(h, 124, 12),
                                          mode = OctalField(h, 100, 8);
        if (!sum || !size || !mode || *sum != Checksum(h)) return false;
        std::string name = Field(h, 0, 100);
        const std::string prefix = Field(h, 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
        std::optional<std::string> rel = Relative(name, top);
        const char type = h[156];
        // '0' and the older NUL type are regular files, '5' is a directory; one entry of another
        // type fails the whole extraction.
        if (!rel || (type != '0' && type != '\0' && type != '5')) return false;
        const fs::path target = staging / *rel;
        std::error_code ec;
        if (type == '5') {
            // An existing directory is no error here, so the top entry and repeated directory
            // entries pass.
            fs::create_directories(target, ec);
            if (ec) return false;
            continue;
        }
        // The announced size is what follows, so a bomb is refused before a byte of it is written.
        if (!budget.Take(*size)) return false;
        // Covers archives that list a file without its directory. A failure shows up in the open
        // that follows.
        fs::create_directories(target.parent_path(), ec);
        // O_EXCL refuses a second entry of the same name instead of overwriting the first. The
        // mask drops set-user-ID, set-group-ID and sticky bits.
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(*mode & 0777));
        if (fd < 0) return false;
        unsigned long long left = *size;
        bool ok = true;
        while (ok && left > 0) {
            char buf[kBlock];
            // Whole blocks are read even for the tail, which consumes the padding and leaves the
            // stream at the next header. A size of 1000 writes 512 bytes, then 488.
            ok = ReadBlock(gz.get(), buf);
            const size_t n = std::min<unsigned long long>(kBlock, left);
            ok = ok && write(fd, buf, n) == static_cast<ssize_t>(n);
            left -= n;
        }
        close(fd);
        if (!ok) return false;
    }
    return sawEnd;
}
}  // namespace

bool hostarchive_Pack(const std::string &dir, const std::string &top, const std::string &archive) {
    const std::string tmp = archive + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // On success the gzFile owns fd and closes it; on failure fd is still ours to close.
    Gz gz(gzdopen(fd, "wb"));
    if (!gz) {
        close(fd);
        return false;
    }
    struct stat st {};
    Block h;
    // lstat makes a symbolic link given as dir fail the pack.
    bool ok = lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
              Header(top + "/", '5', st.st_mode, 0, st.st_mtime, &h) && WriteAll(gz.get(), h.data(), kBlock) &&
              PackTree(gz.get(), dir, top);
    // Two zero blocks mark the end of a tar archive; Extract rejects an archive that has none.
    std::vector<char> end(2 * kBlock, 0);
    ok = ok && WriteAll(gz.get(), end.data(), end.size());
    // gzclose flushes the last compressed data, so a full disk may only show here. It stands
    // before the && to run after a failure too, and release() keeps the smart pointer from closing
    // a second time.
    ok = (gzclose(gz.release()) == Z_OK) && ok;
    if (!ok || rename(tmp.c_str(), archive.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool hostarchive_Unpack(const std::string &archive, const std::string &top, const std::string &dir) {
    const fs::path staging = dir + ".restore";
    std::error_code ec;
    // Clears what an interrupted restore left behind; create_directory returns false for a
    // directory that already exists.
    fs::remove_all(staging, ec);
    if (!fs::create_directory(staging, ec) || !Extract(archive, top, staging)) {
        fs::remove_all(staging, ec);
        return false;
    }
    fs::create_directories(dir, ec);
    // What the archive does not hold goes; what it holds replaces the current files one by one.
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        // Compares top-level names only; older files deeper down go when their directory is
        // replaced below.
        if (!fs::exists(staging / e.path().filename())) fs::remove_all(e.path(), ec);
    }
    bool ok = true;
    for (const fs::directory_entry &e : fs::directory_iterator(staging, ec)) {
        const fs::path target = fs::path(dir) / e.path().filename();
        // rename cannot replace a non-empty directory, so the old one is removed first. A regular
        // file is replaced by the rename itself.
        if (e.is_directory() && !e.is_symlink()) fs::remove_all(target, ec);
        fs::rename(e.path(), target, ec);
        ok = ok && !ec;
    }
    fs::remove_all(staging, ec);
    return ok;
}
