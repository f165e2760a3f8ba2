// The clients' OTA commands and the monitor thread.
//
// The monitor: started by a start command when none runs (the flag is taken atomically before the thread is
// created, so two quick start commands start one). It wakes every 20 s (scaled), ends every upgrade whose device has
// been silent for more than 80 s (scaled), and ends itself at the first wake-up that finds no endpoint upgrading,
// switching the coordinator LED off, or at the daemon's stop. It walks the device list under its guard and sends and
// publishes after releasing it.
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "zcl/ota.h"
#include "zcl/zcl_ports.h"
#include "zcl/zcl_sender.h"

namespace {
// Carries out the clients' OTA commands and watches over the upgrades they start. Selecting an
// image is refused while an endpoint is upgrading; starting marks the endpoints, notifies them and
// makes sure the monitor thread runs. From then on the devices' own requests drive the transfer,
// while the monitor looks at each node's OTAStatus and OtaTime and ends those that fell silent.
// Stopping clears one endpoint's state and sends it aborts. The commands and the monitor share the
// device list and the flag IsHaveCheckOtaPthread, so node state is read and changed only under the
// list's guards.
constexpr char kLogTag[] = "Device_Ota";
constexpr size_t kTextMax = 128;
constexpr auto kNotifyGap = std::chrono::milliseconds(80);
constexpr auto kAbortGap = std::chrono::milliseconds(50);
// Silence is noticed only at a wake-up, so with unscaled times an upgrade ends up to about 20 s
// after its limit has passed.
constexpr auto kMonitorPeriod = std::chrono::milliseconds(20000);
constexpr std::chrono::milliseconds kSilenceLimit{80000};

std::atomic<bool> IsHaveCheckOtaPthread{false};  // true from a start command's claim until the monitor ends

void Publish(int clientfd, const cJSON *obj, const char *topic, bool formatted) {
    bus_PublishText(clientfd, bus_PrintJson(obj, formatted), topic, 1);
}

// The caller owns the object. Passing Result(...).get() straight to Publish works because the
// temporary lives until that call has returned.
JsonPtr Result(int dataId, int result, const char *remark) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", dataId);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", result);
    if (remark) cJSON_AddStringToObject(data, "remark", remark);
    return obj;
}

// Endpoints being upgraded, as {"MacAddr","Epoint"} (and their state with full).
cJSON *UpgradingList(bool full) {
    cJSON *list = cJSON_CreateArray();
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (n->OTAStatus == 0 || !n->ZigbeeDev) continue;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "MacAddr", bus_MacText(n->ZigbeeDev->MacAddr).c_str());
        cJSON_AddNumberToObject(item, "Epoint", n->ZigbeeDev->endpoint);
        if (full) {
            cJSON_AddNumberToObject(item, "OTAStatus", n->OTAStatus);
            // OtaPercent is 255 until the first block is reported; that is shown as 0.
            cJSON_AddNumberToObject(item, "Percent", n->OtaPercent <= 100 ? n->OtaPercent : 0);
        }
        cJSON_AddItemToArray(list, item);
    }
    return list;
}

// The silence limit in whole seconds, at least one (OtaTime counts seconds).
int32_t SilenceSeconds() {
    const auto ms = platform_ScaledWait(kSilenceLimit).count();
    // Rounded up so that a scaled limit never becomes zero: 80000 ms gives 80, 250 ms gives 1.
    return std::max<int32_t>(1, static_cast<int32_t>((ms + 999) / 1000));
}

// Call it without a list guard held: each round sends, waits 40 ms, walks the device list and
// waits another 50 ms.
void AbortTwice(uint8_t nwk[2], uint8_t endpoint) {
    for (int i = 0; i < 2; ++i) {
        Ota_ImageBlockResponse_Status_Abort_SPsend(nwk, endpoint);
        runtime_WaitFor(kAbortGap);
    }
}

// Looks at the state alone, not at the silence, and unlike Ota_CheckDeviceIsUpgrading leaves the
// LED as it is.
bool AnyUpgrading() {
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next)
        if (n->OTAStatus != 0) return true;
    return false;
}

