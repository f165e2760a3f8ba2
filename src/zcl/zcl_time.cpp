/*
 * Reads and sets the system clock and the RTC through board commands, answers the requester in
 * JSON, and passes the time on to Zigbee devices and the coordinator. A set request runs as one
 * chain: it clears IsWriteTime, sets the system clock, then writes the RTC from it, and success
 * sets the latch again. Writes to devices share one helper for the Time cluster, used for a single
 * endpoint and for the broadcast, while the coordinator gets a frame of its own.
 */
#include "zcl/zcl_time.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/route.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "zcl/zcl_foundation.h"

std::atomic<uint8_t> IsWriteTime{0};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr uint16_t kClusterTime = 0x000A;
constexpr uint16_t kAttrTime = 0x0000;
constexpr uint8_t kTypeUtcTime = 0xE2;
constexpr uint8_t kZclWriteAttributes = 2;
constexpr uint8_t kCmdCoordClock = 0x53;

// Gives 1 only when the node opens for reading and writing, so a node that exists but refuses to
// open also counts as 0.
int Present(const char *systemPath) {
    int fd = open(platform_Path(systemPath).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

// fmt must hold exactly one %lld, since a is the only argument; an answer longer than 127
// characters would be cut.
void Answer(int clientFd, const char *topic, const char *fmt, long long a) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a);
    bus_PublishText(clientFd, text, topic, 0);
}

void WriteTime(unsigned char *nwk, uint8_t endpoint, uint8_t sendMode, int32_t value, epInfo_t *route) {
    Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(0, 0, nwk, endpoint, kClusterTime, kAttrTime,
                                                              kTypeUtcTime, value, sendMode, kZclWriteAttributes,
                                                              nullptr, 1, route);
}
}  // namespace

void Device_CheckSdDev(int clinetFd) {
    Answer(clinetFd, "CheckSdDev_Respon", "{\"Data_ID\":306,\"Data\":{\"SdDevStatus\":%lld}}", Present("/dev/mmcblk0"));
}

void Device_CheckRTCDev(int clinetFd) {
    Answer(clinetFd, "CheckRTCDev_Respon", "{\"Data_ID\":309,\"Data\":{\"rtcDevStatus\":%lld}}", Present("/dev/rtc0"));
}

void Device_GetSysTime(int clinetFd) {
    // One reading of the clock serves both fields, so the number and the calendar text can't
    // differ by a second.
    const time_t now = platform_Time();
    const struct tm t = platform_LocalTime(now);
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":307,\"Data\":{\"CurrentTime\":%lld,\"UTCTime\":\"%04d-%02d-%02d %02d:%02d:%02d\"}}",
                  static_cast<long long>(now), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
    bus_PublishText(clinetFd, text, "GetSysTime_Respon", 0);
}

void Device_GetRTCTime(int clinetFd) {
    std::string out;
    if (platform_RunBoardCommand({"hwclock", "-r"}, &out) < 0 || out.empty()) return;
    // The last line printed, its line end kept.
    const size_t end = out.back() == '\n' ? out.size() - 1 : out.size();
    // Starting at end - 1 skips the final line end: for "a\nb\n" end is 3, the search finds index
    // 1 and the line is "b\n". A lone "\n" gives end 0 and is taken whole.
    const size_t nl = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
    const std::string line = out.substr(nl == std::string::npos ? 0 : nl + 1);
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 310);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(root.get(), "Data"), "utc", line.c_str());
    bus_PublishText(clinetFd, bus_PrintJson(root.get(), false), "GetRTCTime_Respon", 0);
}

