/*
 * Walks a gzip-compressed tar archive without extracting it and decides whether its entries are
 * acceptable. For each header it verifies the checksum, settles the name, checks name and link
 * target, charges the size to an UnpackBudget and skips the data to reach the next header. Only an
 * all-zero block gives true. The names list is filled along the way, so it can hold entries even
 * when the answer is false.
 */
#include "runtime/archive_entries.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "platform/transfer_limits.h"

namespace {
constexpr size_t kBlock = 512;
// Bounds the memory a header can demand, since a long name is read into memory whole.
constexpr unsigned long long kLongNameMax = 4096;
using Block = std::array<char, kBlock>;

struct GzClose {
    void operator()(gzFile_s *g) const { gzclose(g); }
};
using Gz = std::unique_ptr<gzFile_s, GzClose>;

std::string Field(const Block &h, size_t at, size_t width) {
    size_t n = 0;
    while (n < width && h[at + n] != '\0') ++n;
    return std::string(h.data() + at, n);
}

// Leading spaces are skipped and a space after the digits ends the number. A blank field gives 0,
// any other character none.
std::optional<unsigned long long> Octal(const Block &h, size_t at, size_t width) {
    unsigned long long v = 0;
    bool digits = false;
    for (size_t i = at; i < at + width && h[i] != '\0'; ++i) {
        if (h[i] == ' ') {
            if (digits) break;
            continue;
        }
        if (h[i] < '0' || h[i] > '7') return std::nullopt;
        v = v * 8 + static_cast<unsigned long long>(h[i] - '0');
        digits = true;
    }
    return v;
}

unsigned Checksum(const Block &h) {
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return sum;
}

bool SafeName(const std::string &name) {
    if (name.empty() || name.front() == '/') return false;
    size_t at = 0;
    while (at <= name.size()) {
        size_t next = name.find('/', at);
        if (next == std::string::npos) next = name.size();
        // Compares whole components: "a..b" passes, "a/../b" does not. Empty and "." components
        // are accepted.
        if (name.compare(at, next - at, "..") == 0) return false;
        at = next + 1;
    }
    return true;
}

bool Read(gzFile g, char *buf, size_t n) { return gzread(g, buf, static_cast<unsigned>(n)) == static_cast<int>(n); }

bool Skip(gzFile g, unsigned long long size) {
    Block b;
    // Data fills whole blocks, so the count rounds up: 513 bytes skip two blocks, 0 bytes none.
    for (unsigned long long left = (size + kBlock - 1) / kBlock; left > 0; --left)
        if (!Read(g, b.data(), kBlock)) return false;
    return true;
}
}  // namespace

bool runtime_ArchiveEntriesSafe(const std::string &archivePath, std::vector<std::string> *names) {
    struct stat st {};
    if (stat(archivePath.c_str(), &st) != 0) return false;
    UnpackBudget budget(static_cast<uint64_t>(st.st_size));
    Gz gz(gzopen(archivePath.c_str(), "rb"));
    if (!gz) return false;
    Block h;
    std::string longName;
    while (Read(gz.get(), h.data(), kBlock)) {
        // Has to come before the checksum test, which a zero block would fail.
        if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) return true;
        const std::optional<unsigned long long> sum = Octal(h, 148, 8), size = Octal(h, 124, 12);
        if (!sum || !size || *sum != Checksum(h)) return false;
        const char type = h[156];
        if (type == 'L') {  // the next entry's long name
            if (*size > kLongNameMax) return false;
            // Rounded up so that the padding is consumed too: a 600-byte name reads 1024 bytes.
            std::string text(static_cast<size_t>((*size + kBlock - 1) / kBlock * kBlock), '\0');
            if (!text.empty() && !Read(gz.get(), text.data(), text.size())) return false;
            // Drops the terminator and padding; without a NUL the whole text is kept.
            longName = text.substr(0, text.find('\0'));
            continue;
        }
        std::string name = Field(h, 0, 100);
        const std::string prefix = Field(h, 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
        // Replaces the header's shorter name and empties longName, so it applies to one entry
        // only.
        if (!longName.empty()) name = std::exchange(longName, {});
        if (!SafeName(name)) return false;
        // Types '1' and '2' are hard and symbolic links, whose target must meet the same rule as a
        // name.
        if ((type == '1' || type == '2') && !SafeName(Field(h, 157, 100))) return false;
        if (names) names->push_back(name);
        // What unpacking would write, counted from the headers before the data is read past.
        if (type != '5' && (!budget.Take(*size) || !Skip(gz.get(), *size))) return false;
    }
    return false;  // ended without the closing blocks
}
