/*
 * Reports the mapping table's devices to the thing-model host and keeps the firmware versions in
 * the table and in the gateway's own upgrade list current. Device messages are built from the
 * nodes' "oid_info" objects under operate_sid_list_mutex and leave through Send, which drops them
 * while the link is not registered. The gateway list is filled by one function, refreshed by
 * another and copied into a connect message by a third. A rebuilt model triggers the uploads, and
 * the host's replies are passed on to the local clients.
 */
#include "thing/services/device_oid_list.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/device_types.h"
#include "thing/model/mapping_table.h"
#include "thing/model/model_events.h"
#include "thing/model/thing_ids.h"
#include "thing/services/thing_ports.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"

// Holds an "objects" array of nodes, each with an "oid_info" member. While it is null the cJSON
// look-ups yield null and the loops over it run zero times.
cJSON *g_MappingTableGwUpgradeJsonList = nullptr;

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kTopicHead[] = "/user/ipc/custom/device";
// Nothing gives the gateway a model identifier text of its own.
constexpr char kGatewayModel[] = "";

std::string Topic(const char *suffix) { return std::string(kTopicHead) + suffix; }

// Sends while registered; the text sent (empty when not).
std::string Send(const char *suffix, const cJSON *msg) {
    // Nothing is queued here: a message that finds the link unregistered is lost, and the empty
    // result tells the caller to skip its log line.
    if (unixClientConnectStatus.load() != 1) return {};
    const std::string topic = Topic(suffix), text = bus_PrintJson(msg, false);
    ZBDriver_UDSWriteTopic(topic.c_str(), text.c_str());
    return text;
}

// "/add" of the MAC's nodes after the oid_info member became text.
int AddWithChange(const char *mac, const char *member, const char *text) {
    // Held from the look-up to the send, so the table cannot change in between. The mutex is
    // recursive, so a caller that already holds it may enter.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr || mac == nullptr || text == nullptr) return -1;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, table) {
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", mac)) continue;
        cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
        // Changes a text that is already there; a node without this member is neither extended nor
        // reported.
        if (!mapping_Text(oid, member)) continue;
        cJSON_ReplaceItemInObject(oid, member, cJSON_CreateString(text));
        // Copied after the replacement, so the message carries the new text, and copied at all
        // because the message is deleted on return while the table keeps its own object.
        cJSON_AddItemToArray(objects, cJSON_Duplicate(oid, 1));
    }
    // The table keeps the change even when nothing is sent. The 0 below means that the arguments
    // and the table were there, not that a node matched or the host was told.
    const std::string sent = Send("/add", msg.get());
    if (!sent.empty() && debug_onoff.load() == 1) bus_Debug(Topic("/add") + ":" + sent, DebugGate::Always, 0);
    return 0;
}

// Numbers are stored as texts: the image id and hardware version in plain decimal, the firmware
// version in V-form. The caller owns the new object.
cJSON *Image(long imageId, long hw, long fw) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "imageId", std::to_string(imageId).c_str());
    cJSON_AddStringToObject(o, "hw_version", std::to_string(hw).c_str());
    cJSON_AddStringToObject(o, "fw_version", thing_VersionText(fw).c_str());
    return o;
}

// Every "image_info" object of the image id gets the version's V-form.
void SetVersion(cJSON *images, long imageId, long version) {
    const std::string text = thing_VersionText(version);
    cJSON *image = nullptr;
    cJSON_ArrayForEach(image, images) {
        const char *id = mapping_Text(image, "imageId");
        // Ids are compared as numbers, so leading zeros in the text do not matter. An image
        // without an id text is passed over.
        if (id == nullptr || std::strtol(id, nullptr, 10) != imageId) continue;
        // Replacing works on an existing member only, so a missing "fw_version" has to be added
        // instead.
        if (cJSON_GetObjectItem(image, "fw_version")) cJSON_ReplaceItemInObject(image, "fw_version", cJSON_CreateString(text.c_str()));
        else cJSON_AddStringToObject(image, "fw_version", text.c_str());
    }
}

// With each set, every object in "objects" goes out as its own compact message, other elements are
// skipped and formatted has no effect; otherwise the whole message goes out once. The input is
// left to the caller, who also receives the new "200" text to free.
cJSON *Published(cJSON *objects, const char *topic, bool each, bool formatted) {
    if (each) {
        const cJSON *o = nullptr;
        cJSON_ArrayForEach(o, cJSON_GetObjectItem(objects, "objects")) {
            if (cJSON_IsObject(o)) bus_PublishText(0, bus_PrintJson(o, false), topic, 1);
        }
    } else {
        bus_PublishText(0, bus_PrintJson(objects, formatted), topic, 1);
    }
    return cJSON_CreateString("200");
}
}  // namespace

