/*
 * Keeps the endpoints that belong to other gateways, both as text lines in a file and as a linked
 * list with an index. Loading parses each line into a fresh record and chains it, leaving out this
 * gateway's own endpoints; look-ups then go through the index under a shared hold. The list is
 * protected by sGuard, the file handle and the shared parse record by the engine lock, and where
 * both are needed the guard is taken first. Add and remove functions act on either the list or the
 * file, so callers pair them; only the removal of all devices does both.
 */
#include "store/else_device_table.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_engine.h"

// The count is atomic, so it can be read without the guard that the two node pointers need.
std::atomic<int> g_ElseZigbeeNum{0};
ZigbeeNode g_p_ElseZigbeeListHead;  // guarded by sGuard
ZigbeeNode g_p_ElseZigbeeListLast;  // guarded by sGuard

namespace {
// The list has no walk and delete flags of its own: these only mirror its guard.
std::atomic<uint8_t> sWalkFlag{0};
std::atomic<uint8_t> sDelFlag{0};
ListGuard sGuard(sWalkFlag, sDelFlag);
// The links with their index by address and MAC; changed only under sGuard's exclusive hold.
DeviceChain sChain(g_p_ElseZigbeeListHead, g_p_ElseZigbeeListLast, g_ElseZigbeeNum);
// A read-only view of the chain's own index, so look-ups here cannot change it; changes go through
// sChain, which keeps links and index together.
const DeviceIndex &sIndex = sChain.index();
DbHandle sDb;       // guarded by the engine lock
epInfo_t sParsed;   // guarded by the engine lock

// Exclusive hold required.
bool unlinkFirst(const uint8_t mac[8], uint8_t endpoint) {
    return sChain.unlinkFirst([mac, endpoint](const Zigbee_InfoList &n) {
        return n.ZigbeeDev && std::memcmp(n.ZigbeeDev->MacAddr, mac, 8) == 0 && n.ZigbeeDev->endpoint == endpoint;
    });
}

// The member pointer picks the index, by MAC or by network address. The hold is taken before the
// bucket is fetched, because a link change could alter the bucket during the search. The result is
// a shared node, so it outlives the hold. The default from is the lowest possible place, which
// means the whole bucket.
template <typename Pred>
ZigbeeNode findIndexed(const DeviceIndex::Bucket *(DeviceIndex::*bucket)(const uint8_t *) const, const uint8_t *key,
                       Pred pred, int64_t from = INT64_MIN) {
    ListWalkHold hold(sGuard);
    return devIndex_First((sIndex.*bucket)(key), pred, from);
}

bool MacIs(const epInfo_t &r, const uint8_t mac[8]) { return std::memcmp(r.MacAddr, mac, 8) == 0; }
bool NwkIs(const epInfo_t &r, const uint8_t nwk[2]) { return std::memcmp(r.nwkAddr, nwk, 2) == 0; }

// MAC and endpoint from the line's head; lines always read, so a key needs those fields read whole.
std::string ElseDeviceKey(const char *line) {
    parsingResult_t r;
    // The first character is the line's state mark, not part of a field.
    const char *p = line + 1;
    uint32_t skip = 0;
    uint8_t mac[8] = {};
    uint8_t nwk = 0, endpoint = 0;
    sdb_txt_parser_get_numeric_field(&p, &skip, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &skip, 4, false, &r);
    sdb_txt_parser_get_hex_field(&p, mac, 8, &r);
    // Both address bytes go into the same variable, since they are read only to reach the
    // endpoint, the sixth field.
    sdb_txt_parser_get_numeric_field(&p, &nwk, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &nwk, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &endpoint, 1, false, &r);
    if (r.field < 6) return {};
    char text[17];
    devList_MacText(mac, text);
    // The endpoint is appended in decimal, so endpoint 0x0B ends the key with "/11". Two endpoints
    // of one device thus get different keys.
    return std::string(text) + "/" + std::to_string(endpoint);
}
}  // namespace

ListGuard &ElseDevList_Guard() { return sGuard; }

ElseDevListWalk::ElseDevListWalk() { sGuard.lockShared(); }
ElseDevListWalk::~ElseDevListWalk() { sGuard.unlockShared(); }
// Takes no hold itself: it relies on the one this object has had since its construction, so the
// chain may be followed only while the object lives.
ZigbeeNode ElseDevListWalk::head() const { return g_p_ElseZigbeeListHead; }

ElseDevListEdit::ElseDevListEdit() { sGuard.lockExclusive(); }
ElseDevListEdit::~ElseDevListEdit() { sGuard.unlockExclusive(); }
ZigbeeNode ElseDevListEdit::head() const { return g_p_ElseZigbeeListHead; }

