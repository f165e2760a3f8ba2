/*
 * Builds the gateway's two JSON reports and supplies the free disk and RAM figures. Both reports
 * first probe the network interfaces, because that look-up also refreshes the g_GwIp they send,
 * then collect the shared values into a cJSON tree, print it and publish it to the clients. They
 * share the driver list but code the join mode differently and take version and MAC from different
 * sources, so a change to one does not carry over to the other.
 */
#include "net/gw_info.h"

#include <cjson/cJSON.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "coord/coord_readout.h"
#include "net/broadcast.h"
#include "net/gw_reboot.h"
#include "net/uds_server.h"
#include "platform/board.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "thing/link/uds_link.h"

namespace {
constexpr char kProductId[] = "VELD500-vantrel-RK3308-STM32F407VET6-J58";
// The information report sends these three fixed values; the master report sends GwImageType,
// HwVersion and FwVersion instead.
constexpr int kMainImage = 3;
constexpr int kMainHwVersion = 3;
constexpr int kMainFwVersion = 25246;
constexpr size_t kSsidMax = 127;
constexpr size_t kIfstatusMax = 2047;
constexpr size_t kDnsMax = 16;

std::string StationSsid() { return platform_BoardCommandLine(" uci get wireless.sta.ssid", kSsidMax); }

// Has a side effect: a successful look-up overwrites the gateway's address globals, so the order
// in which interfaces are tried decides whose address is reported.
bool HasAddress(const char *ifname) { return broadcast_GetGWIP(ifname) == 0; }

void AddNumber(cJSON *obj, const char *key, double value) { cJSON_AddNumberToObject(obj, key, value); }
// cJSON copies the text, so passing a temporary string is fine.
void AddText(cJSON *obj, const char *key, const std::string &value) {
    cJSON_AddStringToObject(obj, key, value.c_str());
}

// Entries are never freed, so the walk needs no more than the head as it is now.
void AddDriverList(cJSON *data, bool masterOrder) {
    // masterOrder moves DriveImageType behind the two version fields and changes no value. An
    // empty list still gives an empty array.
    cJSON *list = cJSON_AddArrayToObject(data, "DriveCodeList");
    for (const DriveCodeListRecord_t *r = p_DriveCodeListHead; r; r = r->next) {
        cJSON *item = cJSON_CreateObject();
        AddNumber(item, "DriveCode", r->DriveCode);
        if (!masterOrder) AddNumber(item, "DriveImageType", r->ImageType);
        AddNumber(item, "DriveHwVersion", r->DriveHwVersion);
        AddNumber(item, "DriveFwVersion", r->DriveFwVersion);
        if (masterOrder) AddNumber(item, "DriveImageType", r->ImageType);
        AddNumber(item, "DriveId", r->DriveId);
        // The array takes ownership of the item, which is then freed with the whole tree.
        cJSON_AddItemToArray(list, item);
    }
}

// The defaults, an empty DNS text and mask 0, are what gets reported when the link is down or the
// output cannot be parsed.
struct NetDetails {
    std::string dns;
    int mask = 0;
};
// "ifstatus" output: DNS server and mask only while the link is up.
NetDetails ParseIfstatus(const std::string &text) {
    NetDetails d;
    // Text cut in the middle of its JSON does not parse, which then gives the defaults.
    JsonPtr root(cJSON_Parse(text.substr(0, kIfstatusMax).c_str()));
    if (!root || !cJSON_IsTrue(cJSON_GetObjectItem(root.get(), "up"))) return d;
    // Just the first server and first address are used. The cJSON look-ups accept null, so a
    // missing array falls through to the type checks without a test at each level.
    const cJSON *dns = cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "dns-server"), 0);
    if (cJSON_IsString(dns) && dns->valuestring) d.dns = std::string(dns->valuestring).substr(0, kDnsMax);
    const cJSON *addr = cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "ipv4-address"), 0);
    const cJSON *mask = cJSON_GetObjectItem(addr, "mask");
    if (cJSON_IsNumber(mask)) d.mask = mask->valueint & 0xFF;
    return d;
}

std::string MacColons() {
    unsigned char mac[6];
    main_GetHwAddr(mac);
    // Six pairs of digits, five colons and the closing zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}
}  // namespace

// Counts the blocks open to ordinary users: 262144 blocks of 4096 bytes give 1048576 KB. A failed
// probe returns 0, which looks the same as a full disk.
long Device_GetDiskInfo() {
    struct statvfs st {};
    if (statvfs("/", &st) != 0) return 0;
    // 64-bit product: on 32-bit boards f_bavail * f_bsize wraps past 4 GiB.
    return static_cast<long>(static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024);
}

uint64_t Device_GetMemoryInfo() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return 0;
    // freeram is counted in units of mem_unit bytes, so it is widened and multiplied before the
    // division. Memory used for caches is not counted as free.
    return static_cast<uint64_t>(si.freeram) * si.mem_unit / 1024;
}

