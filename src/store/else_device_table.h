// Devices of the other gateways of the home: "ZbGwElseDevicelistFile.dat" and the other-gateway list.
// The list has one lock of its own (recursive); hold ElseDevList_Lock() to read node fields in a walk.
// Nodes are shared, so a node handed out stays valid after it was removed. File operations take the
// record-engine lock after this list's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "store/device_types.h"

extern std::atomic<int> g_ElseZigbeeNum;

struct ElsedevKeyIeeeChar {
    char MacText[17];
    uint8_t endpoint;
};

// Guards this list and its records' fields. Recursive: holders call the list's look-ups and changes (the leave of
// another gateway's device, a record's rewrite), which take it again.
std::recursive_mutex &ElseDevList_Lock();
ZigbeeNode ElseDevList_Head();  // call with ElseDevList_Lock held

void ElsedevListInitDatabase(const char *path);
const char *ElsedevListComposeRecord(const epInfo_t *record, std::string *buffer);
// Parses into *out (all zero first); never rejected. The parse result code.
int Elsedev_ParseLine(const char *line, epInfo_t *out);
epInfo_t *ElsedevListParseRecord(const char *line);
int ElsedevListCheckKeyIeee(const char *line, const void *key);  // key: devListKeyIeee
int ElsedevListCheckKeyIeeeChar(const char *line, const void *key);  // key: ElsedevKeyIeeeChar
bool ElsedevListAddDevice(const epInfo_t *record);
// Stores a changed endpoint in place of its line (the new line before the old one goes); false keeps the old line.
// An endpoint in this list is written from its listed record as it is at the write.
bool ElsedevListRewriteDevice(const epInfo_t *record);
bool ElsedevListRemoveDeviceByIeeeEpoint(const uint8_t mac[8], uint8_t endpoint);
bool ElsedevListRemoveDeviceByIeeeCharEpoint(const char *macText, uint8_t endpoint);
// A line from the master: appended only as one whole line within the engine's limit.
bool Elsedevice_AddRecordOfDat(const char *line);
int ElseDevDatabaseToDevList();

ZigbeeNode ElseGetZigbeeDevByMac(const uint8_t mac[8]);
ZigbeeNode ElseGetZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint);
ZigbeeNode ElseGetZigbeeDevByMacCharEpoint(const char *macText, uint8_t endpoint);
ZigbeeNode ElseGetZigbeeDevByMacChar2(const ZigbeeNode &start, const char *macText);
ZigbeeNode ElseGetZigbeeDevByNwkaddr(const uint8_t nwk[2]);
ZigbeeNode ElseGetZigbeeDevByNwkaddrEpoint(const uint8_t nwk[2], uint8_t endpoint);
void ElseAddZigbeeDevAtHead(ZigbeeNode node);
int ElseRemoveZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint);
void ElseDeviceListRemvoeAllDevice();
// Tests: empties the list without touching the file and closes the table.
void ElseDevList_CloseDatabase();
