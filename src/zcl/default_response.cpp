/*
 * Settles a received default response by its frame id. Retransmission is told first, then scenes
 * and logic actions may claim the id, and just when neither does is the ZCLControl table searched.
 * There a match releases an entry or marks a sub-command as answered, and after the scan waiting
 * threads are woken or an acknowledgement is published.
 */
#include "zcl/default_response.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/retransmission.h"
#include "store/device_list.h"
#include "zcl/scene_hooks.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_ports.h"

void Device_ZCLDefaultResponse(const coord_RxFrame &rx, ZigbeeNode node) {
    const uint8_t frameId = rx.frameId;
    const uint8_t endpoint = rx.endpoint;
    // Comes before the node check, so a response from an unknown endpoint still reaches the
    // retransmission handling.
    Retransmission_threadPoolDataRspHandle(frameId);
    if (!node || !node->ZigbeeDev) return;
    uint8_t mac[8];
    uint16_t deviceId;
    {
        // Address and device id are copied under the list walk; the later steps use the copies and
        // need no hold on the list.
        ZigbeeListWalk walk;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        deviceId = static_cast<uint16_t>(node->ZigbeeDev->deviceID[0] | node->ZigbeeDev->deviceID[1] << 8);
    }
    // Both walks run whole: every member and action that used the id is confirmed.
    const int scenes = zcl_SceneDefaultRspMark(mac, endpoint, frameId);
    const int logics = ZCL_UP(Logic_ZCLDefaultRspMark, mac, endpoint, frameId);
    if (scenes + logics > 0) return;
    bool ack = false, answered = false;
    {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl) {
            if (!e.IsUsed) continue;
            if (e.TcpClientId == 0) {
                // A tracked command no client waits for (Start Warning): its answer only releases it.
                if (e.ZCLFrameIdTxByVEZAdid != 1) {
                    if (frameId != 0 && e.ZCLFrameId == frameId) ZCLControl_FreeLocked(e);
                    continue;
                }
                if (e.ZCLFrameId == frameId) e.ZCLFrameIdRx = frameId;
                for (SidAttributeToZbCmdSt &c : e.SidAttributeToZbCmd) {
                    // Id 0 confirms no sub-command, so one whose TxFrameId is 0 is not marked by
                    // accident.
                    if (c.TxFrameId != frameId || frameId == 0) continue;
                    e.ZCLFrameIdRx = frameId;
                    c.RxFrameId = frameId;
                    c.ZCLTXRxDefaultRspIfSuccess = 1;
                    c.ZCLFrameTxFlag = c.ZCLFrameTxCount = c.ZCLFrameTxRetryCheck = 0;
                    answered = true;
                }
                continue;
            }
            if (e.ZCLFrameId == frameId) {
                // Stops at the first match, so one response frees at most one client request.
                ZCLControl_FreeLocked(e);
                ack = true;
                break;
            }
        }
    }
    // Notified after the table mutex is released, so a woken thread that needs it does not have to
    // wait for this one.
    if (answered) ZCLControl_Answered().notify_all();
    if (!ack) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"Device_ID\":%d,\"DeviceAddr\":\"%s\",\"Epoint\":%d,\"Data_ID\":7000,\"Data\":{\"FrameId\":%d}}",
                  deviceId, bus_MacText(mac).c_str(), endpoint, frameId);
    bus_PublishText(0, text, "DeviceDefaultAck", 1);
}

void Device_ZCLDefaultResponse(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    Device_ZCLDefaultResponse(rx, GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint));
}
