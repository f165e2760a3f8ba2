#include "coord/coord_heartbeat.h"

#include <cstdio>
#include <string>

#include "bus/fanout.h"
#include "coord/coord_passthrough.h"
#include "coord/frame.h"

namespace {
constexpr uint8_t kHeartbeatCommand = 23;
constexpr int kHeartbeatValueAt = 2;    // data byte echoed by the answer
constexpr int kMemberInfoDataLen = 85;  // total, four rows of ten counters, three memory bytes
constexpr int kCounters = 10;

int Le16(const unsigned char *p) { return p[0] | p[1] << 8; }
}  // namespace

void Device_ZBCoordGetHeartbeatHandle(const coord_RxFrame &rx) {
    // A heartbeat without its value byte has nothing to echo (the byte would lie past the frame).
    if (rx.dataLen <= kHeartbeatValueAt) return;
    unsigned char value = rx.data[kHeartbeatValueAt];
    Device_GWPassthroughDataToCoord_SPsend(0, 0, kHeartbeatCommand, &value, 1);
}

void Device_ZBCoordGetMemberInfoHandle(const coord_RxFrame &rx) {
    if (rx.dataLen < kMemberInfoDataLen) return;
    const unsigned char *d = rx.data;
    std::string text;
    char line[64];
    std::snprintf(line, sizeof line, "MemberToal= %d\r\n", Le16(d));
    text += line;
    const char *rows[] = {"proCnt", "proCur", "proMax", "proTot"};
    for (int row = 0; row < 4; ++row) {
        for (int i = 0; i < kCounters; ++i) {
            std::snprintf(line, sizeof line, "%s[%d]= %d\r\n", rows[row], i, Le16(d + 2 + 2 * (row * kCounters + i)));
            text += line;
        }
    }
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