const DeviceIndex::Bucket *ElseDevList_MacBucket(const uint8_t mac[8]) { return sIndex.ofMac(mac); }
const DeviceIndex::Bucket *ElseDevList_NwkBucket(const uint8_t nwk[2]) { return sIndex.ofNwk(nwk); }

void ElsedevListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    // Opening and consolidating share one hold of the engine lock, so no other user of the lock
    // gets at the table in between.
    sDb = sdb_init_dbLocked(path, ElseDeviceKey);
    sdb_consolidate_dbLocked(&sDb);
}

void ElseDevList_CloseDatabase() {
    {
        // The inner block ends the guard's hold before the engine lock is taken.
        ListEditHold hold(sGuard);
        sChain.clear();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

const char *ElsedevListComposeRecord(const epInfo_t *e, std::string *buffer) {
    if (e == nullptr || buffer == nullptr) return nullptr;
    // The counts are written as two hex digits and read back as one byte, so 255 clusters is the
    // most a line can carry in either direction. A list of 256 would give 0x100, so the record is
    // refused instead.
    if (e->InClusterList.size() > 255 || e->OutClusterList.size() > 255) return nullptr;
    const uint8_t *m = e->MacAddr;
    const uint8_t *h = e->GwHW;
    SdbLineBuilder b;
    // The leading blank marks a live line and is the character the parser skips. MAC bytes are
    // printed from index 7 down to 0, so a MacAddr of 04 03 02 01 00 8D 15 00 is written as
    // 00:15:8D:00:01:02:03:04.
    b.add("       0x%02X , 0x%08x , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X , 0x%02X , 0x%02X , ", e->datVersion,
          static_cast<unsigned>(e->JoinTime), m[7], m[6], m[5], m[4], m[3], m[2], m[1], m[0], e->nwkAddr[0],
          e->nwkAddr[1], e->endpoint);
    b.addQuoted("", e->MacName, " , ");
    b.addQuoted("", e->deviceName, " , ");
    b.add("0x%02X , 0x%02X , 0x%02X , 0x%08X , %02X:%02X:%02X:%02X:%02X:%02X , ", e->deviceID[0], e->deviceID[1],
          e->ZigbeeType, static_cast<unsigned>(e->DeviceType), h[5], h[4], h[3], h[2], h[1], h[0]);
    // GwId may fill all 16 characters without a terminator, so its length is bounded here rather
    // than found by a plain string read.
    b.addQuoted("", std::string_view(e->GwId, strnlen(e->GwId, 16)), " , ");
    // The counts come from the lists themselves, not from NumInCluster and NumOutCluster, so a
    // caller that changed a list need not update those for the line to be right.
    b.add("0x%08x , 0x%08x , 0x%04x , 0x%04x , 0x%02x , 0x%02x ", static_cast<unsigned>(e->DriveCode),
          static_cast<unsigned>(e->ImgVersion), e->ImgTypeId, e->HwVersion,
          static_cast<unsigned>(e->InClusterList.size()), static_cast<unsigned>(e->OutClusterList.size()));
    for (uint16_t c : e->InClusterList) b.add(", 0x%04X ", c);
    for (uint16_t c : e->OutClusterList) b.add(", 0x%04X ", c);
    b.add(", 0x%08x , 0x%04x ", static_cast<unsigned>(e->ImgVersion), e->ImgTypeId);
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

int Elsedev_ParseLine(const char *line, epInfo_t *e) {
    *e = epInfo_t{};
    // An empty line must be turned away here, because skipping its first character would step past
    // the terminator.
    if (line == nullptr || line[0] == '\0') return SDB_TXT_PARSER_RESULT_FIELD_MISSING;
    parsingResult_t r;
    const char *p = line + 1;
    // Fields are known by position alone, so these calls must follow the order and widths of
    // ElsedevListComposeRecord. There is no early return on a bad field: the calls go on, and r
    // carries the outcome to the end.
    sdb_txt_parser_get_numeric_field(&p, &e->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->JoinTime, 4, false, &r);
    sdb_txt_parser_get_hex_field(&p, e->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->nwkAddr[0], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->nwkAddr[1], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->endpoint, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, e->MacName, 63, &r);
    sdb_txt_parser_get_quoted_string(&p, e->deviceName, 63, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->deviceID[0], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->deviceID[1], 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ZigbeeType, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->DeviceType, 4, false, &r);
    sdb_txt_parser_get_hex_field(&p, e->GwHW, 6, &r);
    sdb_txt_parser_get_quoted_string(&p, e->GwId, 16, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->DriveCode, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ImgVersion, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ImgTypeId, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->HwVersion, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->NumInCluster, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->NumOutCluster, 1, false, &r);
    // The lists get their size from the counts just read, then each entry is filled in place. With
    // counts 2 and 1, the next three values are two input clusters and one output cluster; a count
    // of 0 reads nothing.
    e->InClusterList.assign(e->NumInCluster, 0);
    e->OutClusterList.assign(e->NumOutCluster, 0);
    for (uint16_t &c : e->InClusterList) sdb_txt_parser_get_numeric_field(&p, &c, 2, false, &r);
    for (uint16_t &c : e->OutClusterList) sdb_txt_parser_get_numeric_field(&p, &c, 2, false, &r);
    // The trailing copies of the image version and type replace the values read before.
    sdb_txt_parser_get_numeric_field(&p, &e->ImgVersion, 4, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &e->ImgTypeId, 2, false, &r);
    // Set whatever the parse result was, so a record from this parser is marked as another
    // gateway's even if its line was damaged.
    e->IsElseGw = 1;
    return r.code;
}

epInfo_t *ElsedevListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    // Each call overwrites the same static record, so take what is needed before the next one. The
    // parse result is dropped: a damaged line still returns a record, and only a null line gives
    // null.
    Elsedev_ParseLine(line, &sParsed);
    return &sParsed;
}

int ElsedevListCheckKeyIeee(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const devListKeyIeee *>(key);
    // Parsed into a local record, not sParsed, so a search through the file leaves a record handed
    // out earlier unchanged. The answer is 0 for a match, 2 for another endpoint and -1 for a
    // missing argument.
    epInfo_t e;
    Elsedev_ParseLine(line, &e);
    return std::memcmp(e.MacAddr, k->MacAddr, 8) == 0 && e.endpoint == k->endpoint ? 0 : 2;
}

int ElsedevListCheckKeyIeeeChar(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const ElsedevKeyIeeeChar *>(key);
    epInfo_t e;
    Elsedev_ParseLine(line, &e);
    return e.endpoint == k->endpoint && devList_MacTextEquals(e.MacAddr, k->MacText) ? 0 : 2;
}

bool ElsedevListAddDevice(const epInfo_t *record) {
    std::string line;
    // The line is built before the engine lock is taken, which keeps the hold short; a null record
    // or too many clusters ends here with the file unchanged.
    if (ElsedevListComposeRecord(record, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line.c_str());
}

bool ElsedevListRewriteDevice(const epInfo_t *record) {
    if (record == nullptr) return false;
    // A listed endpoint is written as it is now, under the list's walk hold, not from a copy a later change overtook.
    ElseDevListWalk walk;
    ZigbeeNode node = ElseGetZigbeeDevByMacEpoint(record->MacAddr, record->endpoint);
    std::string line;
    // An endpoint that is not in the list has no newer state to prefer, so the caller's record is
    // written as given.
    if (ElsedevListComposeRecord(node && node->ZigbeeDev ? node->ZigbeeDev.get() : record, &line) == nullptr)
        return false;
    devListKeyIeee key{};
    std::memcpy(key.MacAddr, record->MacAddr, 8);
    key.endpoint = record->endpoint;
    // The walk hold is still in place here and ends after this lock, so the listed record cannot
    // be edited between composing its line and storing it.
    SdbLock lock(sdb_EngineLock());
    return sdb_ReplaceRecordLocked(sDb.get(), &key, ElsedevListCheckKeyIeee, line.c_str());
}

bool ElsedevListRemoveDeviceByIeeeEpoint(const uint8_t mac[8], uint8_t endpoint) {
    devListKeyIeee key{};
    std::memcpy(key.MacAddr, mac, 8);
    key.endpoint = endpoint;
    SdbLock lock(sdb_EngineLock());
    // Deletes the stored line only; the node in the list is removed by
    // ElseRemoveZigbeeDevByMacEpoint.
    return sdb_delete_recordLocked(sDb.get(), &key, ElsedevListCheckKeyIeee) != nullptr;
}

bool ElsedevListRemoveDeviceByIeeeCharEpoint(const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return false;
    ElsedevKeyIeeeChar key{};
    // At most 16 characters are copied into a zeroed 17-byte field, so the terminator is there
    // even when the text fills it.
    std::strncpy(key.MacText, macText, 16);
    key.endpoint = endpoint;
    SdbLock lock(sdb_EngineLock());
    return sdb_delete_recordLocked(sDb.get(), &key, ElsedevListCheckKeyIeeeChar) != nullptr;
}

bool Elsedevice_AddRecordOfDat(const char *line) {
    // The engine refuses anything but one whole line within its limit; a raw line must also be a live record.
    if (line == nullptr || line[0] != ' ') return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line);
}

int ElseDevDatabaseToDevList() {
    // Fetched before the guard is taken, so reading the id does not happen inside the list's
    // exclusive hold.
    const std::string ownId = g_GWId.get();
    ListEditHold guard(sGuard);
    sChain.clear();
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    // No key is given, so each call returns the next record, with context keeping the position
    // between calls. The engine lock is held throughout, so the file cannot change under that
    // position.
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        // Each node needs a record of its own, because ownership moves into the node below.
        auto e = std::make_unique<epInfo_t>();
        Elsedev_ParseLine(line, e.get());
        if (std::strncmp(e->GwId, ownId.c_str(), 16) == 0) continue;  // this gateway's own endpoint
        auto node = std::make_shared<Zigbee_InfoList>();
        node->OldEq = 1;
        node->Isonline = 0;
        node->IsRefresh = 0;
        node->ScenesNum = 0;
        node->Mark = 255;
        node->ZigbeeDev = std::move(e);
        // Appending at the tail gives the list the order of the file.
        sChain.pushTail(node);
    }
    return g_ElseZigbeeNum.load();
}

ZigbeeNode ElseGetZigbeeDevByMac(const uint8_t mac[8]) {
    // A device with several endpoints has several nodes; this returns the first in list order.
    return findIndexed(&DeviceIndex::ofMac, mac, [mac](const epInfo_t &r) { return MacIs(r, mac); });
}

ZigbeeNode ElseGetZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint) {
    return findIndexed(&DeviceIndex::ofMac, mac,
                       [mac, endpoint](const epInfo_t &r) { return MacIs(r, mac) && r.endpoint == endpoint; });
}

