// Devices of the other gateways of the home: "ZbGwElseDevicelistFile.dat" and the other-gateway list.
// The list has a ListGuard of its own, as the device list has: look-ups and walks (ElseDevListWalk) take it
// shared, field changes (ElseDevListEdit) and link changes exclusive; a link change asked for inside this
// thread's own walk runs when the walk ends. An index by address and MAC follows the links under the guard.
// Nodes are shared, so a node handed out stays valid after it was removed.
// Lock order: the device list's guard, then this guard, then the record-engine lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "store/device_index.h"
#include "store/device_types.h"

class ListGuard;

extern std::atomic<int> g_ElseZigbeeNum;

struct ElsedevKeyIeeeChar {
    char MacText[17];
    uint8_t endpoint;
};

ListGuard &ElseDevList_Guard();

// Shared hold of the other-gateway list: walk from head() along next, read node fields.
class ElseDevListWalk {
public:
    ElseDevListWalk();
    ~ElseDevListWalk();
    ElseDevListWalk(const ElseDevListWalk &) = delete;
    ElseDevListWalk &operator=(const ElseDevListWalk &) = delete;
    ZigbeeNode head() const;
};

// Exclusive hold for changing fields of its nodes (Isonline, Mark, back-links, versions ...).
class ElseDevListEdit {
public:
    ElseDevListEdit();
    ~ElseDevListEdit();
    ElseDevListEdit(const ElseDevListEdit &) = delete;
    ElseDevListEdit &operator=(const ElseDevListEdit &) = delete;
    ZigbeeNode head() const;
};

// The list's endpoints of a MAC or an address, in list order; the caller holds a walk or edit hold for as
// long as it uses the bucket.
const DeviceIndex::Bucket *ElseDevList_MacBucket(const uint8_t mac[8]);
const DeviceIndex::Bucket *ElseDevList_NwkBucket(const uint8_t nwk[2]);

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