// Only 1 counts as online; any other number, such as 2 or -1, is reported as "offline". The
// table's status changes along with the message.
void QuvixDevice_DeviceOidAddModifyOnOfflineStatus(const char *mac, int online) {
    AddWithChange(mac, "status", online == 1 ? "online" : "offline");
}

int QuvixDevice_DeviceOidAddModify(const char *mac, const char *remake) {
    return AddWithChange(mac, "device_name", remake);
}

// Reads the oids from the table and removes nothing, so it has to run while the device's nodes are
// still there; afterwards the list it sends would be empty.
int QuvixDevice_DeviceOidListDeleteSend(const char *mac) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr || mac == nullptr) return -1;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, table) {
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", mac)) continue;
        if (const char *oid = mapping_Text(cJSON_GetObjectItem(node, "oid_info"), "oid")) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddStringToObject(o, "oid", oid);
            cJSON_AddItemToArray(objects, o);
        }
    }
    const std::string sent = Send("/delete", msg.get());
    if (!sent.empty()) bus_Debug("[QuvixDevice_DeviceOidListDeleteSend]:out_printf-" + sent, DebugGate::Always, 0);
    return 0;
}

void QuvixDevice_DeviceOidListUploadSend() {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    cJSON *table = mapping_Objects();
    if (table == nullptr) return;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    cJSON *node = nullptr;
    // References, not copies: the table holds still under the lock while the message is printed and dropped.
    cJSON_ArrayForEach(node, table) {
        cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
        // cJSON marks the new item as a reference, so deleting the message leaves the members of
        // oid_info to the table.
        if (cJSON_IsObject(oid)) cJSON_AddItemReferenceToArray(objects, oid);
    }
    if (!Send("/list/upload", msg.get()).empty()) bus_Debug(Topic("/list/upload"), DebugGate::Always, 0);
}

// Updates the table and sends nothing: the new version reaches the host with the next message that
// carries the device's oid_info. Only images already listed under the device's image type are
// changed.
void QuvixDevice_DeviceOidListUpgrade(epInfo_t *ZbDevice) {
    if (ZbDevice == nullptr || GwType_GWOVARO.load() == 1) return;  // the peer platform keeps fixed versions
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    // Two digits for each of the 8 address bytes, and the terminator.
    char mac[17];
    devList_MacText(ZbDevice->MacAddr, mac);
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", mac)) continue;
        SetVersion(cJSON_GetObjectItem(cJSON_GetObjectItem(node, "oid_info"), "image_info"), ZbDevice->ImgTypeId,
                   ZbDevice->ImgVersion);
    }
}

// Takes no lock of its own, so the gateway list must hold still while it runs. Nodes without an
// oid text, a MAC text or an image array are skipped, and connect receives copies that it owns.
void thing_AddGatewayImages(cJSON *connect) {
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, cJSON_GetObjectItem(g_MappingTableGwUpgradeJsonList, "objects")) {
        const cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
        const cJSON *images = cJSON_GetObjectItem(oid, "image_info");
        if (!cJSON_IsObject(oid) || !cJSON_IsString(cJSON_GetObjectItem(oid, "oid")) ||
            !cJSON_IsString(cJSON_GetObjectItem(oid, "device_mac")) || !cJSON_IsArray(images))
            continue;
        cJSON_AddItemToObject(connect, "image_info", cJSON_Duplicate(images, 1));
    }
}

void QuvixDevice_MappingGwUpgradeJsonListAddNode(cJSON *objects_array) {
    std::string id = g_GWId.get();
    // Without a gateway id no oid can be formed, so no node is added.
    if (!cJSON_IsArray(objects_array) || id.empty()) return;
    std::string upper = id;
    // toupper is defined only for unsigned char values and EOF, hence the cast of a possibly
    // negative char.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cJSON *oid = cJSON_CreateObject();
    // Four zeros extend a 12-digit id to the 16 digits of an oid: "a1b2c3d4e5f6" becomes
    // "0000A1B2C3D4E5F6". The "device_mac" below keeps the id's own letter case.
    cJSON_AddStringToObject(oid, "oid", ("0000" + upper).c_str());
    cJSON_AddStringToObject(oid, "status", "online");
    cJSON_AddStringToObject(oid, "device_name", "ZigbeeGw");
    cJSON_AddStringToObject(oid, "device_model", kGatewayModel);
    cJSON_AddStringToObject(oid, "device_mac", id.c_str());
    cJSON_AddStringToObject(oid, "addresses", "");
    cJSON_AddStringToObject(oid, "driver_code", kDriverCode);
    cJSON_AddStringToObject(oid, "src", "zigbee");
    cJSON_AddStringToObject(oid, "from", "");
    cJSON *images = cJSON_AddArrayToObject(oid, "image_info");
    cJSON_AddItemToArray(images, Image(GwImageType.load(), HwVersion.load(), FwVersion.load()));
    // This image is listed only when ZbGwMac holds a text. The list is not extended later by the
    // version refresh, so the node has to be built after that value is known.
    if (!ZbGwMac.get().empty()) cJSON_AddItemToArray(images, Image(ZbImageType.load(), ZbHwVersion.load(), ZbFwVersion.load()));
    for (const ThingDriveImage &d : THING_UP(UnixSocketServer_DriveCodeImages))
        if (d.ImageType != 0) cJSON_AddItemToArray(images, Image(d.ImageType, d.DriveHwVersion, d.DriveFwVersion));
    cJSON *node = cJSON_CreateObject();
    cJSON_AddItemToObject(node, "oid_info", oid);
    // The array takes ownership of the node and everything below it.
    cJSON_AddItemToArray(objects_array, node);
}

