/*
 * Turns one endpoint record into a text line and back, and uses those lines to store, replace,
 * delete and reload endpoints. devListComposeRecord and devList_ParseLine follow the same field
 * order, and DeviceKey repeats its first nine fields, so a change of layout has to reach all
 * three. Writers compose the line before taking the engine lock. Loading reads every line under
 * that lock and links the nodes once it is free.
 */
#include "store/device_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_engine.h"

namespace {
constexpr char kLogTag[] = "dbdevice";
DbHandle sDb;        // guarded by the engine lock
epInfo_t sParsed;    // devListParseRecord's record, guarded by the engine lock

// The list gets its full size before reading, so it has as many entries as the line declared even
// when the line ends early: a count of 3 with one value present gives that value and two zeros.
void readClusters(const char **p, std::vector<uint16_t> *list, uint8_t count, parsingResult_t *r) {
    list->assign(count, 0);
    for (uint8_t i = 0; i < count; ++i) sdb_txt_parser_get_numeric_field(p, &(*list)[i], 2, false, r);
}

// MAC and endpoint from the line's head; lines always read, so a key needs those fields read whole.
std::string DeviceKey(const char *line) {
    parsingResult_t r;
    const char *p = line + 1;
    uint32_t skip = 0;
    uint8_t mac[8] = {};
    uint8_t nwk = 0, endpoint = 0;
    // These widths step over version, Crc, JoinTime, DriveCode and ZigbeeType, the five fields
    // ahead of the MAC, and must keep that order.
    for (int width : {1, 2, 4, 4, 1}) sdb_txt_parser_get_numeric_field(&p, &skip, width, false, &r);
    sdb_txt_parser_get_hex_field(&p, mac, 8, &r);
    // Both network address bytes are read and dropped to reach the endpoint; the key leaves them
    // out, so it stays the same when the device gets a new address.
    sdb_txt_parser_get_numeric_field(&p, &nwk, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &nwk, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &endpoint, 1, false, &r);
    // Five numbers, the MAC, two address bytes and the endpoint make nine fields; a line that
    // gives fewer gets an empty key.
    if (r.field < 9) return {};
    char text[17];
    devList_MacText(mac, text);
    return std::string(text) + "/" + std::to_string(endpoint);
}
}  // namespace

void devListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, DeviceKey);
    sdb_consolidate_dbLocked(&sDb);
}

