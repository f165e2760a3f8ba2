/*
 * Turns one upgrade request from the host into JSON commands for the local dispatcher. The request
 * handler checks the image's location, then looks the requested object up in two mapping tables: a
 * match among the gateway's objects leads to the coordinator or image upgrade, a match among the
 * devices to an OTA run. The upgrade functions pass their commands through Dispatch, one after
 * another on the calling thread. ZbImageType, GwImageType and the drive-image list, all kept
 * elsewhere, decide which command an image id leads to.
 */
#include "thing/services/driver_upgrade.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/services/host_paths.h"
#include "thing/model/mapping_table.h"
#include "thing/link/thing_debug.h"
#include "thing/link/thing_dispatch.h"
#include "thing/model/thing_ids.h"
#include "thing/services/thing_ports.h"
#include "thing/link/uplink.h"
#include "thing/services/device_oid_list.h"
#include "thing/model/thing_state.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr size_t kTextMax = 127;
constexpr uint16_t kOtaCluster = 0x0019;
constexpr auto kOtaStepGap = std::chrono::milliseconds(200);

struct Image {
    std::string path, name;
};

// A field for which bus_Text gives no value becomes an empty string. Nothing is judged here: the
// request handler runs ImageAllowed, while the upgrade functions below use path and name as they
// come, so a new caller has to make that check first.
Image ImageOf(const cJSON *objects) {
    return {bus_Text(objects, "imagePath", kTextMax).value_or(""),
            bus_Text(objects, "imageName", kTextMax).value_or("")};
}

// The image must sit where the host may put files: the exchange root or "/tmp", as a plain name.
bool ImageAllowed(const Image &im) {
    return thing_HostPathAllowed(im.path, kTextMax, true) && thing_PlainFileName(im.name);
}

// The command is mirrored to the debug output before it runs, so its record comes ahead of
// whatever the command itself reports.
void Dispatch(const cJSON *command) {
    const std::string text = bus_PrintJson(command, false);
    thing_Mirror("DebugRsp", "[(Quvix_Device)upgrade]", text);
    thing_DispatchLocal(0, text);
}

// Starts a command that the caller completes, usually with "Data": Command(0, 502) gives
// {"Cluster_ID":0,"Command":502}. The JsonPtr owns everything added below it.
JsonPtr Command(int cluster, int command) {
    JsonPtr c(cJSON_CreateObject());
    cJSON_AddNumberToObject(c.get(), "Cluster_ID", cluster);
    cJSON_AddNumberToObject(c.get(), "Command", command);
    return c;
}

// Case is ignored, so "00aB" equals "00Ab"; a null on either side never matches, not even another
// null.
bool SameText(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The endpoint of the device that serves OTA (0 when it has none or is unknown).
int OtaEndpointOf(const char *mac, int ep) {
    ZigbeeListWalk walk;
    // The given endpoint only proves that the device is known. The answer may be a different
    // endpoint of the same MAC: asked with ep 1, the walk returns 2 when endpoint 2 is the first
    // in the list to carry the cluster.
    if (!GetZigbeeDevByMacCharEpoint(mac, static_cast<uint8_t>(ep))) return 0;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev || !devList_MacTextEquals(n->ZigbeeDev->MacAddr, mac)) continue;
        const epInfo_t &e = *n->ZigbeeDev;
        // The cluster counts on either side, because a ZigBee device that fetches its firmware as
        // an OTA client lists 0x0019 among its output clusters.
        const bool ota = std::find(e.InClusterList.begin(), e.InClusterList.end(), kOtaCluster) != e.InClusterList.end() ||
                         std::find(e.OutClusterList.begin(), e.OutClusterList.end(), kOtaCluster) != e.OutClusterList.end();
        if (ota) return e.endpoint;
    }
    return 0;
}

// A false result makes QuvixDevice_ZBDeviceUpgrade give up the steps that remain.
bool Pause() { return runtime_WaitFor(kOtaStepGap); }
}  // namespace