// Refreshes versions in place and adds no images, since SetVersion touches matching ids only.
// Drivers come after the Zigbee image, so a driver with the same image type overrides its version.
void QuvixDevice_DeviceOidListGwZBCoordUpgrade() {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const std::vector<ThingDriveImage> drivers = THING_UP(UnixSocketServer_DriveCodeImages);
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, cJSON_GetObjectItem(g_MappingTableGwUpgradeJsonList, "objects")) {
        cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
        if (!mapping_Text(oid, "oid") || !mapping_Text(oid, "device_mac")) continue;
        cJSON *images = cJSON_GetObjectItem(oid, "image_info");
        SetVersion(images, ZbImageType.load(), ZbFwVersion.load());
        for (const ThingDriveImage &d : drivers)  // in list order, so the last driver of an image type wins
            if (d.ImageType != 0) SetVersion(images, d.ImageType, d.DriveFwVersion);
    }
}

void QuvixDevice_DeviceOidListGwZBCoordUpload() {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    if (g_MappingTableGwUpgradeJsonList == nullptr) return;
    cJSON *objects;
    JsonPtr msg(thing_NewListEnvelope(&objects));
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, cJSON_GetObjectItem(g_MappingTableGwUpgradeJsonList, "objects")) {
        const cJSON *oid = cJSON_GetObjectItem(node, "oid_info");
        if (cJSON_IsObject(oid)) cJSON_AddItemToArray(objects, cJSON_Duplicate(oid, 1));
    }
    // The envelope built above serves this debug line alone. The sending is left to
    // uds_connect_send_cmd, which is called with the mutex held and whether or not the link is
    // registered.
    if (unixClientConnectStatus.load() == 1) bus_Debug(bus_PrintJson(msg.get(), false), DebugGate::Always, 0);
    uds_connect_send_cmd();
}

// Device list first, then the gateway's. A rebuild that left the devices unchanged still uploads
// the gateway part, and other kinds of event do nothing.
void thing_DeviceListOnModelEvent(const ThingModelEvent &event) {
    if (event.kind != ThingModelEvent::Kind::Rebuilt) return;
    if (event.devicesChanged) QuvixDevice_DeviceOidListUploadSend();
    QuvixDevice_DeviceOidListGwZBCoordUpload();
}

cJSON *QuvixDevice_DeviceOidListGetReplyRecvHandle(cJSON *objects) {
    // "100" reports a message without an "objects" array, and nothing is published for it. Either
    // result is a new cJSON text that the caller frees.
    if (!cJSON_IsArray(cJSON_GetObjectItem(objects, "objects"))) return cJSON_CreateString("100");
    return Published(objects, "QuvixDevice_DeviceOidListGetReplyRecvHandle", true, false);
}

cJSON *QuvixDevice_DeviceOidDeleteReplyRecvHandle(cJSON *objects) {
    return Published(objects, "QuvixDevice_DeviceOidDeleteReplyRecvHandle", false, true);
}

// The two time stamps bracket the publishing in the log. The topic is the bracketed text with its
// colon, so a local client has to match it exactly.
cJSON *QuvixDevice_DeviceOidDeleteRecvHandle(cJSON *objects) {
    Myprintf("[(%s)QuvixDevice_DeviceOidDeleteRecvHandle]%s\n", kLogTag, thing_TimeStamp().c_str());
    cJSON *result = Published(objects, "[(Quvix_Device)QuvixDevice_DeviceOidDeleteRecvHandle]:", false, true);
    Myprintf("[(%s)QuvixDevice_DeviceOidDeleteRecvHandle]%s\n", kLogTag, thing_TimeStamp().c_str());
    return result;
}
