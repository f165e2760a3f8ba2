/*
 * Builds Scenes cluster request bodies from client JSON and sends them over the serial port.
 * Device commands first resolve the target, then collect the required numbers through Members,
 * then pack them low byte first and pass them to SendScenes. Recall skips the device lookup and
 * addresses a group instead. An unknown device is answered with an error, whereas a request with a
 * missing number ends without sending anything.
 */
#include "zcl/zcl_scenes.h"

#include <cjson/cJSON.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "runtime/bytes.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"

namespace {
constexpr uint16_t kClusterScenes = 0x0005;
constexpr uint8_t kCmdAdd = 0x00, kCmdView = 0x01, kCmdRemove = 0x02, kCmdRemoveAll = 0x03, kCmdStore = 0x04,
                  kCmdRecall = 0x05, kCmdMembership = 0x06;

// The two leading zeros fill the places where the recall sender passes Frameid and en_rsp.
void SendScenes(unsigned char *nwkAddr, unsigned char endpoint, unsigned char addrmode, uint8_t command,
                const std::vector<uint8_t> &data) {
    zcl_SendFrame(zcl_ClusterFields(0, 0, nwkAddr, endpoint, addrmode, kClusterScenes, command), data.data(),
                  data.size(), nullptr, zcl_Via::Serial);
}

// The members in the order given; none when the first one missing or not a number is met.
std::optional<std::vector<int>> Members(cJSON *Data, std::initializer_list<const char *> keys) {
    // Values keep the order of the keys, so callers index by position; changing a key list means
    // changing the indexes that read it.
    std::vector<int> out;
    for (const char *k : keys) {
        int v = 0;
        if (!bus_GetNumber(Data, k, &v)) return std::nullopt;
        out.push_back(v);
    }
    return out;
}

// Group id and, with a scene, the scene id: the body every command but Add Scene carries.
void GroupScene(int client, char *Macaddr, unsigned char Endpoint, cJSON *Data, uint8_t command, bool withScene) {
    // The device is checked before the members, so a request wrong in both ways gets the
    // unknown-device error.
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(client, kErrorUnknownDevice);
        return;
    }
    auto m = withScene ? Members(Data, {"GroupId", "SceneId"}) : Members(Data, {"GroupId"});
    if (!m) return;
    std::vector<uint8_t> d;
    bytes_PutLe16(d, (*m)[0]);
    // Index 1 exists only when SceneId was asked for, hence the same withScene test as above. The
    // cast keeps the low eight bits: 258 goes out as 2.
    if (withScene) d.push_back(static_cast<uint8_t>((*m)[1]));
    // Address mode 2 goes with a device's network address; recall uses mode 1 with a group id.
    SendScenes(t->record.nwkAddr, Endpoint, 2, command, d);
}
}  // namespace

// Sendmode is ignored. GroupId 1, SceneId 2, Trantime 10 and extension data 6, 1, 1 give the body
// 01 00 02 0A 00 00 06 00 01 01, whose last four bytes are cluster 0x0006, length 1 and value 1.
void Device_ZCLSceneAddSceneOnoff(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(Clinet, kErrorUnknownDevice);
        return;
    }
    auto m = Members(Data, {"GroupId", "SceneId", "Trantime", "ExtensionData1", "ExtensionData2", "ExtensionData3"});
    if (!m) return;
    const std::vector<int> &v = *m;
    std::vector<uint8_t> d;
    bytes_PutLe16(d, v[0]);
    d.push_back(static_cast<uint8_t>(v[1]));
    bytes_PutLe16(d, v[2]);
    d.push_back(0x00);  // the scene's name: an empty string
    bytes_PutLe16(d, v[3]);  // one extension field set: cluster, length, value
    d.push_back(static_cast<uint8_t>(v[4]));
    d.push_back(static_cast<uint8_t>(v[5]));
    SendScenes(t->record.nwkAddr, Endpoint, 2, kCmdAdd, d);
}

void Device_ZCLSceneViewScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    GroupScene(Clinet, Macaddr, Endpoint, Data, kCmdView, true);
}

void Device_ZCLSceneRemoveScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    GroupScene(Clinet, Macaddr, Endpoint, Data, kCmdRemove, true);
}

// Only GroupId is required, as the command covers the whole group; a SceneId in the request is not
// read.
void Device_ZCLSceneRemoveAllScenes(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    GroupScene(Clinet, Macaddr, Endpoint, Data, kCmdRemoveAll, false);
}

void Device_ZCLSceneStoreScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    GroupScene(Clinet, Macaddr, Endpoint, Data, kCmdStore, true);
}

void Device_ZCLSceneGetSceneMembership(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char,
                                       cJSON *Data) {
    GroupScene(Clinet, Macaddr, Endpoint, Data, kCmdMembership, false);
}

void Device_ZCLScenesRecallSceneCommand(int, cJSON *Data) {
    auto m = Members(Data, {"GroupId", "SceneId"});
    if (!m) return;
    const uint16_t group = static_cast<uint16_t>((*m)[0]);
    // The group id stands in for the network address, low byte first: group 0x1234 becomes 34 12.
    // The endpoint passed with it is 0.
    uint8_t address[2] = {static_cast<uint8_t>(group & 0xFF), static_cast<uint8_t>(group >> 8)};
    Device_ZCLScenesRecallSceneCommand_SPSend(0, 0, address, 0, 1, group, static_cast<uint8_t>((*m)[1]));
}

void Device_ZCLScenesRecallSceneCommand_SPSend(unsigned char Frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                               unsigned char endpoint, unsigned char addrmode,
                                               unsigned short GroupId, unsigned char ScenesId) {
    // The group id is part of the body as well as the address, because the command itself names
    // the group whose scene is recalled.
    const uint8_t d[3] = {static_cast<uint8_t>(GroupId & 0xFF), static_cast<uint8_t>(GroupId >> 8), ScenesId};
    zcl_SendFrame(zcl_ClusterFields(Frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterScenes, kCmdRecall), d,
                  sizeof d, nullptr, zcl_Via::Serial);
}
