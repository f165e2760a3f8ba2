/*
 * Builds and takes apart the identifiers of thing-model functions and supplies the small
 * conversions around them: hex, decimal, version and time texts, message envelopes and readers of
 * cached attribute values. A sid is 28 hex digits, whose first 16 are the object id; it is decoded
 * here into two different structures and written back as upper-case text. Forming an object id for
 * a device consults the legacy list, so that list has to be loaded first, or the device gets the
 * MAC-based form. The shared state is that list, the atomic message counter and the l_xelb table;
 * of these only the counter is synchronised here.
 */
#include "thing/model/thing_ids.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "zcl/attr_cache.h"

// Null until a read succeeds. This file owns the tree and replaces it on a re-read, so pointers
// into it do not outlive the next read.
cJSON *g_VEZADIDOidListJson = nullptr;
l_xelb_t l_xelb[kXelbRecords] = {};

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr const char *kManucodeFile = "/home/qdu/sid/Manucode";
constexpr const char *kProductTypeFile = "/home/qdu/sid/ProductType";
constexpr const char *kLegacyOidFile = "/home/qdu/NOXGW/config/device/device_oid.json";
constexpr int64_t kLegacyEpoch = 1577808000;  // 2019-12-31 16:00:00 UTC
constexpr uint8_t kConnectModeZigbee = 2;
// From this value on the counter is reseeded instead of incremented, which keeps it from wrapping
// through 0, the mark for not yet seeded.
constexpr uint32_t kMsgIdReseedAt = 0xFFFFFFF1u;

