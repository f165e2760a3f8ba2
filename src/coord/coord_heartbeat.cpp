/*
 * Works through a received heartbeat in two steps: it sends none, one or several echo answers
 * depending on gateway type, image type and cloud key, then checks whether the gateway should be
 * rebooted. Both steps read process-wide state afresh on each call and keep nothing between
 * heartbeats. The answer goes out through the passthrough sender of coord_passthrough.cpp. The
 * member-info handler stands apart from this and turns a block of counters into text for the
 * clients.
 */
#include "coord/coord_heartbeat.h"

#include <cstdio>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_ports.h"
#include "coord/dispatch_note.h"
#include "coord/frame.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"

namespace {
constexpr uint8_t kHeartbeatCommand = 23;
constexpr int kHeartbeatValueAt = 2;    // data byte echoed by the answer
constexpr int kMemberInfoDataLen = 85;  // total, four rows of ten counters, three memory bytes
constexpr int kCounters = 10;

// Low byte first: the bytes 0x34 0x12 give 0x1234, which is 4660.
int Le16(const unsigned char *p) { return p[0] | p[1] << 8; }

bool InQuietWindow() {
    if (g_GwRunMode != 0) return false;
    struct tm t = platform_LocalTime(platform_Time());
    // Both ends count, so the window runs from 03:31:00 to 03:33:59 local time. In a run mode
    // other than 0 there is no window and heartbeats are answered all day.
    return t.tm_hour == 3 && t.tm_min >= 31 && t.tm_min <= 33;
}
void Answer(const coord_RxFrame &rx) {
    coord_DispatchNote("Device_ZBCoordGetHeartbeatHandle");
    Device_ZBCoordGetHeartbeatHandle(rx);
}
// Logs inside the quiet window, answers outside it.
void QuietWindowRule(const coord_RxFrame &rx) {
    if (InQuietWindow()) {
        debuglog_EtcQzkdatZbCoordinatorDebugLog("main_MscommHeartNum,do not handle heartbeat", 0);
    } else {
        Answer(rx);
    }
}
bool IdSet(const std::string &id) { return !id.empty() && id != "000000000000"; }
}  // namespace

// The answer rules are independent, so one heartbeat can be answered more than once. Without
// GwType_GWZigbee, with ZBGwImageType 0 and a cloud key, three answers go out at noon, and two at
// 03:32 in run mode 0.
void coord_OnHeartbeat(const coord_RxFrame &rx) {
    bus_PublishText(0, "[(Zmscomm)mscomm_ZBCoordRxInNormalResolveMsCommData]zbcoord heartbeat", "DebugRsp", 1);
    const bool cloudKey = COORD_UP(HasCloudKey);
    if (GwType_GWZigbee) {
        QuietWindowRule(rx);
    } else {
        if (coord_ThingLinkConnected() || ZBGwImageType == 0) Answer(rx);
        if (cloudKey) QuietWindowRule(rx);
    }
    if (ZBGwImageType == 0) Answer(rx);
    int reachable = 0;
    if (cloudKey) {
        coord_DispatchNote("main_CheckGwIfConnectBaiduOk");
        // The probe returns 0 for success, so the comparison turns it into 1 for reachable.
        // Without a cloud key it is not run and reachable stays 0, which also rules out the reboot
        // below.
        reachable = main_CheckGwIfConnectBaiduOk("[(Zmscomm)main_MscommHeartReboot]") == 0;
    }
    // Local copies, so the ids that pass the check are the same ones that are published.
    const std::string home = g_HomeIdChar.get(), account = AccountId.get(), state = COORD_UP(CloudStateCode);
    if (g_GwRunMode == 0 && cloudKey && reachable && G_MqttClientEMQfd < 0 && ZBGwImageType > 0 && IdSet(home) &&
        IdSet(account)) {
        // The home id and state code come from the cloud: built with cJSON (each key twice, value then length).
        JsonPtr root(cJSON_CreateObject());
        cJSON *o = cJSON_AddObjectToObject(root.get(), "main_MscommHeartReboot");
        cJSON_AddStringToObject(o, "G_MqttClientEMQfd", std::to_string(G_MqttClientEMQfd.load()).c_str());
        cJSON_AddStringToObject(o, "g_HomeIdChar", home.c_str());
        cJSON_AddStringToObject(o, "g_HomeIdChar", std::to_string(home.size()).c_str());
        cJSON_AddStringToObject(o, "g_StateCode", state.c_str());
        cJSON_AddStringToObject(o, "g_StateCode", std::to_string(state.size()).c_str());
        cJSON_AddStringToObject(o, "Remark",
                                "GwType_GWZigbee==1&&g_GwRunMode==0&&g_GwIfConnectBaiduOk==1&&G_MqttClientEMQfd<0;"
                                "Device_GWZBCoordRebootLinux");
        bus_PublishText(0, bus_PrintJson(root.get(), false), "DebugRsp", 1);
        coord_DispatchNote("Device_GWZBCoordRebootLinux");
        COORD_UP(Device_GWZBCoordRebootLinux,
                 "main_MscommHeartReboot,local_time->tm_min == 1&&local_time->tm_sec == 1");
    }
}

int coord_ThingLinkConnected() { return 0; }  // the link's start operation is not called by the start sequence

void Device_ZBCoordGetHeartbeatHandle(const coord_RxFrame &rx) {
    // A heartbeat without its value byte has nothing to echo (the byte would lie past the frame).
    if (rx.dataLen <= kHeartbeatValueAt) return;
    unsigned char value = rx.data[kHeartbeatValueAt];
    // The sender takes a writable pointer, so it gets the local copy and not a pointer into the
    // received frame.
    Device_GWPassthroughDataToCoord_SPsend(0, 0, kHeartbeatCommand, &value, 1);
}

void Device_ZBCoordGetMemberInfoHandle(const coord_RxFrame &rx) {
    // A longer frame is accepted and its extra bytes are ignored; a shorter one publishes nothing,
    // so a partial report is never seen.
    if (rx.dataLen < kMemberInfoDataLen) return;
    const unsigned char *d = rx.data;
    std::string text;
    char line[64];
    std::snprintf(line, sizeof line, "MemberToal= %d\r\n", Le16(d));
    text += line;
    const char *rows[] = {"proCnt", "proCur", "proMax", "proTot"};
    for (int row = 0; row < 4; ++row) {
        for (int i = 0; i < kCounters; ++i) {
            // The counters follow the two-byte total, row after row. Row 1, counter 3 lies at 2 +
            // 2 * 13 = 28; the last, row 3, counter 9, fills bytes 80 and 81, which is why the
            // memory bytes start at 82.
            std::snprintf(line, sizeof line, "%s[%d]= %d\r\n", rows[row], i, Le16(d + 2 + 2 * (row * kCounters + i)));
            text += line;
        }
    }
    // With three-digit values this text has 59 characters plus the terminator, so it just fits the
    // 64 bytes of line; a longer label needs a larger buffer.
    std::snprintf(line, sizeof line, "maxusedmemory = %d\r\nusedmemory = %d\r\nSmallBlkMiss = %d\r\n", d[82], d[83],
                  d[84]);
    text += line;
    bus_PublishText(0, text, "ZbCoord/Passthrough_Respon", 1);
}

void Device_ZBCoordGetHeartbeatHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_ZBCoordGetHeartbeatHandle(coord_RxHeaderOf(rpcBuff));
}

void Device_ZBCoordGetMemberInfoHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_ZBCoordGetMemberInfoHandle(coord_RxHeaderOf(rpcBuff));
}
