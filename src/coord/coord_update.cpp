/*
 * Serves the client requests that move a file between the board and the coordinator, check that
 * one is present, or install a driver package. The handlers read a name and path from the request,
 * turn them into a checked local path and answer early on failure. The image and NV requests then
 * call EnterLoader, which sets a non-zero g_GwRunMode and restarts the coordinator; the transfer
 * runs elsewhere, so these handlers return before it ends. The frame dispatcher drops normal
 * frames while the mode is non-zero, so a path that gives up after EnterLoader must set it back to
 * 0.
 */
#include "coord/coord_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_bootloader.h"
#include "coord/coord_ports.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/radio_settings.h"
#include "coord/xmodem.h"
#include "platform/board.h"
#include "runtime/client_path.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/zip_unpack.h"

using namespace std::chrono_literals;

namespace {
constexpr char kLogTag[] = "Zdevice";
constexpr char kUpgradeTopic[] = "ZbGwOperation/Upgrade_Respon";
constexpr char kPluginTopic[] = "KlipperVtrPlugin/Upgrade_Respon";
constexpr char kInstallDir[] = "vantrel_dev/";
constexpr char kInstallScript[] = "vantrel_install.sh";
constexpr mode_t kPackageFileMode = 0755;
constexpr unsigned char kHeader2538[4] = {0x00, 0x80, 0x00, 0x20};
constexpr unsigned char kHeaderMG21[4] = {0xEB, 0x17, 0xA6, 0x03};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

void ToClient(int fd, const std::string &text, const char *topic) { bus_PublishText(fd, text, topic, 0); }
void ToAll(const std::string &text, const char *topic) { bus_PublishText(0, text, topic, 1); }

struct ImageRequest {
    std::string name;
    std::string path;
};

// "ImageName" and "ImagePath", each cut to limit characters; nullopt unless both are strings.
std::optional<ImageRequest> ReadRequest(cJSON *Data, size_t limit) {
    // A null Data also ends in nullopt, because cJSON's look-up and type test both accept null.
    const cJSON *name = cJSON_GetObjectItem(Data, "ImageName");
    const cJSON *path = cJSON_GetObjectItem(Data, "ImagePath");
    if (!cJSON_IsString(name) || !cJSON_IsString(path)) return std::nullopt;
    return ImageRequest{std::string(name->valuestring).substr(0, limit),
                        std::string(path->valuestring).substr(0, limit)};
}

// Removes one slash so that joining with "/" doubles none: "/tmp/" and "/tmp" both lead to
// "/tmp/a.bin", and "/" becomes empty and leads to "/a.bin".
std::string DropTrailingSlash(std::string p) {
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

// Gives 0 only when four bytes could be read and equal want; a shorter file, a null name or a
// failed open gives -1. Taking the header as an array reference makes the compiler refuse one of
// another size.
int CheckHeader(const char *file, const unsigned char (&want)[4]) {
    if (file == nullptr) return -1;
    std::FILE *f = std::fopen(file, "rb");
    if (!f) return -1;
    unsigned char head[4];
    const size_t n = std::fread(head, 1, 4, f);
    std::fclose(f);
    return n == 4 && std::memcmp(head, want, 4) == 0 ? 0 : -1;
}

// Status 2 from the download hook counts as still running. Callers pass the joined path as the
// client spelled it, not the local one.
bool DownloadRunning(const std::string &systemPath) {
    return COORD_UP(Curlpost_HttpsDownloadFileInfo, "", systemPath.c_str()) == 2;
}

// UART mode 0, the mandated 40 ms, nothing stale in the receive buffer, then the loader.
void EnterLoader(int runMode, bool uartTx) {
    // True for the CC2538 image and both NV transfers, false for the MG21 image, which skips the
    // UART switch, its pause and the ROM address.
    if (uartTx) {
        Device_SetZBCoordUartTx(0);
        runtime_Pause(40ms);
    }
    mscomm_ClearUartRx();
    // The mode changes before the restart frame goes out, so the dispatcher, which acts in mode 0
    // only, ignores what the restarting chip sends.
    g_GwRunMode = static_cast<uint8_t>(runMode);
    if (uartTx) mscomm_ZBCoordSetROMAddr();
    Device_ZBCoordRestart_SPSend();
}

// ---- driver package ----

std::string Msg507(const char *key, const std::string &value) {
    // Built through cJSON because the value, a directory name from the archive, may hold quotes or
    // backslashes that need escaping. root owns the whole tree, data included.
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(root.get(), "Data_ID", 507);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddStringToObject(data, key, value.c_str());
    return bus_PrintJson(root.get(), false);
}

// Flag is 2 while the installation runs, 0 with 100 percent at its end, and 1 with -1 on failure.
// Even two 11-character numbers make only 65 characters, which fits the buffer.
std::string Percent507(int flag, int percent) {
    char text[80];
    std::snprintf(text, sizeof text, "{\"Data_ID\":507,\"Data\":{\"Flag\":%d,\"Percent\":%d}}", flag, percent);
    return text;
}

}  // namespace

std::optional<std::string> coord_UnpackDriverPackage(const std::string &archive, const std::string &destDir) {
    // Nothing may land outside the directory: such an entry refuses the package.
    const ZipUnpackResult r = runtime_UnpackZip(archive, destDir, ZipUnsafeEntry::kFail);
    // top is itself optional, so a complete unpack that found no top directory name also counts as
    // a failure.
    return r.complete ? r.top : std::nullopt;
}

int Device_ZBCoord2538Upgrade_IsLegal(const char *ImgBin) { return CheckHeader(ImgBin, kHeader2538); }
int Device_ZBCoordMG21Upgrade_IsLegal(const char *ImgBin) { return CheckHeader(ImgBin, kHeaderMG21); }

// Address 0 is the coordinator's own network address in Zigbee. Frame id 0 lies outside the 1 to
// 255 cycle of coord_TakeFrameId, and the command carries no data.
void Device_ZBCoordRestart_SPSend() {
    coord_SentFrameFields f;
    f.frameId = 0;
    f.enableRsp = 0;
    f.address = 0;
    f.endpoint = 0;
    f.addrMode = 0;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = 5;
    auto frame = coord_BuildFrame(f, nullptr, 0);
    if (frame) mscomm_WriteUboot(frame->data(), static_cast<int>(frame->size()));
}

// Answers the first check that fails: 1 no readable file, 3 too big, 2 wrong header, 11 download
// still running. Result 0 only says that the header matched; the transfer starts after it.
// ZbImageType must already hold a known type, because it selects both the header and the transfer
// method.
void Device_ZBCoordUpdate(int clinetFd, cJSON *Data) {
    auto req = ReadRequest(Data, 128);
    if (!req) return;
    const std::string file = DropTrailingSlash(req->path) + "/" + req->name;
    const auto local = coord_CheckClientPath(file, ClientPathUse::ReadFile);
    // A refused path gives the same -1 as an unreadable file, so after the next check local is set
    // and may be dereferenced.
    const long size = local ? Device_GetUpgradeFileSize(local->c_str()) : -1;
    if (size == -1) {
        ToClient(clinetFd, "{\"Data_ID\":502,\"Data\":{\"Result\":1,\"Size\":\"cannotfindbin\"}}", kUpgradeTopic);
        return;
    }
    if (size > kCoordImageMaxBytes) {
        ToClient(clinetFd, "{\"Data_ID\":502,\"Data\":{\"Result\":3,\"Size\":\"binistoobig\"}}", kUpgradeTopic);
        return;
    }
    const int type = ZbImageType;
    const bool cc2538 = type == 2;
    if (!cc2538 && type != 5 && type != 0xD5FB) return;
    const int legal = cc2538 ? Device_ZBCoord2538Upgrade_IsLegal(local->c_str())
                             : Device_ZBCoordMG21Upgrade_IsLegal(local->c_str());
    if (legal != 0) {
        ToClient(clinetFd, "{\"Data_ID\":502,\"Data\":{\"Result\":2,\"Remark\":\"binisnotlegal\"}}", "DebugRsp");
        g_GwRunMode = 0;
        return;
    }
    ToClient(clinetFd, "{\"Data_ID\":502,\"Data\":{\"Result\":0,\"Remark\":\"binislegal\"}}", "DebugRsp");
    if (DownloadRunning(file)) {
        SendUpDateResult(clinetFd, 502, 11, 0);
        return;
    }
    if (cc2538) {
        // The image is opened before the loader is entered, so a failed open leaves the
        // coordinator running in normal mode.
        if (mscomm_OpenZBCoordHttpsDownloadFile(local->c_str()) != 0) {
            SendUpDateResult(clinetFd, 502, 1, 0);
            return;
        }
        EnterLoader(3, true);
        // By now the restart has been sent, so a watchdog that does not start is logged and
        // nothing is rolled back.
        if (!mscomm_ZBCoordWriteROMBlockingThread()) MYPRINTF("write watchdog did not start\n");
        return;
    }
    // Here the loader comes first and the file second, which is why a failed open must undo the
    // mode change below.
    EnterLoader(3, false);
    if (Xmodem_ZBCoordMG21OpenImageFile(local->c_str()) != 0) {
        // Nothing will end the transfer: back to normal frames, and the client hears of it.
        MG21CoordUboot_Mode = 0;
        g_GwRunMode = 0;
        SendUpDateResult(clinetFd, 502, 1, 0);
    }
}

// Uses the same ROM writer as a CC2538 image, but in run mode 2. Only failures are answered here:
// 11 for a running download, 1 for a refused path or a failed open.
void Device_ZBCoordNVRecoveryWrite(int clinetFd, cJSON *Data) {
    auto req = ReadRequest(Data, 32);
    if (!req) return;
    const std::string file = DropTrailingSlash(req->path) + "/" + req->name;
    if (DownloadRunning(file)) {
        SendUpDateResult(clinetFd, 501, 11, 0);
        return;
    }
    const auto local = coord_CheckClientPath(file, ClientPathUse::ReadFile);
    if (!local || mscomm_OpenZBCoordHttpsDownloadFile(local->c_str()) != 0) {
        SendUpDateResult(clinetFd, 501, 1, 0);
        return;
    }
    EnterLoader(2, true);
    if (!mscomm_ZBCoordWriteROMBlockingThread()) MYPRINTF("write watchdog did not start\n");
}

void Device_ZBCoordNVBackupRead(int clinetFd, cJSON *Data) {
    auto req = ReadRequest(Data, 32);
    if (!req) return;
    const std::string file = req->path + "/" + req->name;
    // The path is checked for creating, since the backup writes this file. It is created before
    // the loader is entered, so a failure leaves the coordinator in normal mode.
    const auto local = coord_CheckClientPath(file, ClientPathUse::CreateFile);
    if (!local || mscomm_ZBCoordCreatNVImage(local->c_str()) != 0) {
        SaveNvResult = 1;
        SendUpDateResult(clinetFd, 500, 1, 0);
        return;
    }
    EnterLoader(1, true);
    if (!mscomm_ZBCoordReadNVBlockingThread()) MYPRINTF("read watchdog did not start\n");
}

// Opening for reading is the whole test; the file is closed again and nothing is sent to the
// coordinator.
void Device_ZORPZbcoordGwZigbeeUpdate(int clinetFd, cJSON *Data) {
    auto req = ReadRequest(Data, 128);
    if (!req) return;
    const std::string file = DropTrailingSlash(req->path) + "/" + req->name;
    const auto local = coord_CheckClientPath(file, ClientPathUse::ReadFile);
    std::FILE *f = local ? std::fopen(local->c_str(), "rb") : nullptr;
    if (f == nullptr) {
        ToClient(clinetFd, "{\"Data_ID\":506,\"Data\":{\"Result\":1,\"Size\":\"can not find file\"}}", kUpgradeTopic);
        return;
    }
    std::fclose(f);
    ToClient(clinetFd, "{\"Data_ID\":506,\"Data\":{\"Result\":0,\"Remark\":\"Success\"}}", kUpgradeTopic);
}

// Does the whole installation before returning: unpack, set file modes, run the script, report
// progress, ask for the reboot. File access here uses the local paths, while dir keeps the
// client's spelling for the replies and the command runner.
void Device_ZBDriverUpdate(int clinetFd, cJSON *Data) {
    auto req = ReadRequest(Data, 256);
    if (!req) return;
    // Entry names are appended to the directory, so it ends with "/".
    std::string dir = req->path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    const std::string package = DropTrailingSlash(req->path) + "/" + req->name;
    const auto localPackage = coord_CheckClientPath(package, ClientPathUse::ReadFile);
    const auto localDir = coord_CheckClientPath(dir, ClientPathUse::Directory);
    // Either path being refused gives -1, so both may be dereferenced once the size check has
    // passed.
    const long size = localPackage && localDir ? Device_GetUpgradeFileSize(localPackage->c_str()) : -1;
    if (size < 0) {
        ToClient(clinetFd, "{\"Data_ID\":507,\"Data\":{\"Result\":1,\"Size\":\"cannotfind\"}}", kUpgradeTopic);
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "{\"Data_ID\":507,\"Data\":{\"Size\":%ld}}", size);
    ToClient(clinetFd, text, kUpgradeTopic);

    const std::string localDest = *localDir + "/";
    const auto top = coord_UnpackDriverPackage(*localPackage, localDest);
    if (top) ToClient(clinetFd, Msg507("dirname", *top), kUpgradeTopic);
    const std::string localScript = localDest + kInstallDir + kInstallScript;
    struct stat st {};
    // lstat does not follow links, so a link in the script's place is refused. Testing top first
    // keeps a script left by an earlier installation from counting after a failed unpack.
    const bool installable = top && ::lstat(localScript.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (top) ToClient(clinetFd, "{\"Data_ID\":507,\"Data\":{\"Result\":0,\"Remark\":\"unzip success\"}}", kUpgradeTopic);
    if (!installable) {
        ToClient(clinetFd, "{\"Data_ID\":507,\"Data\":{\"Result\":1,\"Remark\":\"unzip failsure\"}}", kUpgradeTopic);
        ToAll(Percent507(1, -1), kPluginTopic);
        return;
    }

    // Owner-writable, readable and runnable by all; links are left alone.
    const std::string localInstall = localDest + kInstallDir;
    if (DIR *d = ::opendir(localInstall.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string p = localInstall + e->d_name;
            // The regular-file test also skips "." and ".." and any subdirectory, whose contents
            // keep their modes.
            if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(p.c_str(), kPackageFileMode);
        }
        ::closedir(d);
    }
    ToClient(clinetFd, "chmod 755 " + dir + kInstallDir + "*", kUpgradeTopic);

    ToAll(Percent507(2, 10), kPluginTopic);
    const std::string script = dir + kInstallDir + kInstallScript;
    platform_RunBoardCommand({"sh", script});
    ToClient(clinetFd, "sh " + script, kUpgradeTopic);
    ToAll(Percent507(2, 20), kPluginTopic);
    // These percentages follow the clock, not the script: 40 after 2 s, 80 after 4 s, 100 after 6
    // s. A pause that returns false ends the request without the final 100 and without the reboot.
    for (int percent : {40, 80}) {
        if (!runtime_Pause(2000ms)) return;
        ToAll(Percent507(2, percent), kPluginTopic);
    }
    if (!runtime_Pause(2000ms)) return;
    ToAll(Percent507(0, 100), kPluginTopic);
    ToClient(clinetFd, "{\"Data_ID\":507,\"Data\":{\"Result\":0,\"Remark\":\"/usr/sbin/reboot;sleep(6)\"}}",
             kUpgradeTopic);
    COORD_UP(Device_GWZBCoordRebootLinux, "Device_ZBDriverUpdate");
}

// Seeks to the end and takes the offset. A failed seek leaves -1 and ftell reports its own failure
// as -1, so one test covers every error.
long Device_GetUpgradeFileSize(const char *filename) {
    if (filename == nullptr) return -1;
    std::FILE *f = std::fopen(filename, "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}