void devList_CloseDatabase() {
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// Builds the line piece by piece and puts it into *buffer. The pointer returned is that string's
// own text, so it holds until the caller changes or destroys the buffer.
const char *devListComposeRecord(const epInfo_t *e, std::string *buffer) {
    if (e == nullptr || buffer == nullptr) return nullptr;
    const uint8_t *m = e->MacAddr;
    SdbLineBuilder b;
    // The leading blanks cover the character the parser skips. The MAC is printed from byte 7 down
    // to byte 0, so bytes 01 02 03 04 05 06 07 08 come out as 08:07:06:05:04:03:02:01.
    b.add("        0x%02X , 0x%04x , 0x%08x , 0x%08x , 0x%02x , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X , "
          "0x%02X , 0x%02X , 0x%02X , 0x%02X , 0x%08X , 0x%02X , 0x%02X , ",
          e->datVersion, e->Crc, static_cast<unsigned>(e->JoinTime), static_cast<unsigned>(e->DriveCode), e->ZigbeeType,
          m[7], m[6], m[5], m[4], m[3], m[2], m[1], m[0], e->nwkAddr[0], e->nwkAddr[1], e->endpoint, e->deviceID[0],
          e->deviceID[1], static_cast<unsigned>(e->DeviceType), e->ProfileId[0], e->ProfileId[1]);
    b.addQuoted("", e->MacName, " , ");
    b.addQuoted("", e->deviceName, "");
    // The cluster counts are taken from the lists themselves, not from NumInCluster and
    // NumOutCluster, so they match the values written below.
    b.add(" , 0x%08x , 0x%04x , 0x%04x , 0x%02X , 0x%02X", static_cast<unsigned>(e->ImgVersion), e->ImgTypeId,
          e->HwVersion, static_cast<unsigned>(e->InClusterList.size()), static_cast<unsigned>(e->OutClusterList.size()));
    // The parser reads each count as one byte, so 255 is the most a line can declare; 256 would
    // need the three digits 0x100.
    if (e->InClusterList.size() > 255 || e->OutClusterList.size() > 255) return nullptr;
    for (uint16_t c : e->InClusterList) b.add(", 0x%04X ", c);
    for (uint16_t c : e->OutClusterList) b.add(", 0x%04X ", c);
    b.add(" , 0x%02x , 0x%02x ", e->InOutClusterIdAutoBindZBCoordFlag, e->IsGetAllDefaultBind);
    // Virtual-driver endpoints take these texts from the gateway's device model, which is empty.
    bool virtualDriver = e->DriveCode >= 1;
    b.addQuoted(" , ", virtualDriver ? "" : e->ManufacturerName, " , ");
    b.addQuoted("", virtualDriver ? "" : e->ModelIdentifier, " , ");
    b.addQuoted("", virtualDriver ? "" : e->ProductCode, " ");
    b.add(", 0x%04X ", e->FunctionType);
    b.add(", 0x%04X ", e->ColorCapabilites);
    // The count written is always the number of group pieces that follow, so a reload reads them all.
    unsigned used = 0;
    for (const GroupInfoSt &g : e->GroupInfo) used += g.GroupId != 0;
    b.add(", 0x%02X ", used);
    for (const GroupInfoSt &g : e->GroupInfo) {
        if (g.GroupId == 0) continue;
        b.add(", 0x%04X , ", g.GroupId);
        b.addQuoted("", g.GroupName, " , ");
        b.addQuoted("", g.LinkGroupSid, " , ");
        b.addQuoted("", g.LinkGroupName, " , ");
        b.addQuoted("", g.LinkSidsSid, " , ");
        b.addQuoted("", g.LinkSidsSidSpk, " , ");
        b.addQuoted("", g.Reserve1, " , ");
        b.addQuoted("", g.Reserve2, " , ");
        b.addQuoted("", g.Reserve3, " ");
    }
    if (!b.finish(buffer)) {
        MYPRINTF("line too long for %02x%02x%02x%02x%02x%02x%02x%02x ep %u\n", m[7], m[6], m[5], m[4], m[3], m[2], m[1],
                 m[0], e->endpoint);
        return nullptr;
    }
    return buffer->c_str();
}

// Reads the fields in the order devListComposeRecord writes them and passes one result through
// every call. The record is cleared first, so fields after a fault are zero or empty and a reused
// record keeps nothing of its last line.
int devList_ParseLine(const char *line, epInfo_t *e) {
    *e = epInfo_t{};
    if (line == nullptr || line[0] == '\0') return SDB_TXT_PARSER_RESULT_FIELD_MISSING;
    parsingResult_t r;
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &e->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->Crc, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->JoinTime, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->DriveCode, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ZigbeeType, 1, false, &r);
    sdb_txt_parser_get_hex_field(&p, e->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->nwkAddr[0], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->nwkAddr[1], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->endpoint, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->deviceID[0], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->deviceID[1], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->DeviceType, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ProfileId[0], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ProfileId[1], 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, e->MacName, 63, &r);
    sdb_txt_parser_get_quoted_string(&p, e->deviceName, 63, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ImgVersion, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ImgTypeId, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->HwVersion, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->NumInCluster, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->NumOutCluster, 1, false, &r);
    readClusters(&p, &e->InClusterList, e->NumInCluster, &r);
    readClusters(&p, &e->OutClusterList, e->NumOutCluster, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->InOutClusterIdAutoBindZBCoordFlag, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->IsGetAllDefaultBind, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, e->ManufacturerName, 63, &r);
    sdb_txt_parser_get_quoted_string(&p, e->ModelIdentifier, 63, &r);
    sdb_txt_parser_get_quoted_string(&p, e->ProductCode, 63, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->FunctionType, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ColorCapabilites, 2, false, &r);
    uint8_t declared = 0;
    sdb_txt_parser_get_numeric_field(&p, &declared, 1, false, &r);
    // A count past the slots is cut to the slots (the line is never rejected).
    int groups = declared > kEpGroupSlots ? kEpGroupSlots : declared;
    // Counts the slots filled, apart from the pieces read, so a piece with id 0 leaves no gap: ids
    // 5, 0, 7 fill slots 0 and 1, and GroupNum becomes 2.
    int filled = 0;
    for (int i = 0; i < groups && sdb_ParseAccepted(r); ++i) {
        // A fresh piece each round, so one cut short has blanks where its texts are missing and
        // not those of the group before.
        GroupInfoSt g;
        sdb_txt_parser_get_numeric_field(&p, &g.GroupId, 2, false, &r);
        sdb_txt_parser_get_quoted_string(&p, g.GroupName, 127, &r);
        sdb_txt_parser_get_quoted_string(&p, g.LinkGroupSid, 63, &r);
        sdb_txt_parser_get_quoted_string(&p, g.LinkGroupName, 127, &r);
        sdb_txt_parser_get_quoted_string(&p, g.LinkSidsSid, 63, &r);
        sdb_txt_parser_get_quoted_string(&p, g.LinkSidsSidSpk, 63, &r);
        sdb_txt_parser_get_quoted_string(&p, g.Reserve1, 63, &r);
        sdb_txt_parser_get_quoted_string(&p, g.Reserve2, 63, &r);
        sdb_txt_parser_get_quoted_string(&p, g.Reserve3, 63, &r);
        // A piece cut short keeps what was read before the fault, as every other field.
        if (g.GroupId != 0) e->GroupInfo.write(filled++) = g;
    }
    e->GroupNum = static_cast<uint8_t>(filled);
    return r.code;
}

