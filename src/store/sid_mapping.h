// The small key files under "/home/qdu/sid" that turn ZigBee facts (manufacturer, device id, cluster) into
// thing-model identifiers, and the export of the ZigBee-to-sid mapping file "/home/qdu/sid/ZBtoSid".
// Paths are system paths; they are mapped with platform_Path here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/device_types.h"

// Numeric forms of the thing-model identifiers: the oid is origin, manufacturer code, connect mode, time and
// product type; the sid adds the function kind, a channel and a reserve.
struct A_Oid_Info {
    uint8_t From;
    uint8_t ManuCode;
    uint8_t ConnectMode;
    int32_t time;
    uint8_t ProductType;
};
struct A_Sid_Info {
    A_Oid_Info Oid;
    char DeviceOid[32];
    uint16_t ModelOfThings;
    uint16_t Channel;
    uint16_t Reserve;
};

constexpr size_t kSidValueMax = 63;  // characters of a look-up value; longer ones are cut

// The value of the first line holding the key (the text between the second and third double quote after the key's
// first character), cut to valueSize - 1 and kSidValueMax characters. 1 found; 0 when the file cannot be opened or
// the quotes are missing; -1 when no line holds the key.
int dbdevice_GetUsedDataByKeychar(const char *key, char *value, size_t valueSize, const char *path);
// Empties the mapping file and writes the mapping lines of every endpoint from ZbDev to the end of its list.
int dbdevice_ZBDeviceListToSidMappingList(const ZigbeeNode &ZbDev);
// Endpoint text of the indexed input (direction 1) or output (direction 0) cluster: 1, or 0 when the index is not
// below the cluster count.
int dbdevice_ZBDeviceInfoToStr(const epInfo_t &ZbDev, char *buf, size_t bufSize, uint8_t direction, size_t index);
// Key of the "OidType" file.
void dbdevice_ZBClusterListToOidType(uint8_t direction, uint16_t clusterId, int32_t zoneType, char *buf,
                                     size_t bufSize);
// The 28-digit sid text, lower case.
void dbdevice_SidInfoToStr(const A_Sid_Info &sid, char *buf, size_t bufSize);
// Appends the text and a line feed: 0, or -1 when the file cannot be opened.
int dbdevice_FileWriteMsg(const char *text, const char *path);