void Device_SetRTCTime(int clinetFd, cJSON *JsonItem_Data) {
    const cJSON *item = cJSON_GetObjectItem(JsonItem_Data, "CurrentTime");
    // A missing or non-numeric CurrentTime ends here without an answer and leaves the latch as it
    // was.
    if (!cJSON_IsNumber(item)) return;
    const int utc = item->valueint;
    // The latch stays at 1 after a successful write; if it weren't cleared here, the next request
    // would skip the RTC and answer Result 1.
    IsWriteTime = 0;
    if (Device_SetSystemTime(utc) == 1) {
        Answer(clinetFd, "SetRtcTime_Respon", "{\"Data_ID\":308,\"Data\":{\"Result\":0,\"CurrentTime\":%lld}}", utc);
    } else {
        bus_PublishText(clinetFd, "{\"Data_ID\":308,\"Data\":{\"Result\":1}}", "SetRtcTime_Respon", 0);
    }
}

int Device_SetSystemTime(int UtcTime) {
    // Whole seconds through local calendar time and back, as the board's clock is set.
    struct tm local = platform_LocalTime(static_cast<time_t>(UtcTime));
    const long long seconds = static_cast<long long>(mktime(&local));
    MYPRINTF("system time %lld\n", seconds);
    // The board layer sets the clock; this machine's own clock is never touched.
    platform_RunBoardCommand({"date", "-s", "@" + std::to_string(seconds)});
    // Has to follow the date command, because hwclock -w copies the system clock into the RTC. The
    // result speaks for the RTC write only.
    return Device_WriteTimeToRTC();
}

int Device_WriteTimeToRTC() {
    if (IsWriteTime.load() != 0) return 0;
    if (platform_RunBoardCommand({"hwclock", "-w"}) < 0) return 0;
    // Set only after success, so a failed hwclock can be tried again.
    IsWriteTime = 1;
    return 1;
}

int Device_SyncUTCTimeToEPDevice(const uint8_t *mac, uint8_t epoint) {
    if (mac == nullptr) return 0;
    ZigbeeNode node = GetZigbeeDevByMacEpoint(mac, epoint);
    if (!node) return 0;
    epInfo_t record;  // what the routed sender needs
    {
        // The fields are copied inside the walk and sent after it ends, so the send works on its
        // own record and not on the list's.
        ZigbeeListWalk walk;
        const epInfo_t *e = node->ZigbeeDev.get();
        if (!e) return 0;
        std::memcpy(record.MacAddr, e->MacAddr, sizeof record.MacAddr);
        std::memcpy(record.nwkAddr, e->nwkAddr, sizeof record.nwkAddr);
        std::memcpy(record.GwId, e->GwId, sizeof record.GwId);
        record.endpoint = e->endpoint;
        record.DriveCode = e->DriveCode;
        record.IsElseGw = e->IsElseGw;
    }
    WriteTime(record.nwkAddr, record.endpoint, 2, static_cast<int32_t>(platform_Time()), &record);
    return 1;
}

void Device_SyncUTCTimeToAllDevice(int CurrentTime) {
    // 0xFFFF is the Zigbee broadcast address for all devices, and endpoint 0xFF means all their
    // endpoints; without a single target there is no route record to pass.
    unsigned char broadcast[2] = {0xFF, 0xFF};
    WriteTime(broadcast, 0xFF, 15, CurrentTime, nullptr);
    Device_GWZBCoordSETTime();
}

void Device_SyncUTCTimeToAllDevice() { Device_SyncUTCTimeToAllDevice(static_cast<int>(platform_Time())); }

void Device_GWZBCoordSETTime() {
    const uint32_t now = static_cast<uint32_t>(platform_Time());
    // Lowest byte first, whatever the CPU's own order: 0x01020304 goes out as 04 03 02 01.
    const unsigned char data[4] = {static_cast<unsigned char>(now), static_cast<unsigned char>(now >> 8),
                                   static_cast<unsigned char>(now >> 16), static_cast<unsigned char>(now >> 24)};
    coord_SentFrameFields f;
    f.address = 0x0000;
    f.endpoint = 8;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = kCmdCoordClock;
    auto frame = coord_BuildFrame(f, data, sizeof data);
    if (frame) mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), nullptr);
}
