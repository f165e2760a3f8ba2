/*
 * Finds drying racks in the mapping table by their spk text and sends them raw pass-through data
 * as local command JSON. Both entry points share one table walk, whose visitor returns false to
 * stop it, and one builder that hands the printed request to the dispatcher. The walk reads the
 * shared table in place and sends from inside the visit, so the caller's lock has to cover the
 * whole call.
 */
#include "thing/services/rack_commands.h"

#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "bus/replies.h"
#include "thing/model/mapping_table.h"
#include "thing/link/thing_dispatch.h"

namespace {
constexpr int kPassthroughEp = 200;
constexpr int kPassthroughCluster = 0xFC01;
constexpr const char *kTimeQuery = "0A01201106000001000200";
constexpr const char *kTimerCommand = "0701201102";
constexpr size_t kPassDataMax = 63;

// The rack nodes' MAC texts, in table order; false without a table.
template <typename Visit>
bool ForEachRack(Visit visit) {
    const cJSON *objects = cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects");
    // False means there is no objects array; an empty array or an early stop still gives true, so
    // a 0 from the entry points does not prove that anything was sent.
    if (!cJSON_IsArray(objects)) return false;
    const cJSON *node = nullptr;
    cJSON_ArrayForEach(node, objects) {
        const cJSON *spk = cJSON_GetObjectItem(cJSON_GetObjectItem(node, "sid_info"), "spk");
        const cJSON *mac = cJSON_GetObjectItem(cJSON_GetObjectItem(node, "zb_info"), "mac");
        if (cJSON_IsString(spk) && std::strcmp(spk->valuestring, "electrical.racks") == 0 && cJSON_IsString(mac) &&
            !visit(mac->valuestring))
            break;
    }
    return true;
}

void Send(const char *mac, const std::string &passData) {
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "DeviceAddr", mac);
    cJSON_AddNumberToObject(request.get(), "Epoint", kPassthroughEp);
    cJSON_AddNumberToObject(request.get(), "Cluster_ID", kPassthroughCluster);
    cJSON_AddNumberToObject(request.get(), "SendMode", 2);
    cJSON_AddNumberToObject(request.get(), "Command", 0);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(request.get(), "Data"), "PassData", passData.c_str());
    thing_DispatchLocal(0, bus_PrintJson(request.get(), true));
}
}  // namespace

int QuvixDevice_XelbSetTimePassThroughData() {
    return ForEachRack([](const char *mac) {
               Send(mac, kTimeQuery);
               return true;
           })
               ? 0
               : -1;
}

int QuvixDevice_XelbSetTimePassThoughDataByMac(const char *mac, const char *type) {
    // Without a MAC nothing is sent; the visitor that stops at once just turns the table's
    // presence into 0 or -1.
    if (mac == nullptr) return ForEachRack([](const char *) { return false; }) ? 0 : -1;
    std::string passData = std::string(kTimerCommand) + (type ? type : "");
    // The 10 characters of the command leave at most 53 of type within the 63.
    if (passData.size() > kPassDataMax) passData.resize(kPassDataMax);
    return ForEachRack([&](const char *rack) {
               if (std::strcmp(rack, mac) != 0) return true;
               Send(rack, passData);
               return false;
           })
               ? 0
               : -1;
}
