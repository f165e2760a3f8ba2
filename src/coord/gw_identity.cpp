/*
 * Loads the gateway's identity and login texts from small line-based files into shared globals,
 * and writes the identity texts back. A reader opens its file through platform_Path, takes the
 * first few lines and assigns them by position, so a line's number is its only key. A line that is
 * absent leaves its text as it was, except the home id, which is cleared first. The identity file
 * should be read before it is written, because the writer replaces all four lines with what the
 * globals hold at that moment.
 */
#include "coord/gw_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/bus_standin.h"
#include "platform/paths.h"

SharedText<17> g_GWId;
SharedText<37> g_HomeIdChar;
SharedText<64> GwSN{"00000000000000000000"};
SharedText<128> AccountId;
std::atomic<uint8_t> qzkConnectMqttServerHttpsLogin_datVersion{0};
SharedText<1024> HttpsNewLoginUrl;
SharedText<2048> HttpsNewLoginPrivateKey;
SharedText<64> gatewayId;

namespace {
constexpr const char *kIdentityFile = "/home/vtr/qzkDat/ZbGwId.dat";
constexpr const char *kLoginUrlFile = "/home/vtr/qzkDat/HttpsNewLoginUrl";
constexpr const char *kPrivateKeyFile = "/home/vtr/config/HttpsNewLoginPrivateKey";
constexpr const char *kRspGatewayIdFile = "/home/vtr/qzkDat/HttpsNewLoginRspGatewayId";

// Opens like "a+": a missing file is created empty. Secret files are owner-only.
std::FILE *OpenForReading(const char *systemPath, mode_t mode) {
    int fd = open(platform_Path(systemPath).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    std::FILE *f = fdopen(fd, "a+");
    // On success the stream owns the descriptor and fclose releases it; only a failed fdopen
    // leaves it to be closed here.
    if (!f) close(fd);
    return f;
}

// Up to count lines, each without its line break; a missing line is absent from the result.
std::vector<std::string> ReadLines(std::FILE *f, size_t count) {
    std::vector<std::string> lines;
    std::rewind(f);
    // A line longer than 4095 bytes would come back in pieces, each counted as a line, so the
    // buffer must stay larger than the longest stored text.
    char buf[4096];
    while (lines.size() < count && std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // An empty line is kept as an empty string, so the lines after it keep their positions.
        lines.push_back(std::move(line));
    }
    return lines;
}

// A short write counts as failure. The fchmod applies the mode to a file that already existed and
// undoes the effect of the umask on a new one.
bool WriteFile(const char *systemPath, const std::string &content, mode_t mode) {
    std::string path = platform_Path(systemPath);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return false;
    fchmod(fd, mode);
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return ok;
}
}  // namespace

void Device_GwGetHomeIdRead() {
    std::FILE *f = OpenForReading(kIdentityFile, 0644);
    if (!f) return;
    g_HomeIdChar.clear();
    std::vector<std::string> lines = ReadLines(f, 4);
    std::fclose(f);
    if (lines.size() > 0) g_GWId.set(lines[0]);
    if (lines.size() > 1) g_HomeIdChar.set(lines[1]);
    if (lines.size() > 2) GwSN.set(lines[2]);
    if (lines.size() > 3) AccountId.set(lines[3]);
}

void Device_GwGetHttpsLoginUrlRead() {
    std::FILE *f = OpenForReading(kLoginUrlFile, 0644);
    if (!f) {
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
        return;
    }
    std::vector<std::string> lines = ReadLines(f, 2);
    std::fclose(f);
    if (lines.size() > 0) {
        // Text that is not a number gives 0, and the cast keeps the low eight bits, so 300 would
        // become 44.
        qzkConnectMqttServerHttpsLogin_datVersion = static_cast<uint8_t>(std::atoi(lines[0].substr(0, 31).c_str()));
    }
    if (lines.size() > 1) HttpsNewLoginUrl.set(lines[1]);
}

// An unopenable key file puts the cloud kind back to 0. Call this after
// Device_GwGetHttpsLoginUrlRead, which would otherwise set the kind again from its own file.
void Device_GwGetHttpsLoginPrivateKeyRead() {
    std::FILE *f = OpenForReading(kPrivateKeyFile, 0600);
    if (!f) {
        qzkConnectMqttServerHttpsLogin_datVersion = 0;
        return;
    }
    std::vector<std::string> lines = ReadLines(f, 1);
    std::fclose(f);
    if (!lines.empty()) HttpsNewLoginPrivateKey.set(lines[0]);
}

void Device_GwGetHttpsLoginRspGatewayIdRead() {
    std::FILE *f = OpenForReading(kRspGatewayIdFile, 0644);
    if (!f) return;
    std::vector<std::string> lines = ReadLines(f, 1);
    std::fclose(f);
    if (!lines.empty()) gatewayId.set(lines[0]);
    // Published even when the file had no line; the message then shows the id already held.
    std::string text = "Device_GwGetHttpsLoginRspGatewayIdRead:gatewayId-" + gatewayId.get();
    MqttClientServerUnixSocketServer_PublishMessage(0, text.data(), static_cast<int>(text.size()),
                                                    const_cast<char *>("DebugRsp"), 8, 1);
}

int Device_GwSetHomeIdWrite() {
    // Each text ends its own line even when empty, so without a home id the serial number is still
    // the third line, where Device_GwGetHomeIdRead looks for it.
    std::string content = g_GWId.get() + "\n" + g_HomeIdChar.get() + "\n" + GwSN.get() + "\n" + AccountId.get() + "\n";
    return WriteFile(kIdentityFile, content, 0644) ? 0 : -1;
}
