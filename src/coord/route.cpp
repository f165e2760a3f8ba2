/*
 * Chooses the way out for a finished frame and hands it to that transport. coord_RouteOf decides
 * from the device record and the run mode, and Deliver carries the decision out; the two
 * ZbDataSend entry points differ in whether the run mode counts and in the cloud topic. A frame
 * without a record is either dropped or sent to the serial port. The raw client path checks the
 * frame itself and writes to the port directly, past the routing.
 */
#include "coord/route.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bus/fanout.h"
#include "coord/coord_ports.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_types.h"

namespace {
constexpr char kLogTag[] = "Zmscomm";
constexpr int kCloudDriveCode = 255;

// ZbInfo is read without a null test for OtherGateway and Driver, so those routes must come with a
// record; coord_RouteOf returns them only when there is one.
void Deliver(coord_Route route, unsigned char *buf, int len, epInfo_t *ZbInfo, const char *cloudTopic) {
    switch (route) {
    case coord_Route::Drop:
        return;
    case coord_Route::OtherGateway: {
        // One byte longer than the field, so the copy is terminated even when the id fills it.
        char gwid[sizeof ZbInfo->GwId + 1] = {};
        std::memcpy(gwid, ZbInfo->GwId, sizeof ZbInfo->GwId);
        COORD_UP(MultipleGWTCPServer_SendHexDataByGwId, gwid, buf, len);
        return;  // without a link the frame is dropped: it never belongs to this coordinator
    }
    case coord_Route::Cloud: {
        std::string topic = cloudTopic;
        MqttClientServerUnixSocketServer_PublishMessage(G_MqttClientEMQfd, reinterpret_cast<char *>(buf), len,
                                                        topic.data(), static_cast<unsigned short>(topic.size()), 0);
        return;
    }
    case coord_Route::Driver:
        COORD_UP(UnixSocketServer_SendZbCoordMscommData, reinterpret_cast<char *>(buf), len, ZbInfo->DriveCode);
        return;
    case coord_Route::Serial:
        mscomm_Write(buf, len);
        return;
    }
}
}  // namespace

coord_Route coord_RouteOf(const epInfo_t *ZbInfo, int runMode, bool anyRunMode) {
    if (!anyRunMode && runMode != 0) return coord_Route::Drop;
    // Tested before the drive code, so a record with both set goes to the other gateway. Otherwise
    // code 255 means the cloud, another non-zero code such as 7 the driver socket, and 0 falls
    // through to the serial port.
    if (ZbInfo && ZbInfo->IsElseGw) return coord_Route::OtherGateway;
    if (ZbInfo && ZbInfo->DriveCode != 0) {
        return ZbInfo->DriveCode == kCloudDriveCode ? coord_Route::Cloud : coord_Route::Driver;
    }
    return coord_Route::Serial;
}

void mscomm_ZbDataSend(unsigned char *buf, int len, epInfo_t *ZbInfo) {
    Deliver(coord_RouteOf(ZbInfo, g_GwRunMode, false), buf, len, ZbInfo, "ZigbeeGatewayForwardToZigbee");
}

void mscomm_ZbDataSendNew(unsigned char *buf, int len, epInfo_t *ZbInfo) {
    Deliver(coord_RouteOf(ZbInfo, g_GwRunMode, true), buf, len, ZbInfo, "ZigbeeForwardToZigbeeGateway");
}

void mscomm_DataOspf(unsigned char *Data, int DataLength) { mscomm_ZbDataSend(Data, DataLength, nullptr); }

// Bytes 1 and 2 hold a length, low byte first, that leaves out three bytes of the frame: 0x0A 0x01
// is 266, so datalen must be 269.
void mscomm_Mstransmission_SPSend(unsigned char *frame_data, int datalen) {
    // A client frame during a firmware or NV transfer would corrupt it; a malformed one would desync the chip.
    if (g_GwRunMode != 0 || !frame_data || datalen < kSentOverhead || frame_data[0] != kFrameStart ||
        frame_data[1] + 256 * frame_data[2] + 3 != datalen) {
        MYPRINTF("raw frame of %d bytes refused\n", datalen);
        return;
    }
    mscomm_Write(frame_data, datalen);
}

void mscomm_ZBCoordReportSPSend(unsigned char frame_ID, unsigned char enable_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char specific,
                                uint16_t cluster_ID, unsigned char command_ID, unsigned char datalen,
                                unsigned char *data, epInfo_t *) {
    coord_SentFrameFields f;
    f.frameId = frame_ID;
    f.enableRsp = enable_rsp;
    // Low byte first: the bytes 34 12 become 0x1234. A null address goes out as 0.
    f.address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | (nwkAddr[1] << 8)) : 0;
    f.endpoint = endpoint;
    f.addrMode = addrmode;
    f.specific = specific;
    f.cluster = cluster_ID;
    f.command = command_ID;
    auto frame = coord_BuildFrame(f, data, datalen);
    if (!frame) {
        MYPRINTF("%d data bytes do not fit one frame, not sent\n", datalen);
        return;
    }
    if (debug_onoff == 1) {
        char text[128];
        std::snprintf(text, sizeof text, "[(Zmscomm)mscomm_ZBCoordReportSPSend]:nwkAddr=0x%02x%02x,endpoint=%d,cluster_ID=%d",
                      nwkAddr ? nwkAddr[1] : 0, nwkAddr ? nwkAddr[0] : 0, endpoint, cluster_ID);
        bus_Debug(text);
    }
    // No record on purpose: these reports always leave through this gateway's own coordinator.
    mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), nullptr);
}
