/*
 * Reboots the gateway, flashes a new system image, blinks the locate light and watches memory use.
 * Reboots asked for here pass through Device_GWZBCoordRebootLinux, which announces the reboot
 * before it closes the MQTT connections. The upgrade checks the path, size and, on older firmware,
 * the header, and reports its result before it sets run mode 4 and starts the flashing tool.
 * main_CheckMemFree can itself reboot, so callers send what clients must see before calling it.
 */
#include "net/gw_reboot.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/mqtt_client.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_readout.h"
#include "coord/coord_update.h"
#include "net/mqtt_server.h"
#include "platform/board.h"
#include "platform/paths.h"
#include "runtime/client_path.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "thing/link/uds_link.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr int kMemRebootPercent = 9900;  // hundredths of a percent
constexpr char kUpgradeTopic[] = "ZbGwOperation/LinuxUpgrade_Respon";
constexpr size_t kRequestTextMax = 128;        // "ImageName" and "ImagePath" are cut to this
constexpr uint16_t kHeaderCheckUpTo = 10601;   // firmware versions up to this check the image header
constexpr unsigned char kHeartbeatTimeCommand = 25;
constexpr int kLocateBlinks = 30;
constexpr auto kLocateHalfPeriod = std::chrono::milliseconds(50);
constexpr auto kLedSettle = std::chrono::milliseconds(900);
constexpr auto kReadersLeave = std::chrono::seconds(6);

void PublishAll(const std::string &text, const char *topic) { bus_PublishText(0, text, topic, 1); }

// A result text of the upgrade: to every client and to the thing-model host.
void PublishUpgradeResult(const char *text) {
    PublishAll(text, kUpgradeTopic);
    uds_UserIpcCustomDriverPassthroughSend("zigbee", "Ovaro", text);
}

// Built through cJSON and not pasted together, so quotes or backslashes in an image path are
// escaped.
std::string RemarkText(const std::string &remark) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 503);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddStringToObject(data, "Remark", remark.c_str());
    return bus_PrintJson(root.get(), false);
}

// The image's real location when both parts name a plain file of the upload directory.
std::optional<std::string> CheckedImagePath(const std::string &path, const std::string &name) {
    // A name with a slash could point into another directory once joined: "fw.bin" goes on to the
    // path check, "sub/fw.bin" is refused here. Callers must use the returned path and not the
    // text of the request.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return coord_CheckClientPath(path + "/" + name, ClientPathUse::ReadFile);
}

// Serves a refused path as well as a file that is not there, so the requester gets the same answer
// for both.
void RefuseAsMissing() {
    PublishUpgradeResult("{\"Data_ID\":503,\"Data\":{\"Result\":1,\"Size\":\"binfile can not find\"}}");
    bus_ReportUpgradeToThing("-1", "failsure:can not find file");
}
}  // namespace

void Device_GWZBCoordRebootLinux(const char *reason) {
    // Building a std::string from a null pointer is undefined, so a null reason becomes an empty
    // text.
    const char *why = reason ? reason : "";
    debuglog_EtcQzkdatZbCoordinatorDebugLog("[(ZDevice_Mgr)Device_GWZBCoordRebootLinux]...", 0);
    Device_GWZBCoordLEDControl_SPSend(1);
    MYPRINTF("Device_GWZBCoordLEDControl_SPSend(1)\n");
    // Gives the light command 900 ms before the announcement and the shutdown begin.
    runtime_Pause(kLedSettle);
    const char *announce = "{\"Data_ID\":83,\"Data\":{\"Result\":0,\"Remark\":\"reboot\"}}";
    PublishAll(announce, "GwReboot_Respon");
    debuglog_EtcQzkdatZbCoordinatorDebugLog(announce, 0);
    std::string line = std::string("[Device_GWZBCoordRebootLinux]:") + why;
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line.c_str(), 0);
    Myprintf("%s\n", line.c_str());
    bus_Debug("[(ZDevice_Mgr)Device_GWZBCoordRebootLinux]/usr/sbin/reboot");
    // Must stay behind the last publication, since the announcement and the debug text go to
    // connected clients.
    MqttServer_CloseAllClients();
    MqttClient_Close();
    // The function returns to its caller once the command has been issued, so code after a call to
    // it can still run.
    platform_RunBoardCommand({"/usr/sbin/reboot"});
}