// One walk of the monitor: times silent endpoints out; whether an endpoint was found active (a time-out after it
// clears the finding).
bool MonitorWalk() {
    const int32_t now = static_cast<int32_t>(platform_Time());
    // The nodes are gathered first and handled after the walk has ended, because a time-out sends
    // frames and waits, and the list must not be held that long.
    std::vector<ZigbeeNode> upgrading;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->OTAStatus != 0) upgrading.push_back(n);
    }
    bool active = false;
    for (const ZigbeeNode &n : upgrading) {
        uint8_t percent, nwk[2], endpoint;
        {
            ZigbeeListEdit edit;
            // Looked at again because a stop command or the device's upgrade end may have finished
            // this endpoint since the walk.
            if (n->OTAStatus == 0 || !n->ZigbeeDev) continue;
            // With a limit of 80 and now at 1000, a last block at 925 is 75 s old and still
            // active; one at 919 is 81 s old and times out. A block served after now was taken
            // gives a negative age, which counts as active.
            if (now - n->OtaTime <= SilenceSeconds()) {
                active = true;
                continue;
            }
            percent = n->OtaPercent <= 100 ? n->OtaPercent : 0;
            std::memcpy(nwk, n->ZigbeeDev->nwkAddr, 2);
            endpoint = n->ZigbeeDev->endpoint;
        }
        // If A is active and B after it times out, the walk returns false although A still runs.
        // The monitor therefore walks a second time before it believes a false.
        active = false;
        Ota_OTAUpgradeProgress_Respon(n, 3, percent);
        {
            ZigbeeListEdit edit;
            // Cleared before the aborts: each of them checks for running upgrades, and this
            // endpoint would otherwise still count and keep the LED on.
            n->OTAStatus = 0;
            n->OtaPercent = 0;
            n->OtaTime = 0;
        }
        for (int i = 0; i < 2; ++i) {
            Ota_ImageBlockResponse_Status_Abort_SPsend(nwk, endpoint);
            runtime_WaitFor(kAbortGap);
            char line[128];
            std::snprintf(line, sizeof line,
                          "[(Device_Ota)Ota_MonitoringDeviceUpgradingThread]:Nwkaddr=0x%02x%02x,epoint=%d", nwk[1],
                          nwk[0], endpoint);
            bus_Debug(line);
        }
    }
    return active;
}
}  // namespace

void Ota_SetImageFile_FilenamePath(int clientfd, cJSON *Data) {
    const std::optional<std::string> nameText = bus_Text(Data, "OTAImageName", kTextMax),
                                     pathText = bus_Text(Data, "OTAImagePath", kTextMax);
    // A command without both texts gets no reply.
    if (!nameText || !pathText) return;
    const std::string &name = *nameText;
    std::string path = *pathText;
    // Drops one trailing slash, so "/tmp/" and "/tmp" both give "/tmp/name".
    if (!path.empty() && path.back() == '/') path.pop_back();
    const std::string file = path + "/" + name;
    if (ZCL_UP(Curlpost_HttpsDownloadFileInfo, "", file.c_str()) != 0) {
        Publish(clientfd, Result(2530, 11, "cannotopenfile").get(), "OTA/SetImage_Respon", false);
        return;
    }
    {
        JsonPtr running(cJSON_CreateObject());
        cJSON_AddNumberToObject(running.get(), "Data_ID", 2530);
        cJSON *data = cJSON_AddObjectToObject(running.get(), "Data");
        cJSON_AddNumberToObject(data, "Result", 2);
        // Opening an image closes the loaded one first, so a change during an upgrade would feed a
        // device blocks of two different files. The reply then lists the endpoints in the way,
        // with Result 2. The list belongs to running once it is added and is freed with it.
        cJSON *list = UpgradingList(false);
        cJSON_AddItemToObject(data, "DeviceList", list);
        if (cJSON_GetArraySize(list) > 0) {
            Publish(clientfd, running.get(), "OTA/SetImage_Respon", true);
            return;
        }
    }
    OtaHeader h;
    int size = 0;
    // Past this point the earlier image is gone, whether or not the new one opens.
    const OtaOpenResult r = ota_OpenImage(file, &h, &size);
    if (r == OtaOpenResult::ShortHeader) {
        Publish(clientfd, Result(2530, 3, "readfileinfofailsure").get(), "OTA/SetImage_Respon", false);
        return;
    }
    if (r != OtaOpenResult::Opened) {
        // A file that cannot be opened and one without an OTA header give the client the same
        // Result 1; only this log line tells them apart.
        MYPRINTF("image %s cannot be offered (%s)\n", file.c_str(),
                 r == OtaOpenResult::BadImage ? "no OTA header" : "cannot open");
        Publish(clientfd, Result(2530, 1, "cannotopenfile").get(), "OTA/SetImage_Respon", false);
        bus_ReportUpgradeToThing("-1", "failsure:con not open file");
        return;
    }
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 2530);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddNumberToObject(data, "Manufacture", h.manufacturer);
    cJSON_AddNumberToObject(data, "ImgTypeId", h.imageType);
    cJSON_AddNumberToObject(data, "FileVersion", h.fileVersion);
    cJSON_AddNumberToObject(data, "FileSize", size);
    cJSON_AddStringToObject(data, "remark", "openfilesuccess");
    Publish(clientfd, obj.get(), "OTA/SetImage_Respon", false);
}