void Device_GetGWinfo(int) {
    Myprintf("[(Device_ZbGw)Device_GetGWinfo]...\n");
    UnixSocketServer_GWRebootReadDriveCode();
    // Reads the coordinator's information when no version is known yet; the master report does so
    // on every call.
    if (ZbFwVersion.load() == 0) Device_GWZBCoordRebootReadImageTypeInfo();
    // 1 is wlan0, 2 is eth0, 0 is neither, and eth0 is looked up only when wlan0 has no address.
    // With both up this gives 1 and g_GwIp comes from wlan0.
    const int joinMode = HasAddress("wlan0") ? 1 : HasAddress("eth0") ? 2 : 0;
    const std::string ssid = StationSsid();

    JsonPtr root(cJSON_CreateObject());
    AddNumber(root.get(), "Data_ID", 95);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    AddText(data, "GwId", g_GWId.get());
    AddText(data, "HomeId", g_HomeIdChar.get());
    AddText(data, "GWSN", GwSN.get());
    AddText(data, "AccountId", AccountId.get());
    // GwMac repeats the gateway id here, while the master report sends the hardware address with
    // colons.
    AddText(data, "GwMac", g_GWId.get());
    AddText(data, "GwIP", g_GwIp.get());
    AddText(data, "GwName", g_GwName.get());
    AddText(data, "ProductId", kProductId);
    AddNumber(data, "MainImage", kMainImage);
    AddNumber(data, "MainHWVersion", kMainHwVersion);
    AddNumber(data, "MainFWVersion", kMainFwVersion);
    AddNumber(data, "Gw_Ram", static_cast<double>(Device_GetMemoryInfo()));
    AddNumber(data, "Gw_Rom", static_cast<double>(Device_GetDiskInfo()));
    AddNumber(data, "JoinMode", joinMode);
    AddText(data, "ESSID", ssid);
    AddNumber(data, "MqttClientEMQfd", G_MqttClientEMQfd.load());
    AddText(data, "MqttClientId", g_MqttClientId.get());
    AddText(data, "MqttBrokerUserName", g_MqttBrokerUserName.get());
    AddDriverList(data, false);

    const std::string text = bus_PrintJson(root.get(), true);
    Myprintf("%s\n", text.c_str());
    bus_PublishText(0, text, "GetZbGwInfo_Respon", 1);
    // Placed after the publishing because it may reboot the gateway; the clients' copy has been
    // handed over by then.
    main_CheckMemFree();
    uds_UserIpcCustomDriverPassthroughSend("zigbee", "Ovaro", text.c_str());
}

void Device_BecomeMasterGwReport() {
    Device_GWZBCoordRebootReadImageTypeInfo();
    // Coded unlike the information report: 1 is eth0, 0 is wlan0, 2 is neither, and eth0 is tried
    // first. With both up g_GwIp comes from eth0.
    const int joinMode = HasAddress("eth0") ? 1 : HasAddress("wlan0") ? 0 : 2;
    const std::string mac = MacColons();
    const std::string ssid = StationSsid();
    std::string status;
    // The wired interface is also queried when neither has an address. The command's result is
    // ignored, and an empty output leads to the defaults.
    platform_RunBoardCommand({"ifstatus", joinMode == 0 ? "wwan" : "wan"}, &status);
    const NetDetails net = ParseIfstatus(status);

    JsonPtr root(cJSON_CreateObject());
    AddNumber(root.get(), "Data_ID", 86);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    AddText(data, "GwId", g_GWId.get());
    AddText(data, "GwMac", mac);
    AddText(data, "GwIP", g_GwIp.get());
    AddNumber(data, "Mask", net.mask);
    AddText(data, "GwName", g_GwName.get());
    AddNumber(data, "IsDominant", g_IfMasterGw.load());
    AddNumber(data, "StartTime", static_cast<double>(g_StartTime));
    AddNumber(data, "JoinMode", joinMode);
    AddText(data, "RouteESSID", ssid);
    AddText(data, "DNSServer", net.dns);
    AddNumber(data, "AppVersion", static_cast<double>(g_DateForSWVersion.load()));
    AddNumber(data, "ZigbeeVersion", g_ZigbeeAppVersion.load());
    AddText(data, "ZigbeeMacAddr", ZbGwMac.get());
    AddText(data, "HomeId", g_HomeIdChar.get());
    // Reduced to 1 or 0, where the information report sends the raw value.
    AddNumber(data, "IsConnectCloud", G_MqttClientEMQfd.load() > 0 ? 1 : 0);
    AddText(data, "StateCode", g_StateCode.get());
    AddNumber(data, "LinuxImageType", GwImageType.load());
    AddNumber(data, "LinuxHWVersion", HwVersion.load());
    AddNumber(data, "LinuxFWVersion", FwVersion.load());
    AddNumber(data, "ZbHWVersion", ZbHwVersion.load());
    AddNumber(data, "ZbFWVersion", ZbFwVersion.load());
    AddNumber(data, "ZbImageType", ZbImageType.load());
    AddDriverList(data, true);

    const std::string text = bus_PrintJson(root.get(), true);
    Myprintf("%s\n", text.c_str());
    bus_PublishText(0, text, "BeMainGw_Report", 1);
}