// Thirty rounds of 50 ms on and 50 ms off take about 3 s. A wait that returns false ends the
// blinking early.
void *Device_GWZBCoordLocateGwLinuxThread(void *) {
    for (int i = 0; i < kLocateBlinks; ++i) {
        qzkEnablePWMCH0(255);
        if (!runtime_WaitFor(kLocateHalfPeriod)) break;
        qzkEnablePWMCH0(0);
        if (!runtime_WaitFor(kLocateHalfPeriod)) break;
    }
    return nullptr;
}

void Device_GWZBCoordLocateGwLinux(int clinetFd) {
    // The blinking has its own thread, so the reply goes out after about 50 ms and not after 3 s.
    // If the thread does not start, no reply is sent.
    if (!runtime_StartThread("Device_GWZBCoordLocateGwLinuxThread", 0,
                             [] { Device_GWZBCoordLocateGwLinuxThread(nullptr); })) {
        MYPRINTF("locate task not started\n");
        return;
    }
    runtime_WaitFor(kLocateHalfPeriod);
    bus_PublishText(clinetFd, "{\"Data_ID\":85,\"Data\":{\"Result\":0}}", "GwLinuxLocate_Respon", 0);
}

// Both arguments are unused, and the answer goes to the thing-model host alone.
void Device_LinuxUpdateGetPathFile(int, cJSON *) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "UpgradeFilePath", kClientUploadDir);
    uds_UserIpcCustomDriverPassthroughSend("zigbee", "Ovaro", bus_PrintJson(root.get(), true).c_str());
}

int Device_LinuxUpdate_IsLegal(const char *ImgBin) {
    if (ImgBin == nullptr) return -1;
    std::FILE *f = std::fopen(ImgBin, "rb");
    if (!f) return -1;
    unsigned char head[4];
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got != sizeof head) return -1;
    // The first byte is the highest: 12 34 56 78 in the file gives 0x12345678, whatever the byte
    // order of the board. The casts keep a first byte of 0x80 or more from being shifted into the
    // sign of an int. Files shorter than four bytes were refused above.
    uint32_t magic = static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
                     static_cast<uint32_t>(head[2]) << 8 | head[3];
    return magic == kSystemImageMagic ? 0 : -1;
}