epInfo_t *devListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    devList_ParseLine(line, &sParsed);
    return &sParsed;
}

int devListCheckKeyIeee(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const devListKeyIeee *>(key);
    // A local record is used instead of sParsed, so a key search leaves the record from
    // devListParseRecord as it was. The result is 0 for a match, 2 for another endpoint and -1 for
    // a missing argument.
    epInfo_t e;
    devList_ParseLine(line, &e);
    return std::memcmp(e.MacAddr, k->MacAddr, 8) == 0 && e.endpoint == k->endpoint ? 0 : 2;
}

// Adds a line without looking for one of the same endpoint; dbdevice_DBZBDeviceListRewrite is the
// call that replaces.
bool dbdevice_DBZBDeviceListAdd(const epInfo_t *record) {
    std::string line;
    if (devListComposeRecord(record, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line.c_str());
}

bool dbdevice_DBZBDeviceListDeleteByMACEP(const uint8_t mac[8], uint8_t endpoint) {
    // Raises the flag only: the caller may be walking the device list (the rewrite does).
    ListDelFlagRaise raised(devList_Guard());
    devListKeyIeee key{};
    std::memcpy(key.MacAddr, mac, 8);
    key.endpoint = endpoint;
    SdbLock lock(sdb_EngineLock());
    return sdb_delete_recordLocked(sDb.get(), &key, devListCheckKeyIeee) != nullptr;
}

bool dbdevice_DBZBDeviceListRewrite(const epInfo_t *record) {
    if (record == nullptr) return false;
    devListKeyIeee key{};
    std::memcpy(key.MacAddr, record->MacAddr, 8);
    key.endpoint = record->endpoint;
    // Composed and written under one walk hold: no field changes in between, so of two writers the later one
    // writes what both changed, whatever copy each was given.
    ZigbeeListWalk walk;
    // The look-up takes its own shared hold inside the walk above, on the same thread. It goes by
    // key, so the record given may be a copy of the listed one.
    ZigbeeNode node = GetZigbeeDevByMacEpoint(key.MacAddr, key.endpoint);
    const epInfo_t *current = node && node->ZigbeeDev ? node->ZigbeeDev.get() : record;
    std::string line;
    if (devListComposeRecord(current, &line) == nullptr) return false;
    ListDelFlagRaise raised(devList_Guard());
    SdbLock lock(sdb_EngineLock());
    return sdb_ReplaceRecordLocked(sDb.get(), &key, devListCheckKeyIeee, line.c_str());
}

void dbdevice_DBdatUpdateEPDeviceInfoByMAC(const uint8_t mac[8]) {
    ZigbeeListWalk walk;
    // Each matching endpoint is rewritten by itself: a device with endpoints 1 and 2 gets two
    // replacements, and a failed one does not stop the rest.
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (n->ZigbeeDev && std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) == 0)
            dbdevice_DBZBDeviceListRewrite(n->ZigbeeDev.get());
    }
}

int dbdevice_LoadDBToMemDeviceList() {
    devList_ClearJoinList();
    devList_Clear();
    uint8_t hw[6];
    main_GetHwAddr(hw);
    const std::string gwId = g_GWId.get();
    std::vector<std::unique_ptr<epInfo_t>> records;
    {
        SdbLock lock(sdb_EngineLock());
        long context = 0;
        // No key is given, so each call hands out the next line after context. The lock is held
        // over the whole loop, so the file cannot change between two lines.
        while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
            auto e = std::make_unique<epInfo_t>();
            devList_ParseLine(line, e.get());
            records.push_back(std::move(e));
        }
    }
    // Nodes are linked outside the engine lock: list guard first, engine lock second.
    for (auto &e : records) {
        e->deviceName[63] = '\0';
        std::memcpy(e->GwHW, hw, sizeof hw);
        std::memset(e->GwId, 0, sizeof e->GwId);
        // Copies at most one byte less than the field holds; with the zero fill before it, a
        // longer id is cut and still ends in a NUL.
        std::memcpy(e->GwId, gwId.data(), std::min(gwId.size(), sizeof e->GwId - 1));
        e->IsElseGw = 0;
        auto node = std::make_shared<Zigbee_InfoList>();
        node->Time = 0;
        node->OldEq = 1;
        node->Isonline = e->ZigbeeType == 2 ? 1 : 0;
        node->ScenesNum = 0;
        node->LogicActionsNum = 0;
        node->Mark = 255;
        node->ZigbeeDev = std::move(e);
        // Appending keeps the file's order, so a look-up that takes the first match meets the
        // endpoints as they were stored.
        devList_AppendAtTail(std::move(node));
    }
    // The moved-out pointers still count as elements, so this is the number of lines read.
    return static_cast<int>(records.size());
}