// Virtual drivers are tried first and the first one with this image type ends the search; the
// gateway's own type is compared only when none fits.
int QuvixDevice_LinuxAndStm32Upgrade(cJSON *objects, int ParaImageId) {
    if (!cJSON_IsObject(objects)) return -1;
    const Image im = ImageOf(objects);
    for (const ThingDriveImage &d : THING_UP(UnixSocketServer_DriveCodeImages)) {
        // Type 0 never selects a driver, even for id 0, which is what std::atoi makes of an image
        // id that is not a number.
        if (d.ImageType == 0 || d.ImageType != ParaImageId) continue;
        JsonPtr c = Command(0, 504);
        cJSON *data = cJSON_AddObjectToObject(c.get(), "Data");
        cJSON_AddStringToObject(data, "ImageName", im.name.c_str());
        cJSON_AddStringToObject(data, "ImagePath", im.path.c_str());
        cJSON_AddNumberToObject(data, "DriveCode", d.DriveCode);
        Dispatch(c.get());
        return 0;
    }
    // An id that fits nothing also returns 0, so the result does not tell whether a command was
    // started.
    if (GwImageType.load() != ParaImageId) return 0;
    JsonPtr c = Command(0, 503);
    cJSON *data = cJSON_AddObjectToObject(c.get(), "Data");
    cJSON_AddStringToObject(data, "ImageName", im.name.c_str());
    cJSON_AddStringToObject(data, "ImagePath", im.path.c_str());
    cJSON_AddNumberToObject(data, "IsForce", 0);
    cJSON_AddNumberToObject(data, "SaveChange", 1);
    Dispatch(c.get());
    return 0;
}

// Does not compare the image type itself: the caller has to have matched the id with ZbImageType
// before.
int QuvixDevice_ZBCoordUpgrade(cJSON *objects) {
    if (!cJSON_IsObject(objects)) return -1;
    const Image im = ImageOf(objects);
    JsonPtr c = Command(0, 502);
    cJSON *data = cJSON_AddObjectToObject(c.get(), "Data");
    cJSON_AddStringToObject(data, "ImagePath", im.path.c_str());
    cJSON_AddStringToObject(data, "ImageName", im.name.c_str());
    Dispatch(c.get());
    return 0;
}

// Image, MAC and endpoint are copied or worked out before the first Dispatch, so the later steps
// do not depend on what the earlier commands change. A missing "ep" counts as 0.
int QuvixDevice_ZBDeviceUpgrade(cJSON *objects, cJSON *zbinfo_object) {
    if (!cJSON_IsObject(objects) || !cJSON_IsObject(zbinfo_object)) return -1;
    const Image im = ImageOf(objects);
    const std::string mac = bus_Text(zbinfo_object, "mac", kTextMax).value_or("");
    const char *epText = bus_String(zbinfo_object, "ep");
    const int ep = epText ? std::atoi(epText) : 0;
    const int otaEp = OtaEndpointOf(mac.c_str(), ep);

    JsonPtr load = Command(25, 30);
    cJSON *data = cJSON_AddObjectToObject(load.get(), "Data");
    cJSON_AddStringToObject(data, "OTAImageName", im.name.c_str());
    cJSON_AddStringToObject(data, "OTAImagePath", im.path.c_str());
    Dispatch(load.get());
    // Ending here still returns 0 although stop and start were not sent: 0 means the arguments
    // were usable, not that the OTA began.
    if (!Pause()) return 0;

    // Built by hand because this command names its device at the top level, by "DeviceAddr" and
    // "Epoint", and carries no "Data".
    JsonPtr stop(cJSON_CreateObject());
    cJSON_AddStringToObject(stop.get(), "DeviceAddr", mac.c_str());
    cJSON_AddNumberToObject(stop.get(), "Epoint", otaEp);
    cJSON_AddNumberToObject(stop.get(), "Cluster_ID", 25);
    cJSON_AddNumberToObject(stop.get(), "Command", 5);
    Dispatch(stop.get());
    if (!Pause()) return 0;

    JsonPtr start = Command(25, 0);
    // "Data" belongs to the command, the list to "Data" and the single entry to the list, so the
    // JsonPtr frees them all.
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(start.get(), "Data"), "DeviceList");
    cJSON *one = cJSON_CreateObject();
    cJSON_AddStringToObject(one, "MacAddr", mac.c_str());
    cJSON_AddNumberToObject(one, "Epoint", otaEp);
    cJSON_AddItemToArray(list, one);
    Dispatch(start.get());
    return 0;
}

