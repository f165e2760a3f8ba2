/*
 * Removes the endpoints recorded under one gateway id and relays a device's binding table towards
 * the master. The client command and the departing-slave message both cut the id to sixteen
 * characters and call the same removal, which collects matching endpoints during a list walk and
 * removes them after it. The relay has one frame builder; the sender then chooses by g_IfMasterGw
 * whether the frame is applied here or goes out on the gateway link.
 */
#include "devices/gateway_devices.h"

#include <cjson/cJSON.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "devices/devices_ports.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/else_device_table.h"

namespace {

constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr size_t kGwIdChars = 16;
constexpr size_t kRelayHead = 18;

struct Endpoint {
    std::array<uint8_t, 8> mac;
    uint8_t endpoint;
};

}  // namespace

int Device_DeleAllEPDeviceByGWIdExec(char *GwId) {
    if (GwId == nullptr || GwId[0] == '\0') return 0;  // an empty id names no gateway
    std::vector<Endpoint> doomed;
    {
        ElseDevListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            // At most 16 characters are compared, stopping at a terminator: "AB" does not match
            // "ABC", while two longer ids that agree in their first 16 do match.
            if (!n->ZigbeeDev || std::strncmp(n->ZigbeeDev->GwId, GwId, kGwIdChars) != 0) continue;
            Endpoint e{};
            std::memcpy(e.mac.data(), n->ZigbeeDev->MacAddr, 8);
            e.endpoint = n->ZigbeeDev->endpoint;
            doomed.push_back(e);
        }
    }
    int removed = 0;
    for (const Endpoint &e : doomed) {
        ElsedevListRemoveDeviceByIeeeEpoint(e.mac.data(), e.endpoint);
        // The count follows this call's result alone; an endpoint for which it returns something
        // other than 0 is left out of RemoveNum.
        if (ElseRemoveZigbeeDevByMacEpoint(e.mac.data(), e.endpoint) == 0) ++removed;
    }
    MYPRINTF("GwId=%s RemoveNum=%d\n", GwId, removed);
    return removed;
}

void Device_DeleAllEPDeviceByGWId(int clientfd, cJSON *Data) {
    const cJSON *id = cJSON_GetObjectItem(Data, "GwId");
    if (!cJSON_IsString(id) || id->valuestring == nullptr) return;
    char gwId[kGwIdChars + 1] = {};
    // The buffer is zeroed and one larger than the copy, so a 20-character id ends up as its first
    // 16 characters, terminated; the reply shows that shortened id.
    std::strncpy(gwId, id->valuestring, kGwIdChars);
    const int removed = Device_DeleAllEPDeviceByGWIdExec(gwId);
    // The id goes in through cJSON: it is client text.
    JsonPtr reply(cJSON_CreateObject());
    cJSON_AddNumberToObject(reply.get(), "Data_ID", 81);
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    cJSON_AddStringToObject(data, "GwId", gwId);
    cJSON_AddNumberToObject(data, "RemoveNum", removed);
    const std::string text = bus_PrintJson(reply.get(), false);
    if (!text.empty()) bus_PublishText(clientfd, text, "RemoveEqOfGw_Respon", 0);
}

void Device_DelGwAllDevice(char *GwId, cJSON *Data) {
    const cJSON *all = cJSON_GetObjectItem(Data, "DelAllInfo");
    if (!cJSON_IsNumber(all) || all->valueint != 1) return;
    char gwId[kGwIdChars + 1] = {};
    // A null id leaves the text empty, and the removal returns 0 for that.
    if (GwId != nullptr) std::strncpy(gwId, GwId, kGwIdChars);
    Device_DeleAllEPDeviceByGWIdExec(gwId);
}

size_t gwdevices_BuildBindListRelay(const unsigned char *NwkAddr, const unsigned char *BindList, unsigned char BindNum,
                                    unsigned char BindListLen, unsigned char *out, size_t outSize) {
    const size_t total = kRelayHead + BindListLen;
    if (NwkAddr == nullptr || out == nullptr || outSize < total || (BindListLen > 0 && BindList == nullptr)) return 0;
    // For 250 entry bytes this is 267, stored low byte first as 0x0B 0x01. dataLength below is
    // then 254: the entries plus the four header bytes that follow it.
    const unsigned length = BindListLen + 17u;
    const unsigned dataLength = BindListLen + 4u;
    const unsigned char head[kRelayHead] = {0xFE,
                                            static_cast<unsigned char>(length & 0xFF),
                                            static_cast<unsigned char>(length >> 8),
                                            0,
                                            1,
                                            NwkAddr[0],
                                            NwkAddr[1],
                                            0,
                                            1,
                                            0x00,
                                            0xFC,
                                            4,
                                            static_cast<unsigned char>(dataLength & 0xFF),
                                            static_cast<unsigned char>(dataLength >> 8),
                                            0,
                                            BindNum,
                                            0,
                                            BindNum};
    std::memcpy(out, head, kRelayHead);
    if (BindListLen > 0) std::memcpy(out + kRelayHead, BindList, BindListLen);
    return total;
}

void Device_SendBindListHexToDomainGw(unsigned char *NwkAddr, unsigned char *BindList, unsigned char BindNum,
                                      unsigned char BindListLen) {
    // Sized for the largest one-byte BindListLen, so the builder returns 0 here just for a null
    // pointer.
    unsigned char frame[kRelayHead + 255];
    const size_t n = gwdevices_BuildBindListRelay(NwkAddr, BindList, BindNum, BindListLen, frame, sizeof frame);
    if (n == 0) return;
    // The local handler gets the frame from its fourth byte on, without 0xFE and the two length
    // bytes; the link gets the whole frame.
    if (g_IfMasterGw.load() == 1)
        DEVICES_UP(Bind_GetDeviceLocalBindTableHandle, frame + 3, 0);
    else
        DEVICES_UP(MultipleGWTCPClient_SendHexData, frame, static_cast<int>(n));
}
