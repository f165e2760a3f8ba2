/*
 * Builds the two coordinator requests of cluster 0xFC00 that ask for a bind, an unbind or a page
 * of a device's binding table, and hands them to the coordinator link. Of the received answers,
 * Bind_rsp goes on to the auto-bind code; the other handlers just note that they were reached.
 */
#include "binding/binding_standin.h"

#include <cstdio>
#include <cstring>

#include "bus/fanout.h"
#include "coord/frame.h"
#include "coord/route.h"
#include "devices/auto_bind.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"
#include "store/device_list.h"

void Bind_ReadcontrolledSid() { standin_Skipped(__func__); }
void MsSendPassthroughData(unsigned char, unsigned char, unsigned char *, unsigned char, unsigned char,
                           unsigned char *, unsigned short, epInfo_t *) {
    standin_Skipped(__func__);
}

void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *) { standin_Skipped(__func__); }
// The body is passed on as received, so the auto-bind handler does the parsing.
void Bind_BindRspHandle(unsigned char *rpcBuff) { Device_AutoBindZBCoordBindRspHandle(rpcBuff); }
void Bind_UnbindRspHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_GetDeviceLocalBindTableHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Bind_BindFrameIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_UnbindFrameIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Qzkbutton_DevicePassthroughDataHandle(unsigned char *) { standin_Skipped(__func__); }

// Always 0, whatever the arguments; the step result below answers the same way.
int SingleBind_ZDORevFrameId(int, unsigned short, unsigned char, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    return 0;
}
int SingleBind_ZDORevResultStatus(int, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    return 0;
}

// Only the request: the answer handling above is still a stand-in.
void Bind_MsSendGetLocalBindList(unsigned char, unsigned char, unsigned char *NwkAddr, unsigned char StartIndex,
                                 epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr) return;
    // The length byte is the frame size less the first three bytes: 18 - 3 = 15. Bytes 5 and 6
    // address the device itself, and the payload is the one byte StartIndex, hence the 1 before
    // it.
    unsigned char frame[18] = {kFrameStart, 15, 0, 0, 0, NwkAddr[0], NwkAddr[1], 0, 2, 1, 0x00, 0xFC, 4, 1, 0,
                               StartIndex, 0, 0};
    // The span starts after the length field and takes in the two closing zero bytes, indexes 3 to
    // 17.
    calcCRC(frame + 3, 15);
    mscomm_ZbDataSendNew(frame, sizeof frame, ZbInfo);
}

namespace {
constexpr char kLogTag[] = "Bind";
}  // namespace

void Bind_ZDOBindUnBindRequestSPSend(unsigned char FrameId, const unsigned char *MacAddr1,
                                     const unsigned char *nwkAddr1, unsigned char endpoint1, unsigned short clusterId,
                                     const unsigned char *MacAddr2, const unsigned char *, unsigned char endpoint2,
                                     unsigned char CommandId, epInfo_t *ZbInfo) {
    if (MacAddr1 == nullptr || nwkAddr1 == nullptr || MacAddr2 == nullptr) return;
    // Sixteen hex digits for 8 address bytes, and the terminating null.
    char src[17], dst[17];
    devList_MacText(MacAddr1, src);
    devList_MacText(MacAddr2, dst);
    char line[160];
    std::snprintf(line, sizeof line, "[(%s)%s]MacAddr1=%s,endpoint1=%d,MacAddr2=%s,endpoint2=%d", kLogTag, __func__,
                  src, endpoint1, dst, endpoint2);
    Myprintf("%s\n", line);
    bus_PublishText(0, line, "DebugRsp", 1);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);

    // Length is 40 - 3 = 37. The payload length 23 covers bytes 15 to 37: 2 + 8 + 1 + 2 + 1 + 8 +
    // 1. Unlike the table request, bytes 5 and 6 stay 0, the coordinator's own network address,
    // and the source device is named in the payload.
    unsigned char frame[40] = {kFrameStart, 37, 0, FrameId, 0, 0x00, 0x00, 0, 0, 1, 0x00, 0xFC, CommandId, 23, 0};
    frame[15] = nwkAddr1[0];
    frame[16] = nwkAddr1[1];
    std::memcpy(frame + 17, MacAddr1, 8);
    frame[25] = endpoint1;
    // Low byte first: cluster 0x0006 goes out as 06 00.
    frame[26] = clusterId & 0xFF;
    frame[27] = clusterId >> 8;
    frame[28] = 3;  // destination by 64-bit address and endpoint
    std::memcpy(frame + 29, MacAddr2, 8);
    frame[37] = endpoint2;
    calcCRC(frame + 3, 37);
    mscomm_ZbDataSend(frame, sizeof frame, ZbInfo);
}

void Bind_RemoveDeviceFromAllBind(const unsigned char *) { standin_Skipped(__func__); }

void Bind_SeceneStatusControlLed(unsigned short, unsigned char) { standin_Skipped(__func__); }
void Bind_FunctionControlLedVEZAdidSid(const char *, cJSON *) { standin_Skipped(__func__); }
