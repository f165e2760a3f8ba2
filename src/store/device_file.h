// The device file "ZbGwDevicelistFile.dat": one line per endpoint of this gateway, keyed by MAC and endpoint.
// A device line is never rejected: a missing or faulty field and every later one read as zero or empty.
// File operations take the record-engine lock; the rewrite walks the device list under its guard first.
#pragma once
#include <cstdint>
#include <string>

#include "store/device_types.h"

struct devListKeyIeee {
    uint8_t MacAddr[8];
    uint8_t endpoint;
};

void devListInitDatabase(const char *path);
// The line (with its line feed) in *buffer; none for no record or a line past the engine's limit.
const char *devListComposeRecord(const epInfo_t *record, std::string *buffer);
// Parses into *out (all zero first). Returns the parse result code (0 or 1: every field read).
int devList_ParseLine(const char *line, epInfo_t *out);
// The module's parsed record, valid until the next parse; hold the engine lock while using it.
epInfo_t *devListParseRecord(const char *line);
// Key test on a devListKeyIeee.
int devListCheckKeyIeee(const char *line, const void *key);
bool dbdevice_DBZBDeviceListAdd(const epInfo_t *record);
// Deletes the first line of that MAC and endpoint; true when one was deleted.
bool dbdevice_DBZBDeviceListDeleteByMACEP(const uint8_t mac[8], uint8_t endpoint);
// Replaces the endpoint's stored line: the new line goes in before the old one is deleted, so a line that cannot be
// composed or written leaves the old one, never none. False when the old line was kept. An endpoint in the device
// list is written as its listed record is at the write (composed and written under the list's walk hold), never
// from the copy given, which another change may have overtaken; any other record is written as given.
bool dbdevice_DBZBDeviceListRewrite(const epInfo_t *record);
// Rewrites every endpoint of the device from its device-list node.
void dbdevice_DBdatUpdateEPDeviceInfoByMAC(const uint8_t mac[8]);
// Builds the device list from the file; the number of endpoints loaded.
int dbdevice_LoadDBToMemDeviceList();
// Tests: closes the table.
void devList_CloseDatabase();
