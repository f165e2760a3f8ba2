// Thing-model identifiers and the stamps of every uplink message: the oid (16 hex digits) of a device, the sid
// (28 hex digits: the oid, the function kind, a channel and a reserve) of one of its functions, the spk kind
// names, the message id, the time stamp and the {"id", "time_stamp", ...} envelope; and the small conversions and
// device look-ups the bridge shares. Pure functions, except the message counter (atomic), the legacy oid list and
// the drying-rack times (both guarded by operate_sid_list_mutex, which their callers hold).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/device_types.h"
#include "store/sid_mapping.h"

struct cJSON;

// Byte view of a sid text: the 14 bytes the 28 digits spell, in text order (multi-byte fields keep the text's
// most-significant-first order). caps is 1 when the text's last hex letter was lower case.
#pragma pack(push, 1)
struct oid_t {
    uint8_t caps;
    uint8_t vendorCode[2];  // From, ManuCode
    uint8_t protocolType;   // ConnectMode
    uint8_t timeStamp[4];
    uint8_t class_;  // ProductType
};
struct sid_t {
    oid_t oid;
    uint8_t dev_model[2];  // ModelOfThings
    uint8_t channel[2];
    uint8_t large;  // Reserve, high byte
    uint8_t small;  // Reserve, low byte
};
#pragma pack(pop)

constexpr uint16_t kKindUnknown = 0xFFFF;
constexpr uint16_t kKindSeries = 0xF002;
constexpr const char kSpkUnknown[] = "unkown.type";  // the peer's spelling

// Numeric parse of a sid text (either case). Digits missing from a short text read as 0; null gives zeros.
A_Sid_Info MqttServer_SidStrToSidInfo(const char *sid);
// Byte view of a sid text; publishes one debug line. Null gives zeros.
sid_t QuvixDevice_SidStrToSidSt(const char *sidStr);
// The spk of a function kind ("NULL" for codes without one); spk_str holds at least 20 bytes.
void QuvixDevice_FunctionSidModelOfThingsToSpkStr(char *spk_str, unsigned short modelOfThings);
const char *thing_SpkOfKind(uint16_t modelOfThings);

// The sid and oid texts of a record, upper case.
std::string thing_SidText(const A_Sid_Info &sid);
std::string thing_OidText(const A_Sid_Info &sid);
// The oid fields of an endpoint (From, ManuCode, ConnectMode, time, ProductType) by the current rule, or by the
// legacy rule for a device the legacy oid list names with an old-form oid. Reads the key files under
// "/home/qdu/sid". The caller holds operate_sid_list_mutex (the legacy list).
void thing_FormOid(const epInfo_t &endpoint, A_Sid_Info *sid);

// The legacy oid list ("/home/qdu/NOXGW/config/device/device_oid.json"); null unless read. Guarded by
// operate_sid_list_mutex.
extern cJSON *g_VEZADIDOidListJson;
cJSON *QuvixDevice_VEZADIDOidListJsonRead();
// 1 when the legacy list names this MAC (8 bytes, least significant first) with an old-form oid, else -1.
int QuvixDevice_VEZADIDOidListJsonZigbeeMacIfOldOidExist(const unsigned char *ZigbeeMac);

// The next message id (never two alike across threads; starts and restarts at a random value).
int QuvixDevice_UdsSendSNId();
// Unix seconds followed by "1000"; sys_time holds at least 16 characters.
void QuvidDevice_GetSysTimeStr(char *sys_time);
std::string thing_TimeStamp();
// A new {"id", "time_stamp"} object; the caller adds the payload ("objects" ...). Never null.
cJSON *thing_NewEnvelope();
// The same with an empty "objects" array, which comes back in *objects.
cJSON *thing_NewListEnvelope(cJSON **objects);

// Conversions shared by the bridge.
// Reads str_len hex digits into str_len / 2 bytes; 1 when the last hex letter met was lower case, else 0.
int QuvixDevice_StrToHex(const char *str, unsigned char *hex, unsigned int str_len);
// Two digits per byte and a terminator; lower case when caps is nonzero. 1, or 0 for null or empty input.
int QuvixDevice_HexToStr(const unsigned char *hex, char *str, unsigned int hex_len, int caps);
// Leading blanks, an optional sign, decimal digits.
int QuvixDevice_StrtoInt(const char *s);
// Every occurrence of oldstr replaced by newstr, left to right.
std::string thing_ReplaceAll(std::string text, const std::string &oldstr, const std::string &newstr);
// "V00.00.05" form of a decimal version text of 1 to 5 digits; other lengths write an empty text.
// FWVersionStrTemp holds at least 16 bytes.
void QuvixDevice_OTAVersionToVChar(const char *FWVersionStr, char *FWVersionStrTemp);
std::string thing_VersionText(long version);

// The cached value of a cluster and attribute of an endpoint, or -1 (also for a null node).
int QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(int cluster, int attr, const Zigbee_InfoList *ZbInfo);
// The cached hex text (up to 255 characters) into AttrbuteChar: 1, or -1 with the buffer untouched.
int QuvixDevice_ZbInfoListGetAttributeCharByCidAttributeId(const Zigbee_InfoList *ZbDev, int ClusterId,
                                                            int AttributeId, char *AttrbuteChar);
// The cached value for the endpoint a mapping node's "zb_info" names ("s_c", "mac", "ep"), or -1.
int QuvixDevice_ZbInfoListGetAttributeValueByZbInfoJson(int cluster, int attr, const cJSON *zbinfo_object);

// "false" for 0, "true" for 1, "NULL" otherwise.
const char *thing_OnlineText(int is_online);
void QuvixDevice_OnlineStatusIntToStr(char *online_str, unsigned short is_online);

// Set times of the drying racks, filled by their pass-through reports; guarded by operate_sid_list_mutex.
struct l_xelb_t {
    uint16_t hot_dry_time;
    uint16_t wind_dry_time;
    uint16_t disinfect_time;
    uint8_t ep;
    uint8_t mac[8];  // as the device record holds it, least significant first
};
constexpr int kXelbRecords = 10;
extern l_xelb_t l_xelb[kXelbRecords];
// attr 0 wind dry, 1 hot dry, 2 disinfect: 0 with *value set, or -1 (no record, other attr).
int QuvixDevice_XelbGetLocalSetTime(unsigned char attr, unsigned short *value, const unsigned char *mac,
                                    unsigned char ep);
// Clears the drying-rack records (bridge start).
void QuvixDevice_Init();

// Tests only.
void thing_SetMsgIdForTest(uint32_t value);