void Ota_StartImageFile_ImageNotify(int clientfd, cJSON *Data) {
    cJSON *devices = cJSON_GetObjectItem(Data, "DeviceList");
    // Without a loaded image or a device list the command ends with no reply and the LED
    // untouched.
    if (!ota_ImageLoaded() || !cJSON_IsArray(devices)) return;
    const int32_t now = static_cast<int32_t>(platform_Time());
    Ota_OpenColseCoordLED(1);
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 2500);
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "DeviceList");
    for (cJSON *e = devices->child; e; e = e->next) {
        cJSON *mac = cJSON_GetObjectItem(e, "MacAddr");
        cJSON *ep = cJSON_GetObjectItem(e, "Epoint");
        // Entries that are malformed or name an unknown endpoint are skipped, so the reply lists
        // just the endpoints that were notified.
        if (!cJSON_IsString(mac) || mac->valuestring == nullptr || !cJSON_IsNumber(ep)) continue;
        const uint8_t endpoint = static_cast<uint8_t>(ep->valueint);
        ZigbeeNode n = GetZigbeeDevByMacCharEpoint(mac->valuestring, endpoint);
        if (!n) continue;
        uint8_t nwk[2];
        std::string name;
        {
            ZigbeeListEdit edit;
            if (!n->ZigbeeDev) continue;
            // Set before the notify is sent: the query handler ignores endpoints at 0, and the
            // device's answer may arrive at once. OtaTime is stamped with it so that an old value
            // is not taken for silence.
            n->OTAStatus = 15;
            n->OtaTime = now;
            std::memcpy(nwk, n->ZigbeeDev->nwkAddr, 2);
            // The length is bounded because the name may fill its array without a terminator.
            name.assign(n->ZigbeeDev->deviceName, strnlen(n->ZigbeeDev->deviceName, sizeof n->ZigbeeDev->deviceName));
        }
        cJSON *item = cJSON_CreateObject();
        // Sixteen characters are the eight address bytes in hexadecimal; anything after them is
        // not echoed.
        cJSON_AddStringToObject(item, "MacAddr", std::string(mac->valuestring, strnlen(mac->valuestring, 16)).c_str());
        cJSON_AddNumberToObject(item, "Epoint", endpoint);
        cJSON_AddStringToObject(item, "DeviceName", name.c_str());
        cJSON_AddStringToObject(item, "Remark", "StartDeviceOTAImageNotify");
        cJSON_AddItemToArray(list, item);
        Ota_ImageNotify_SPsend(nwk, endpoint);
        // Spaces the notifies out so that the devices do not all receive theirs, and answer,
        // together.
        runtime_WaitFor(kNotifyGap);
    }
    Publish(clientfd, obj.get(), "OTA/StartUpdate_Respon", true);
    bool idle = false;
    // This is reached even when no entry matched. The monitor then finds nothing upgrading at its
    // first wake-up and switches off the LED turned on above.
    if (!IsHaveCheckOtaPthread.compare_exchange_strong(idle, true)) return;
    if (!runtime_StartThread("Ota_MonitoringDeviceUpgradingThread", 0, Ota_MonitoringDeviceUpgradingThread)) {
        MYPRINTF("monitor thread not started\n");
        // Given back so that the next start command can try to create the thread again.
        IsHaveCheckOtaPthread = false;
    }
}

void Ota_StopImageFile_ImageBlockResponseStatusAbort(int clientfd, char *Mac, unsigned char Endpoint) {
    ZigbeeNode n = Mac ? GetZigbeeDevByMacCharEpoint(Mac, Endpoint) : nullptr;
    if (!n) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    // Result 1 means that no upgrade was running, 0 that one was stopped.
    int result = 1;
    uint8_t nwk[2], mac[8];
    uint16_t deviceId;
    {
        ZigbeeListEdit edit;
        if (!n->ZigbeeDev) return;
        if (n->OTAStatus != 0) {
            n->OTAStatus = 0;
            n->OtaPercent = 0;
            result = 0;
        }
        std::memcpy(nwk, n->ZigbeeDev->nwkAddr, 2);
        std::memcpy(mac, n->ZigbeeDev->MacAddr, 8);
        deviceId = bytes_Le16(n->ZigbeeDev->deviceID);
    }
    // Sent even when no upgrade was recorded, in case the device is still asking for blocks. The
    // state was cleared above, so the LED check inside no longer counts this endpoint.
    AbortTwice(nwk, Endpoint);
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", Endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 2505);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "Result", result);
    Publish(clientfd, obj.get(), "OTA/KillUpdate_Respon", false);
}

void Ota_GetUpgradingDeviceOTAStatus(int clientFd) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 2531);
    // With nothing upgrading, the reply still goes out, with an empty DeviceList.
    cJSON_AddItemToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "DeviceList", UpgradingList(true));
    Publish(clientFd, obj.get(), "OTA/CatUpgradeDevice_Respon", true);
}

void Ota_MonitoringDeviceUpgradingThread() {
    debug_WriteProcessThreadPid("Ota_MonitoringDeviceUpgradingThread", 0);
    IsHaveCheckOtaPthread = true;
    // The pause comes first, so new upgrades are first checked one period after the start. It
    // returns false when the daemon stops, which leads to the reset after the loop.
    while (runtime_Pause(kMonitorPeriod)) {
        if (MonitorWalk() || MonitorWalk()) continue;
        // The flag is released before the list is checked again. In the reverse order, a start
        // command falling between the two steps would find the flag taken, create no thread, and
        // leave its devices unwatched.
        IsHaveCheckOtaPthread = false;
        // A start command that came meanwhile found the flag still taken: its devices are watched on from here.
        bool idle = false;
        if (AnyUpgrading() && IsHaveCheckOtaPthread.compare_exchange_strong(idle, true)) continue;
        Ota_OpenColseCoordLED(0);
        return;
    }
    IsHaveCheckOtaPthread = false;
}