std::atomic<uint32_t> sLinkMsgIdNum{0};  // LinkMsgIdNum

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the pair at digit offset i; pairs past the end of a short text read as 0.
unsigned PairAt(const char *text, size_t len, size_t i) {
    // A half pair at the end counts as past the end: with len 27, offset 26 gives 0 although one
    // digit is there.
    if (i + 2 > len) return 0;
    unsigned v = 0;
    for (size_t k = i; k < i + 2; ++k) {
        int d = HexDigit(text[k]);
        // The digits before it keep their plain value: "4x" reads as 4, not 0x40.
        // QuvixDevice_StrToHex treats the same text differently and gives 0x40.
        if (d < 0) break;  // a pair stops at its first non-digit
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Legacy product types by device id, first match wins.
uint8_t LegacyProductType(uint16_t deviceId) {
    // Reached only when the product type file has no row for the device id. Device id bytes 02 03
    // arrive as 0x0302 and give 0x04.
    switch (deviceId) {
    case 0x0210: return 0xE0;
    case 0xD001: return 0xE1;
    case 0xD004: return 0x11;
    case 0x0100: case 0x0101: return 0x01;
    case 0x0002: case 0xC001: return 0x02;
    case 0x0302: case 0x0402: case 0x0500: case 0x0309: return 0x04;
    case 0x0202: return 0x0E;
    case 0x0301: case 0xD100: return 0x0F;
    default: return 0x00;
    }
}

std::string Lower(std::string s) {
    // The cast to unsigned char is required, since tolower is undefined for negative values and
    // char may be signed.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

A_Sid_Info MqttServer_SidStrToSidInfo(const char *sid) {
    A_Sid_Info info{};
    if (sid == nullptr) return info;
    // Reads at most 28 characters, so a longer text is cut and a shorter one leaves its missing
    // fields 0. A null sid gives an all-zero result.
    const size_t len = strnlen(sid, 28);
    info.Oid.From = static_cast<uint8_t>(PairAt(sid, len, 0));
    info.Oid.ManuCode = static_cast<uint8_t>(PairAt(sid, len, 2));
    info.Oid.ConnectMode = static_cast<uint8_t>(PairAt(sid, len, 4));
    uint32_t t = 0;
    // Multi-digit fields have their most significant pair first: "12345678" at digits 6 to 13
    // gives 0x12345678. The sum is built unsigned and converted at the end, because shifting into
    // the sign bit of a signed value is to be avoided.
    for (size_t i = 6; i < 14; i += 2) t = (t << 8) | PairAt(sid, len, i);
    info.Oid.time = static_cast<int32_t>(t);
    info.Oid.ProductType = static_cast<uint8_t>(PairAt(sid, len, 14));
    info.ModelOfThings = static_cast<uint16_t>(PairAt(sid, len, 16) << 8 | PairAt(sid, len, 18));
    info.Channel = static_cast<uint16_t>(PairAt(sid, len, 20) << 8 | PairAt(sid, len, 22));
    info.Reserve = static_cast<uint16_t>(PairAt(sid, len, 24) << 8 | PairAt(sid, len, 26));
    return info;
}

sid_t QuvixDevice_SidStrToSidSt(const char *sidStr) {
    sid_t st{};
    if (sidStr == nullptr) return st;
    unsigned char bytes[14] = {};
    // Rounded down to an even length so that a trailing half pair leaves its byte 0 instead of
    // setting just the high four bits.
    const size_t len = strnlen(sidStr, 28) & ~size_t{1};
    // The case of the text is kept in caps, 1 for lower and 0 for upper, in the sense
    // QuvixDevice_HexToStr takes for its own caps argument.
    st.oid.caps = static_cast<uint8_t>(QuvixDevice_StrToHex(sidStr, bytes, static_cast<unsigned>(len)));
    // Copies the 14 decoded bytes right behind the first byte. This depends on caps being the
    // first byte of sid_t and on the rest following without padding, so a change to that layout
    // breaks the decoding.
    std::memcpy(reinterpret_cast<unsigned char *>(&st) + 1, bytes, sizeof bytes);
    uint16_t model, channel;  // as a little-endian reader sees the two fields
    // Copied out rather than read through a cast pointer, which could be misaligned. The two
    // numbers serve the log line alone: model digits "0301" show as 0x0103 on a little-endian
    // host.
    std::memcpy(&model, st.dev_model, 2);
    std::memcpy(&channel, st.channel, 2);
    char line[160];
    std::snprintf(line, sizeof line,
                  "[QuvixDevice_SidStrToSidSt]:sidSt.oid.class=0x%02x\xEF\xBC\x8CsidSt.dev_model=0x%04x,sidSt.channel=%04x",
                  st.oid.class_, model, channel);
    bus_Debug(line, DebugGate::Always, 0);
    return st;
}

// Returns constant text that must not be freed. A kind outside the table gives the text "NULL",
// not a null pointer, so callers have to compare the text.
const char *thing_SpkOfKind(uint16_t modelOfThings) {
    switch (modelOfThings) {
    case 0x0101: return "electrical.socket";
    case 0x0102: return "panel.socket";
    case 0x01E0: return "electrical.breaker";
    case 0x0201: return "light.switch";
    case 0x0202: return "light.dimming";
    case 0x0203: return "light.cct";
    case 0x0204: return "light.rgb";
    case 0x0301: return "curtain.switch";
    case 0x0303: return "curtain.trietex";
    case 0x0304: return "curtain.roller";
    case 0x0402: return "screen.panel";
    case 0x0502: return "sensor.help";
    case 0x0503: return "sensor.pir";
    case 0x0504: return "sensor.gas";
    case 0x0505: return "sensor.smoke";
    case 0x0506: return "sensor.water";
    case 0x0507: return "sensor.doorwindow";
    case 0x0508: return "sensor.temperature";
    case 0x0509: return "sensor.humidity";
    case 0x0510: return "sensor.light";
    case 0x0511: return "sensor.pm25";
    case 0x0512: return "sensor.tvoc";
    case 0x0513: return "sensor.hcho";
    case 0x0514: return "sensor.co2";
    case 0x0701: return "hvac.ac";
    case 0x0801: return "hvac.floorHeat";
    case 0x1003: return "electrical.racks";
    case 0x1301: return "hvac.airFresh";
    case 0x1401: return "security.door";
    case 0xF002: return "other.series";
    case 0xFFFF: return kSpkUnknown;
    default: return "NULL";
    }
}

void QuvixDevice_FunctionSidModelOfThingsToSpkStr(char *spk_str, unsigned short modelOfThings) {
    if (spk_str == nullptr) return;
    // The caller's buffer must hold 20 bytes. The longest names spelled out in the table, such as
    // "sensor.temperature", take 18 characters and the terminator.
    std::snprintf(spk_str, 20, "%s", thing_SpkOfKind(modelOfThings));
}

std::string thing_SidText(const A_Sid_Info &sid) {
    char text[32];
    dbdevice_SidInfoToStr(sid, text, sizeof text);
    return Upper(text);
}

std::string thing_OidText(const A_Sid_Info &sid) {
    // The object id is the sid text's first 16 digits (from, maker, connect mode, time, product type).
    char text[32];
    dbdevice_SidInfoToStr(sid, text, 17);
    return Upper(text);
}

// Fills the Oid part alone; ModelOfThings, Channel and Reserve keep what the caller put there. The
// product type is settled by the first step that applies, each of which returns at once.
void thing_FormOid(const epInfo_t &e, A_Sid_Info *sid) {
    sid->Oid.From = 0;
    char value[kSidValueMax + 1];
    if (dbdevice_GetUsedDataByKeychar(e.ManufacturerName, value, sizeof value, kManucodeFile) == 1) {
        sid->Oid.ManuCode = static_cast<uint8_t>(std::strtoul(value, nullptr, 16));
    } else {
        sid->Oid.ManuCode = std::strcmp(e.ManufacturerName, "QZK") == 0 ? 1 : 0;
        MYPRINTF("%d:dst_sid.Oid.ManuCode = NULL\n", __LINE__);
    }
    sid->Oid.ConnectMode = kConnectModeZigbee;
    // Anything but 1, including a list that was not loaded, selects the current form: the first
    // four MAC bytes as time and 0xFF as product type. MAC bytes 78 56 34 12 give 0x12345678.
    if (QuvixDevice_VEZADIDOidListJsonZigbeeMacIfOldOidExist(e.MacAddr) != 1) {
        uint32_t low = static_cast<uint32_t>(e.MacAddr[0]) | static_cast<uint32_t>(e.MacAddr[1]) << 8 |
                       static_cast<uint32_t>(e.MacAddr[2]) << 16 | static_cast<uint32_t>(e.MacAddr[3]) << 24;
        sid->Oid.time = static_cast<int32_t>(low);
        sid->Oid.ProductType = 0xFF;
        return;
    }
    int64_t since = static_cast<int64_t>(e.JoinTime) - kLegacyEpoch;
    // The legacy time is ten times the distance from the epoch plus a digit from the last MAC
    // byte, so devices that joined in the same second can still differ. 100 seconds and a byte of
    // 0x17 (23) give 1003. The product is cut to 32 bits.
    sid->Oid.time = static_cast<int32_t>(static_cast<uint32_t>((since < 0 ? -since : since) * 10 + e.MacAddr[7] % 10));
    if (std::strcmp(e.ModelIdentifier, "KVTXW34-QX.60") == 0) {
        sid->Oid.ProductType = 0xD0;
        return;
    }
    char key[8];
    // The id is stored low byte first, so bytes 02 01 look up the key "0102", in upper-case hex.
    std::snprintf(key, sizeof key, "%02X%02X", e.deviceID[1], e.deviceID[0]);
    if (dbdevice_GetUsedDataByKeychar(key, value, sizeof value, kProductTypeFile) == 1) {
        sid->Oid.ProductType = static_cast<uint8_t>(std::strtoul(value, nullptr, 16));
        MYPRINTF("%d:dst_sid.Oid.ProductType = %x\n", __LINE__, sid->Oid.ProductType);
        return;
    }
    MYPRINTF("%d:dst_sid.Oid.ProductType = NULL\n", __LINE__);
    sid->Oid.ProductType = LegacyProductType(static_cast<uint16_t>(e.deviceID[0] | e.deviceID[1] << 8));
}

cJSON *QuvixDevice_VEZADIDOidListJsonRead() {
    std::ifstream f(platform_Path(kLegacyOidFile), std::ios::binary);
    // A file that cannot be opened returns null but leaves the earlier list in force. Once it is
    // open, the old list is deleted, and a text that does not parse leaves the global null.
    if (!f) return nullptr;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    cJSON_Delete(g_VEZADIDOidListJson);
    g_VEZADIDOidListJson = cJSON_ParseWithLength(text.data(), text.size());
    return g_VEZADIDOidListJson;
}

int QuvixDevice_VEZADIDOidListJsonZigbeeMacIfOldOidExist(const unsigned char *ZigbeeMac) {
    if (ZigbeeMac == nullptr || !cJSON_IsArray(g_VEZADIDOidListJson)) return -1;
    char mac[17];
    devList_MacText(ZigbeeMac, mac);
    int answer = -1;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, g_VEZADIDOidListJson) {
        const cJSON *m = cJSON_GetObjectItem(entry, "device_mac");
        const cJSON *o = cJSON_GetObjectItem(entry, "oid");
        if (!cJSON_IsString(m) || !cJSON_IsString(o)) continue;
        // Just the entry's side is lowered, so the match depends on devList_MacText writing its
        // letters in lower case.
        if (Lower(m->valuestring) != mac) continue;
        std::string oid = Lower(o->valuestring);
        // Characters 7-14 hold the MAC's low half and 15-16 "ff" in an oid of the current form.
        if (oid.size() >= 16 && oid.compare(14, 2, "ff") == 0 && oid.compare(6, 8, mac + 8, 8) == 0) return -1;
        answer = 1;
    }
    return answer;
}

// Hands out the next message id without a lock. The exchange succeeds only if no other thread
// moved the counter; otherwise current is refreshed and next is worked out again, so two callers
// do not take the same step. A counter at 0xFFFFFFF0 still steps to 0xFFFFFFF1, and the call after
// that reseeds.
int QuvixDevice_UdsSendSNId() {
    uint32_t current = sLinkMsgIdNum.load();
    uint32_t next;
    do {
        if (current != 0 && current < kMsgIdReseedAt) {
            next = current + 1;
        } else {
            std::mt19937 gen(static_cast<uint32_t>(platform_Time()));
            // The mask keeps a fresh seed within 31 bits, so it is not negative as an int. Ids
            // counted up past 0x7FFFFFFF do come back negative.
            next = gen() & 0x7FFFFFFFu;
        }
    } while (!sLinkMsgIdNum.compare_exchange_weak(current, next));
    return static_cast<int>(next);
}

void QuvidDevice_GetSysTimeStr(char *sys_time) {
    // The caller's buffer must hold 16 bytes: a 32-bit number takes at most 11 characters, the
    // fixed digits 4 and the terminator 1.
    std::snprintf(sys_time, 16, "%d1000", static_cast<int>(platform_Time()));
}

std::string thing_TimeStamp() {
    char text[24];
    std::snprintf(text, sizeof text, "%d1000", static_cast<int>(platform_Time()));
    return text;
}

// Each call uses up one message id. The caller owns the object and has to delete it or hand it on.
cJSON *thing_NewEnvelope() {
    cJSON *msg = cJSON_CreateObject();
    cJSON_AddStringToObject(msg, "id", std::to_string(QuvixDevice_UdsSendSNId()).c_str());
    cJSON_AddStringToObject(msg, "time_stamp", thing_TimeStamp().c_str());
    return msg;
}

// *objects points into the returned message and goes with it, so it is filled but not deleted
// separately.
cJSON *thing_NewListEnvelope(cJSON **objects) {
    cJSON *msg = thing_NewEnvelope();
    *objects = cJSON_AddArrayToObject(msg, "objects");
    return msg;
}

// Returns the case of the last hex letter, not a success flag: 1 for lower, 0 for upper, for no
// letters and for null or empty input. "0a1B" writes 0A 1B and returns 0. The output needs
// (str_len + 1) / 2 bytes, and str must have str_len readable characters.
int QuvixDevice_StrToHex(const char *str, unsigned char *hex, unsigned int str_len) {
    if (str == nullptr || hex == nullptr || str_len == 0) return 0;
    int lower = 0;
    for (unsigned i = 0; i < str_len; ++i) {
        char c = str[i];
        int d = HexDigit(c);
        if (c >= 'a' && c <= 'f') lower = 1;
        else if (c >= 'A' && c <= 'F') lower = 0;
        // Each byte is cleared when its first digit comes up, so the buffer need not be zeroed. An
        // odd length leaves the last byte with its high half alone: "abc" gives AB C0.
        if (i % 2 == 0) hex[i / 2] = 0;
        if (d < 0) continue;  // adds nothing to its byte
        hex[i / 2] = static_cast<unsigned char>(hex[i / 2] | (i % 2 == 0 ? d << 4 : d));
    }
    return lower;
}

// str needs 2 * hex_len + 1 bytes. A non-zero caps selects lower case, and a return of 0 means
// nothing was written.
int QuvixDevice_HexToStr(const unsigned char *hex, char *str, unsigned int hex_len, int caps) {
    if (hex == nullptr || str == nullptr || hex_len == 0) return 0;
    *bytes_HexInto(str, hex, hex_len, caps ? HexCase::Lower : HexCase::Upper) = '\0';
    return 1;
}

// Stops at the first non-digit, so "12ab" gives 12 and a text without digits gives 0. Unsigned
// arithmetic makes large input wrap: "4294967297" gives 1.
int QuvixDevice_StrtoInt(const char *s) {
    if (s == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    unsigned value = 0;  // wraps instead of overflowing
    for (; *s >= '0' && *s <= '9'; ++s) value = value * 10 + static_cast<unsigned>(*s - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

std::string thing_ReplaceAll(std::string text, const std::string &oldstr, const std::string &newstr) {
    if (oldstr.empty()) return text;
    // The search resumes behind the inserted text. Otherwise replacing "a" with "aa" would find
    // its own output and never end.
    for (size_t at = text.find(oldstr); at != std::string::npos; at = text.find(oldstr, at + newstr.size()))
        text.replace(at, oldstr.size(), newstr);
    return text;
}

void QuvixDevice_OTAVersionToVChar(const char *FWVersionStr, char *FWVersionStrTemp) {
    if (FWVersionStr == nullptr || FWVersionStrTemp == nullptr) return;
    const std::string v(FWVersionStr, strnlen(FWVersionStr, 8));
    std::string out;
    // The digits fill the three pairs from the right: "123" gives "V00.01.23" and "12345" gives
    // "V01.23.45". An empty text or one of more than five characters leaves the output buffer as
    // it was.
    switch (v.size()) {
    case 1: out = "V00.00.0" + v; break;
    case 2: out = "V00.00." + v; break;
    case 3: out = "V00.0" + v.substr(0, 1) + "." + v.substr(1); break;
    case 4: out = "V00." + v.substr(0, 2) + "." + v.substr(2); break;
    case 5: out = "V0" + v.substr(0, 1) + "." + v.substr(1, 2) + "." + v.substr(3); break;
    default: return;
    }
    std::snprintf(FWVersionStrTemp, 16, "%s", out.c_str());
}

std::string thing_VersionText(long version) {
    // Zeroed first because the conversion writes nothing for unsupported lengths: 123456 therefore
    // gives an empty text.
    char out[16] = {};
    QuvixDevice_OTAVersionToVChar(std::to_string(version).c_str(), out);
    return out;
}

int QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(int cluster, int attr, const Zigbee_InfoList *ZbInfo) {
    // Negative numbers are refused before the narrowing below, which would turn -1 into 0xFFFF and
    // look up that id. A cached value of -1 cannot be told from a missing one.
    if (ZbInfo == nullptr || cluster < 0 || attr < 0) return -1;
    auto slot = Device_EPDeviceCIdAttriIdValue(ZbInfo, static_cast<uint16_t>(cluster), static_cast<uint16_t>(attr));
    return slot ? slot->AttriButeData : -1;
}

int QuvixDevice_ZbInfoListGetAttributeCharByCidAttributeId(const Zigbee_InfoList *ZbDev, int ClusterId,
                                                            int AttributeId, char *AttrbuteChar) {
    if (ZbDev == nullptr || AttrbuteChar == nullptr || ClusterId < 0 || AttributeId < 0) return -1;
    auto slot = Device_EPDeviceCIdAttriIdValue(ZbDev, static_cast<uint16_t>(ClusterId),
                                               static_cast<uint16_t>(AttributeId));
    if (!slot) return -1;
    // The caller's buffer must hold 256 bytes, as longer text is cut to that size. It is untouched
    // when -1 is returned.
    std::snprintf(AttrbuteChar, 256, "%s", slot->AttriButeDataHex);
    return 1;
}

int QuvixDevice_ZbInfoListGetAttributeValueByZbInfoJson(int cluster, int attr, const cJSON *zbinfo_object) {
    const cJSON *sc = cJSON_GetObjectItem(zbinfo_object, "s_c");
    const cJSON *mac = cJSON_GetObjectItem(zbinfo_object, "mac");
    const cJSON *ep = cJSON_GetObjectItem(zbinfo_object, "ep");
    if (!cJSON_IsString(sc) || !cJSON_IsString(mac) || !cJSON_IsString(ep)) return -1;
    // An "s_c" of "0" answers -1 without looking at the cache. The other fields must be texts too;
    // a numeric "ep" fails the check above.
    if (std::strcmp(sc->valuestring, "0") == 0) return -1;
    ZigbeeNode node = GetZigbeeDevByMacCharEpoint(mac->valuestring,
                                                  static_cast<uint8_t>(std::strtol(ep->valuestring, nullptr, 10)));
    return QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(cluster, attr, node.get());
}

const char *thing_OnlineText(int is_online) {
    if (is_online == 0) return "false";
    if (is_online == 1) return "true";
    return "NULL";
}

void QuvixDevice_OnlineStatusIntToStr(char *online_str, unsigned short is_online) {
    // No size is passed, so the buffer must hold at least 6 bytes, for "false" and its terminator.
    if (online_str != nullptr) std::strcpy(online_str, thing_OnlineText(is_online));
}

int QuvixDevice_XelbGetLocalSetTime(unsigned char attr, unsigned short *value, const unsigned char *mac,
                                    unsigned char ep) {
    if (value == nullptr || mac == nullptr) return -1;
    for (const l_xelb_t &r : l_xelb) {
        // Endpoint and MAC must both match, and the first such record decides. An attr other than
        // 0, 1 or 2 then returns -1 with *value untouched.
        if (r.ep != ep || std::memcmp(r.mac, mac, sizeof r.mac) != 0) continue;
        switch (attr) {
        case 0: *value = r.wind_dry_time; return 0;
        case 1: *value = r.hot_dry_time; return 0;
        case 2: *value = r.disinfect_time; return 0;
        default: return -1;
        }
    }
    return -1;
}

void QuvixDevice_Init() { std::memset(l_xelb, 0, sizeof l_xelb); }

// The next id is one above the value set here: 41 makes the next call return 42. Setting 0 makes
// that call reseed.
void thing_SetMsgIdForTest(uint32_t value) { sLinkMsgIdNum = value; }