void Device_LinuxUpdateByApp(int, cJSON *Data) {
    std::optional<std::string> name = bus_Text(Data, "ImageName", kRequestTextMax);
    std::optional<std::string> path = bus_Text(Data, "ImagePath", kRequestTextMax);
    // A request without either text is dropped with no reply.
    if (!name || !path) return;
    std::optional<std::string> image = CheckedImagePath(*path, *name);
    if (!image) {
        MYPRINTF("image path refused\n");
        RefuseAsMissing();
        return;
    }
    unsigned saveChange = 1;
    cJSON *save = cJSON_GetObjectItem(Data, "SaveChange");
    // Goes through long long because converting a negative double straight to unsigned is
    // undefined. Only the low byte counts: -1 becomes 255 and 256 becomes 0. A missing or
    // non-numeric item keeps the default of 1.
    if (cJSON_IsNumber(save)) saveChange = static_cast<unsigned>(static_cast<long long>(save->valuedouble)) & 0xFF;

    long size = Device_GetUpgradeFileSize(image->c_str());
    if (size == -1) {
        RefuseAsMissing();
        return;
    }
    // An image of exactly the maximum size is accepted.
    if (size > kSystemImageMaxBytes) {
        PublishUpgradeResult("{\"Data_ID\":503,\"Data\":{\"Result\":3,\"Size\":\"bin is too big\"}}");
        bus_ReportUpgradeToThing("-1", "failsure:file is too big");
        g_GwRunMode = 0;
        return;
    }
    // Version 10601 still reads the header; 10602 skips it, and the file is not opened here.
    if (FwVersion <= kHeaderCheckUpTo && Device_LinuxUpdate_IsLegal(image->c_str()) != 0) {
        PublishUpgradeResult("{\"Data_ID\":503,\"Data\":{\"Result\":2,\"Remark\":\"binfile is not legal\"}}");
        bus_ReportUpgradeToThing("-1", "failsure:file is not legal");
        g_GwRunMode = 0;
        return;
    }
    PublishUpgradeResult("{\"Data_ID\":503,\"Data\":{\"Result\":0,\"Remark\":\"binfile is legal,start upgrading "
                         "main_CheckMemFree...\"}}");
    // Both success texts go out before the memory check, which may reboot, and before the
    // flashing, after which no result is reported.
    bus_ReportUpgradeToThing("100", "success:upgrading,restart system,about 3 minutes");
    main_CheckMemFree();
    // Without keeping the settings nothing is flashed; the readers stay, since run mode 4 would end them for good.
    if (saveChange == 0) {
        MYPRINTF("SaveChange 0: no upgrade\n");
        return;
    }
    g_GwRunMode = 4;
    // The readers get six seconds to leave before the coordinator is addressed and the image is
    // written.
    runtime_Pause(kReadersLeave);

    Device_GWZBCoordLEDControl_SPSend(1);
    unsigned char heartbeatTime = 0;
    Device_GWPassthroughDataToCoord_SPsend(0, 0, kHeartbeatTimeCommand, &heartbeatTime, 1);
    char note[96];
    std::snprintf(note, sizeof note, "[(ZDevice_Mgr)Device_LinuxUpdateByApp]:HeartbeatTime=%d", heartbeatTime);
    bus_Debug(note);
    PublishAll("{\"Data_ID\":503,\"Data\":{\"Result\":0,\"Remark\":\"upgrade starting "
               "Device_GWZBCoordLEDControl_SPSend...\"}}",
               kUpgradeTopic);
    // This text is for display; the command itself is run from separate arguments below.
    PublishAll(RemarkText(std::string("cmd-") + kSysUpgradeTool + " " + *image), kUpgradeTopic);
    // The path is one argument of the tool: nothing interprets it.
    platform_RunBoardCommand({kSysUpgradeTool, *image});
}

int main_MemUsePercent(long total, long freeKb) {
    if (total <= 0) return -1;
    // The result is in hundredths of a percent: total 512000 and free 5000 give 507000 x 10000 /
    // 512000 = 9902, that is 99.02 %. The product passes 32 bits, hence long long. A total of zero
    // or less was answered with -1, which avoids the division.
    return static_cast<int>((static_cast<long long>(total) - freeKb) * 10000 / total);
}

void main_CheckMemFree() {
    std::FILE *f = std::fopen(platform_Path("/proc/meminfo").c_str(), "r");
    if (!f) return;
    long total = 0, freeKb = 0;
    // Relies on the first two lines of meminfo being the total and the free memory. The starred
    // fields are skipped and not counted, so two good lines add up to 2.
    int got = std::fscanf(f, "%*s %ld %*s", &total) + std::fscanf(f, "%*s %ld %*s", &freeKb);
    std::fclose(f);
    int percent = main_MemUsePercent(total, freeKb);
    // A failed read leaves the total at 0 or the count below 2, and the check ends without a
    // report or a reboot.
    if (got != 2 || percent < 0) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"[(Zzmain)main_CheckMemFree]\":{\"use\":\"%6.2f\",\"lo_MemUsePercent\":\"%d\",\"total\":\"%ld\","
                  "\"free\":\"%ld\"}}",
                  percent / 100.0, percent, total, freeKb);
    bus_Debug(text);
    // Exactly 9900 does not reboot; 9901 does.
    if (percent > kMemRebootPercent) {
        debuglog_EtcQzkdatZbCoordinatorDebugLog("main_CheckMemFree lo_MemUsePercent>9900", 0);
        Device_GWZBCoordRebootLinux("main_CheckMemFree");
        // Reached when the orderly reboot call has returned; -f forces the restart without the
        // usual shutdown.
        platform_RunBoardCommand({"reboot", "-f"});
    }
}