ZigbeeNode ElseGetZigbeeDevByMacCharEpoint(const char *macText, uint8_t endpoint) {
    uint8_t mac[8];
    if (!devList_ParseMacText(macText, mac)) return nullptr;
    return ElseGetZigbeeDevByMacEpoint(mac, endpoint);
}

ZigbeeNode ElseGetZigbeeDevByMacChar2(const ZigbeeNode &start, const char *macText) {
    uint8_t mac[8];
    if (!start || !devList_ParseMacText(macText, mac)) return nullptr;
    ListWalkHold hold(sGuard);
    // From the start's place while it is still linked, else from the head.
    const int64_t from = sIndex.placeOf(start.get()).value_or(INT64_MIN);
    return devIndex_First(sIndex.ofMac(mac), [&mac](const epInfo_t &r) { return MacIs(r, mac); }, from);
}

ZigbeeNode ElseGetZigbeeDevByNwkaddr(const uint8_t nwk[2]) {
    return findIndexed(&DeviceIndex::ofNwk, nwk, [nwk](const epInfo_t &r) { return NwkIs(r, nwk); });
}

ZigbeeNode ElseGetZigbeeDevByNwkaddrEpoint(const uint8_t nwk[2], uint8_t endpoint) {
    return findIndexed(&DeviceIndex::ofNwk, nwk,
                       [nwk, endpoint](const epInfo_t &r) { return NwkIs(r, nwk) && r.endpoint == endpoint; });
}