// The request is published before any check, so refused requests also reach the local clients. The
// inner "objects" is borrowed from the payload and must not be freed here.
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest(cJSON *objects) {
    bus_PublishText(0, bus_PrintJson(objects, false), "QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest:", 1);
    cJSON *request = cJSON_IsObject(objects) ? cJSON_GetObjectItem(objects, "objects") : nullptr;
    const char *oid = bus_String(request, "oid");
    const char *imageIdText = bus_String(request, "imageId");
    if (!cJSON_IsObject(request) || !oid || !imageIdText) return cJSON_CreateString("100");
    const int imageId = std::atoi(imageIdText);
    // Refused before either table is read, so a bad path or name starts no command at all.
    if (!ImageAllowed(ImageOf(request))) {
        MYPRINTF("image path or name refused\n");
        return cJSON_CreateString("100");
    }

    cJSON *gateway = g_MappingTableGwUpgradeJsonList ? cJSON_GetObjectItem(g_MappingTableGwUpgradeJsonList, "objects")
                                                     : nullptr;
    if (!cJSON_IsArray(gateway)) return cJSON_CreateString("100");
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, gateway) {
        const cJSON *info = cJSON_GetObjectItem(node, "oid_info");
        if (!cJSON_IsObject(info) || !bus_String(info, "oid") || !bus_String(info, "device_mac")) continue;
        // Only a request for the gateway's own object may flash the gateway, its drivers or its coordinator.
        if (!SameText(bus_String(info, "oid"), oid)) continue;
        // The image id alone separates the two: equal to ZbImageType it goes to the coordinator,
        // otherwise QuvixDevice_LinuxAndStm32Upgrade looks for a driver or the gateway with that
        // id.
        if (ZbImageType.load() == imageId)
            QuvixDevice_ZBCoordUpgrade(request);
        else
            QuvixDevice_LinuxAndStm32Upgrade(request, imageId);
    }

    cJSON *devices = g_MappingTableZbInfoAndSidInfoJsonList
                         ? cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects")
                         : nullptr;
    if (!cJSON_IsArray(devices)) return cJSON_CreateString("100");
    cJSON_ArrayForEach(node, devices) {
        const cJSON *info = cJSON_GetObjectItem(node, "oid_info");
        const char *nodeOid = bus_String(info, "oid");
        const char *nodeMac = bus_String(info, "device_mac");
        if (!nodeOid || !nodeMac) continue;
        // The host may name a device by its object id or by its MAC; either match is enough.
        if (!SameText(nodeOid, oid) && !SameText(nodeMac, oid)) continue;
        cJSON *zb = cJSON_GetObjectItem(node, "zb_info");
        if (!cJSON_IsObject(zb)) continue;
        JsonPtr zbCopy(cJSON_Duplicate(zb, 1));  // the table may be rebuilt by the commands it starts
        QuvixDevice_ZBDeviceUpgrade(request, zbCopy.get());
        // The loop has to end here: the commands just run may have rebuilt the table, and going on
        // would read the next pointer of a node that may be gone. It also limits a request to one
        // device.
        break;
    }
    return cJSON_CreateString("200");
}

// A null argument is sent as an empty string, so both keys are present in each report. The mirror
// shows only reports that thing_SendUplink accepted.
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(char *percentage, char *message) {
    JsonPtr msg(thing_NewEnvelope());
    cJSON *o = cJSON_AddObjectToObject(msg.get(), "objects");
    cJSON_AddStringToObject(o, "percentage", percentage ? percentage : "");
    cJSON_AddStringToObject(o, "message", message ? message : "");
    if (thing_SendUplink("/user/ipc/custom/driver/device/upgrade/up", msg.get()) == 0)
        thing_Mirror("DebugRsp", "[(Quvix_Device)QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp]",
                     bus_PrintJson(msg.get(), false));
    return nullptr;
}
