/*
 * Turns environment settings into the directories that outside file names may use. The first
 * getter called loads all of them under a once-flag, and later calls return references to the same
 * strings without locking. Each value is checked as text alone; whether the directory exists is
 * not looked at. The file-transfer root must also stay apart from a fixed list of directories, or
 * it is left empty.
 */
#include "platform/file_roots.h"

#include <cstdlib>
#include <cstdio>
#include <mutex>

#include "platform/confined_path.h"

namespace {
struct Roots {
    std::string ota, fileTransfer, exchange;
    std::vector<std::string> downloads;
};
std::once_flag sOnce;
Roots sRoots;  // written once (or by tests before any other thread runs)

// Directories whose files the daemon runs or trusts: no outside name may reach them.
constexpr const char *kTrusted[] = {"/home/qdu/qzk", "/home/qdu/qzkDat", "/home/vtr"};

// An absolute path of plain components ("." and ".." are lexical tricks, never a real root), without a trailing
// "/"; empty when the text is not one.
std::string Plain(const std::string &text) {
    // Resolving against "/" applies the limits on length and component size. It would also resolve
    // "..", which is why the loop below looks at the raw components again.
    if (text.empty() || text.front() != '/' || !platform_ConfinedComponents("/", text)) return std::string();
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        const std::string c = text.substr(i, j - i);
        if (c == "." || c == "..") return std::string();
        i = j + 1;
    }
    std::string s = text;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string Setting(const char *name, const char *fallback) {
    const char *env = std::getenv(name);
    // A variable set to nothing counts as unset and brings no message.
    if (env == nullptr || env[0] == '\0') return fallback;
    std::string value = Plain(env);
    if (value.empty()) {
        std::fprintf(stderr, "%s=%s is not an absolute path, using %s\n", name, env, fallback);
        return fallback;
    }
    return value;
}

// Tested both ways, since either may contain the other: "/home/qdu" holds "/home/qdu/qzk", and
// "/home/qdu/qzk/x" lies inside it. Equal paths overlap too.
bool Overlaps(const std::string &a, const std::string &b) {
    return platform_IsUnderRoot(a, b) || platform_IsUnderRoot(b, a);
}

void Load() {
    // The image and exchange directories come first because the default download list below is
    // built from them.
    sRoots.ota = Setting("MESHHUBD_OTA_DIR", "/home/qdu/ota");
    sRoots.exchange = Setting("MESHHUBD_THING_EXCHANGE", "/home/qdu/ipc");
    sRoots.fileTransfer = Setting("MESHHUBD_FT_ROOT", "/home/qdu/files");
    for (const char *t : kTrusted)
        if (Overlaps(sRoots.fileTransfer, t)) {
            std::fprintf(stderr, "MESHHUBD_FT_ROOT %s holds or lies in %s: file transfer is off\n",
                         sRoots.fileTransfer.c_str(), t);
            sRoots.fileTransfer.clear();
            break;
        }
    // A reload runs this again, and the entries of the earlier load must not pile up.
    sRoots.downloads.clear();
    const char *env = std::getenv("MESHHUBD_DOWNLOAD_ROOTS");
    if (env == nullptr || env[0] == '\0') {
        sRoots.downloads = {sRoots.ota, "/tmp", sRoots.exchange};
        return;
    }
    std::string list(env);
    size_t i = 0;
    while (i <= list.size()) {
        size_t j = list.find(':', i);
        if (j == std::string::npos) j = list.size();
        // "/data::tmp:/srv/" gives "/data" and "/srv". A list without one usable entry leaves no
        // download roots; the defaults do not return.
        std::string entry = Plain(list.substr(i, j - i));
        if (!entry.empty()) sRoots.downloads.push_back(entry);
        i = j + 1;
    }
}

const Roots &Get() {
    std::call_once(sOnce, Load);
    return sRoots;
}
}  // namespace

const std::string &platform_OtaImageDir() { return Get().ota; }
const std::string &platform_FileTransferRoot() { return Get().fileTransfer; }
const std::string &platform_ThingExchangeRoot() { return Get().exchange; }
const std::vector<std::string> &platform_DownloadRoots() { return Get().downloads; }

void platform_ReloadFileRootsForTest() {
    // Uses up the once-flag first, so that a later getter cannot load a second time. References
    // handed out earlier show the new values.
    Get();
    Load();
}