void ElseAddZigbeeDevAtHead(ZigbeeNode node) {
    if (!node) return;
    // The node is captured by value because the change may run only after this function has
    // returned; the copy keeps it alive until then.
    sGuard.changeLinks([node] { sChain.pushHead(node); });
}

int ElseRemoveZigbeeDevByMacEpoint(const uint8_t mac[8], uint8_t endpoint) {
    ListDelFlagRaise raised(sGuard);
    if (sGuard.walkingOnThisThread()) {
        // Inside this thread's own walk: the unlink runs when the walk ends.
        if (!ElseGetZigbeeDevByMacEpoint(mac, endpoint)) return -1;
        // The delayed change may outlive the caller's buffer, so the eight bytes are copied;
        // capturing mac would keep only its pointer.
        std::array<uint8_t, 8> key{};
        std::memcpy(key.data(), mac, 8);
        sGuard.changeLinks([key, endpoint] { unlinkFirst(key.data(), endpoint); });
        return 0;
    }
    // Outside a walk the unlink is done at once under an exclusive hold, so the return value tells
    // what really happened.
    ListEditHold hold(sGuard);
    return unlinkFirst(mac, endpoint) ? 0 : -1;
}

void ElseDeviceListRemvoeAllDevice() {
    {
        ListDelFlagRaise raised(sGuard);
        // Called inside this thread's own walk, the clearing waits for the walk to end, while the
        // file below is emptied at once. The walk can therefore still meet nodes whose lines are
        // gone.
        sGuard.changeLinks([] { sChain.clear(); });
    }
    // Emptied through the engine's own handle, so its positions stay right for later appends.
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}
