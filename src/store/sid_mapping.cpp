/*
 * Turns ZigBee endpoints into identifier text by looking up their manufacturer, device id and
 * clusters in small text files of quoted pairs, and writes the result as a mapping file.
 * dbdevice_ZBDeviceListToSidMappingList drives it: it empties the mapping file, copies the
 * endpoint records while the list is held, then lets ExportEndpoint append one line per cluster
 * that has an object type. Each look-up opens and scans its file afresh, so no table stays in
 * memory and an edited file counts from the next look-up.
 */
#include "store/sid_mapping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"

namespace {
constexpr char kLogTag[] = "dbdevice";
constexpr const char *kManucodeFile = "/home/qdu/sid/Manucode";
constexpr const char *kProductTypeFile = "/home/qdu/sid/ProductType";
constexpr const char *kOidTypeFile = "/home/qdu/sid/OidType";
constexpr const char *kMappingFile = "/home/qdu/sid/ZBtoSid";
constexpr int64_t kSidTimeEpoch = 1577808000;
constexpr uint8_t kConnectModeZigbee = 2;

// The look-up value read as a number of any base (0x.., 0.., decimal); 0 when it is none.
long Number(const char *value) { return std::strtol(value, nullptr, 0); }

// Mapping lines of one endpoint: the sid text per cluster that has a thing-model object type.
void ExportEndpoint(const epInfo_t &e) {
    A_Sid_Info sid{};
    sid.Oid.From = 0;
    sid.Oid.ConnectMode = kConnectModeZigbee;
    int64_t sinceEpoch = static_cast<int64_t>(e.JoinTime) - kSidTimeEpoch;
    // Ten times the seconds between join and epoch, plus the last decimal digit of MacAddr[7]. A
    // join 5 seconds after the epoch with MacAddr[7] 0x17 (23) gives 5 * 10 + 3 = 53. Going
    // through uint32_t keeps the low 32 bits of a larger result.
    sid.Oid.time = static_cast<int32_t>(
        static_cast<uint32_t>((sinceEpoch < 0 ? -sinceEpoch : sinceEpoch) * 10 + e.MacAddr[7] % 10));
    sid.Channel = e.endpoint;
    sid.Reserve = 0;

    char value[kSidValueMax + 1];
    // A result other than 1 leaves value unwritten, so the endpoint gets no mapping lines at all;
    // the product type below is handled alike.
    if (dbdevice_GetUsedDataByKeychar(e.ManufacturerName, value, sizeof value, kManucodeFile) != 1) return;
    sid.Oid.ManuCode = static_cast<uint8_t>(Number(value));
    char key[32];
    // The id is held low byte first: deviceID {0x02, 0x04} makes the key 0402.
    std::snprintf(key, sizeof key, "%02x%02x", e.deviceID[1], e.deviceID[0]);
    if (dbdevice_GetUsedDataByKeychar(key, value, sizeof value, kProductTypeFile) != 1) return;
    sid.Oid.ProductType = static_cast<uint8_t>(Number(value));

    for (uint8_t direction : {1, 0}) {
        const std::vector<uint16_t> &clusters = direction == 1 ? e.InClusterList : e.OutClusterList;
        for (size_t i = 0; i < clusters.size(); ++i) {
            dbdevice_ZBClusterListToOidType(direction, clusters[i], e.DeviceType, key, sizeof key);
            // A cluster without an object type is skipped alone; the endpoint's other clusters can
            // still get their lines.
            if (dbdevice_GetUsedDataByKeychar(key, value, sizeof value, kOidTypeFile) != 1) continue;
            sid.ModelOfThings = static_cast<uint16_t>(Number(value));
            char endpointText[64];
            char sidText[32];
            dbdevice_ZBDeviceInfoToStr(e, endpointText, sizeof endpointText, direction, i);
            dbdevice_SidInfoToStr(sid, sidText, sizeof sidText);
            std::string line = std::string(" \"") + endpointText + "\" \"" + sidText + "\"";
            dbdevice_FileWriteMsg(line.c_str(), kMappingFile);
        }
    }
}
}  // namespace

