/*
 * Reads the cloud's settings from the environment, checks host and port texts, and decides which
 * file a download may write. The path check has two passes: the text is split into components and
 * matched against a root, then the directory's real path is compared with what those components
 * predict, so a symlink below the root shows up as a difference. cloud_DownloadTarget applies its
 * own refusals to the resolved path that cloud_TargetIn returns. The state kept between calls is
 * the set of settings already reported, under its own mutex.
 */
#include "cloud/cloud_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/file_roots.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kDefaultCa[] = "/etc/ssl/certs/ca-certificates.crt";

std::mutex sNotedLock;
std::set<std::string> sNoted;  // guarded by sNotedLock

// Unset and set-but-empty both give an empty string, so callers need only one test.
std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool IsPort(std::string_view text) {
    // At most five digits keeps the value within 99999, so atoi cannot overflow before the range
    // test. "65536" and "0" are refused; "00080" passes as 80.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    int port = std::atoi(std::string(text).c_str());
    return port > 0 && port <= 65535;
}

// The path's components; none when one is "..", "." or empty (a doubled or trailing "/").
std::optional<std::vector<std::string>> Components(const std::string &path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> parts;
    size_t at = 1;
    // The <= gives a trailing "/" one more pass: for "/a/" (size 3) the second pass starts at 3,
    // finds an empty part and refuses the path. "/" alone fails the same way.
    while (at <= path.size()) {
        size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(at, next - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        at = next + 1;
    }
    return parts;
}

// Compares whole components, so /tmp/ab does not lie within /tmp/a, as a plain text prefix would
// claim. Equal lists count as within.
bool Within(const std::vector<std::string> &path, const std::vector<std::string> &dir) {
    if (dir.size() > path.size()) return false;
    for (size_t i = 0; i < dir.size(); ++i) {
        if (path[i] != dir[i]) return false;
    }
    return true;
}

std::string Joined(const std::vector<std::string> &parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// realpath needs the path to exist, so a missing directory gives none and leads to a refusal in
// cloud_TargetIn.
std::optional<std::string> RealPath(const std::string &path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
    return true;
}
}  // namespace

std::string cloud_CaFile() {
    std::string ca = Env("MESHHUBD_CLOUD_CA");
    return ca.empty() ? std::string(kDefaultCa) : ca;
}
std::string cloud_HttpsHostSetting() { return Env("MESHHUBD_CLOUD_HTTPS_HOST"); }
std::string cloud_OldApiSetting() { return Env("MESHHUBD_CLOUD_OLD_API"); }
std::string cloud_FirmwareHostSetting() { return Env("MESHHUBD_CLOUD_FIRMWARE_HOST"); }
std::string cloud_FileStorageSetting() { return Env("MESHHUBD_CLOUD_FILE_STORAGE"); }

std::optional<CloudEndpoint> cloud_MqttSetting() {
    std::string v = Env("MESHHUBD_CLOUD_MQTT");
    // Splits at the last colon. With "a:1:2" the host part is "a:1", which IsHostName refuses
    // because of its colon.
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || !IsHostName(std::string_view(v).substr(0, colon)) ||
        !IsPort(std::string_view(v).substr(colon + 1)))
        return std::nullopt;
    return CloudEndpoint{v.substr(0, colon), std::atoi(v.c_str() + colon + 1)};
}

std::optional<std::string> cloud_DownloadTarget(const std::string &systemPath) {
    std::optional<std::string> target = cloud_TargetIn(platform_DownloadRoots(), systemPath, true);
    if (!target) return std::nullopt;
    // The target is already a real path, so the CA file is resolved too; otherwise a CA setting
    // that is a symlink would not match the file behind it.
    const std::optional<std::string> ca = RealPath(cloud_CaFile());
    if (platform_IsOwnedPath(*target) || (ca && *ca == *target)) {
        MYPRINTF("%s is the gateway's own: not a download target\n", systemPath.c_str());
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> cloud_TargetIn(const std::vector<std::string> &dirs, const std::string &systemPath,
                                          bool subdirs) {
    std::optional<std::vector<std::string>> parts = Components(systemPath);
    // One component would be a file directly in "/", which is refused whatever the roots are.
    if (!parts || parts->size() < 2) return std::nullopt;
    const size_t dirDepth = parts->size() - 1;
    for (const std::string &root : dirs) {
        std::optional<std::vector<std::string>> rootParts = Components(root);
        // The root must contain the file's directory, so a path equal to the root itself does not
        // match. A root that is malformed is skipped.
        if (!rootParts || rootParts->size() > dirDepth || !Within(*parts, *rootParts)) continue;
        if (!subdirs && rootParts->size() != dirDepth) continue;
        // Below the root nothing may be a symlink: the real directory is the root's real path plus the rest.
        std::optional<std::string> realRoot = RealPath(platform_Path(root));
        // For root /data and path /data/sub/f.bin, dirDepth is 2 and the expected directory is the
        // real path of /data plus "/sub". The root itself may be a symlink. The first matching
        // root decides: a failure here does not go on to the next one.
        std::optional<std::string> realDir = RealPath(platform_Path(Joined(*parts, dirDepth)));
        if (!realRoot || !realDir) return std::nullopt;
        std::string expected = *realRoot;
        for (size_t i = rootParts->size(); i < dirDepth; ++i) expected += "/" + (*parts)[i];
        if (*realDir != expected) return std::nullopt;
        const std::string target = *realDir + "/" + parts->back();
        struct stat st {};
        // lstat does not follow links, so a symlink is refused here like a directory or device. A
        // name that does not exist yet passes, since the download may create it.
        if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
        return target;
    }
    return std::nullopt;
}

bool cloud_IsBareHost(std::string_view text) {
    // Splits at the first colon, so a second one lands in the port text and fails the digit test;
    // "host:" fails on its empty port.
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return IsHostName(text);
    return IsHostName(text.substr(0, colon)) && IsPort(text.substr(colon + 1));
}

std::string cloud_HostOf(std::string_view hostPortPath) {
    // Without a delimiter, end is npos and substr returns the whole text.
    size_t end = hostPortPath.find_first_of(":/");
    return std::string(hostPortPath.substr(0, end));
}

void cloud_NoteUnsetOnce(const char *setting) {
    {
        // The set holds copies of the text, so equal names at different addresses count as one.
        // The lock is released before printing.
        std::lock_guard<std::mutex> lock(sNotedLock);
        if (!sNoted.insert(setting).second) return;
    }
    MYPRINTF("%s is not set: that part of the cloud is not used\n", setting);
}