int dbdevice_GetUsedDataByKeychar(const char *key, char *value, size_t valueSize, const char *path) {
    if (value == nullptr || valueSize == 0 || path == nullptr) return 0;
    std::ifstream file(platform_Path(path));
    if (!file) {
        MYPRINTF("Cannot open the file\n");
        return 0;
    }
    // An empty key would match the first line of any file.
    if (key == nullptr || *key == '\0') return -1;
    std::string line;
    while (std::getline(file, line)) {
        // A plain substring search over the whole line, so the key also matches inside a longer
        // word or a value; the first such line decides.
        size_t at = line.find(key);
        if (at == std::string::npos) continue;
        // With key 0402 and the line "0402" "12" the key is at 1, the quotes at 5, 7 and 10, and
        // 10 - 7 - 1 = 2 characters are copied.
        size_t q1 = line.find('"', at + 1);
        if (q1 == std::string::npos) {
            MYPRINTF("Cannot find the 1 0x22\n");
            return 0;
        }
        size_t q2 = line.find('"', q1 + 1);
        if (q2 == std::string::npos) {
            MYPRINTF("Cannot find the 2 0x22\n");
            return 0;
        }
        size_t q3 = line.find('"', q2 + 1);
        if (q3 == std::string::npos) {
            MYPRINTF("Cannot find the 3 0x22\n");
            return 0;
        }
        size_t n = std::min({q3 - q2 - 1, kSidValueMax, valueSize - 1});
        std::memcpy(value, line.data() + q2 + 1, n);
        value[n] = '\0';
        return 1;
    }
    return -1;
}

int dbdevice_ZBDeviceListToSidMappingList(const ZigbeeNode &ZbDev) {
    if (FILE *f = std::fopen(platform_Path(kMappingFile).c_str(), "w")) std::fclose(f);
    // Copied under the walk hold: the look-ups read files and must not hold up changes of the list.
    std::vector<epInfo_t> records;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = ZbDev; n; n = n->next)
            if (n->ZigbeeDev) records.push_back(*n->ZigbeeDev);
    }
    for (const epInfo_t &e : records) ExportEndpoint(e);
    return 0;
}

int dbdevice_ZBDeviceInfoToStr(const epInfo_t &ZbDev, char *buf, size_t bufSize, uint8_t direction, size_t index) {
    if (direction > 1) return 0;
    const std::vector<uint16_t> &clusters = direction == 1 ? ZbDev.InClusterList : ZbDev.OutClusterList;
    if (index >= clusters.size()) return 0;
    char mac[17];
    devList_MacText(ZbDev.MacAddr, mac);
    std::snprintf(buf, bufSize, "%s %02x %02x %04x %08x", mac, ZbDev.endpoint, direction, clusters[index],
                  static_cast<unsigned>(ZbDev.DeviceType));
    return 1;
}

void dbdevice_ZBClusterListToOidType(uint8_t direction, uint16_t clusterId, int32_t zoneType, char *buf,
                                     size_t bufSize) {
    std::snprintf(buf, bufSize, "%02x %04x %08x", direction, clusterId, static_cast<unsigned>(zoneType));
}

void dbdevice_SidInfoToStr(const A_Sid_Info &sid, char *buf, size_t bufSize) {
    // Written by hand: a mapping rebuild forms this text for every endpoint, and printf's cost showed.
    if (buf == nullptr || bufSize == 0) return;
    // The digits add up to 2+2+2+8+2+4+4+4 = 28, and no terminator is stored here; a field added
    // below must keep the total within 31.
    char text[31];
    char *at = text;
    // Puts the lowest hex digits of v, as many as asked for, highest first: 0x1a with 4 digits
    // becomes 001a.
    auto put = [&at](uint32_t v, int digits) {
        for (int d = digits - 1; d >= 0; --d) *at++ = "0123456789abcdef"[(v >> (4 * d)) & 0xF];
    };
    put(sid.Oid.From, 2);
    put(sid.Oid.ManuCode, 2);
    put(sid.Oid.ConnectMode, 2);
    put(static_cast<uint32_t>(sid.Oid.time), 8);
    put(sid.Oid.ProductType, 2);
    put(sid.ModelOfThings, 4);
    put(sid.Channel, 4);
    put(sid.Reserve, 4);
    const size_t n = std::min(static_cast<size_t>(at - text), bufSize - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

int dbdevice_FileWriteMsg(const char *text, const char *path) {
    if (text == nullptr || path == nullptr) return -1;
    FILE *f = std::fopen(platform_Path(path).c_str(), "a");
    if (f == nullptr) {
        MYPRINTF("Cannot open the dev file\n");
        return -1;
    }
    bool written = std::fputs(text, f) >= 0 && std::fputc('\n', f) != EOF;
    // The close stands first in the expression so that the file is closed even after a failed
    // write; it also flushes, so a full disk may show only here.
    written = std::fclose(f) == 0 && written;
    if (!written) return -1;
    MYPRINTF("insert ok\n");
    return 0;
}
