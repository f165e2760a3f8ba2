// Reply and event builders: the fixed JSON texts of renames, groups, alarm sensors, door locks, reporting
// configuration, binds and coordinator updates, published through the fan-out on the caller's thread. Device MACs
// are given as the 8 stored bytes (least significant first) and appear as 16 lower-case hex digits, most
// significant first. Texts that carry client or device text are built with cJSON, so they stay valid JSON.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

// A device endpoint as group records keep their members and group replies list them.
struct groupMembersRecord_t {
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t endpoint = 0;
};

// A MAC as requests and replies write it ("DeviceAddr"): 16 lower-case hex digits, most significant byte first.
void bus_FormatMac(const uint8_t mac[8], char out[17]);

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON's print of the item (formatted or not); empty when it cannot print.
std::string bus_PrintJson(const cJSON *item, bool formatted);
// The MAC text of 8 stored bytes.
std::string bus_MacText(const uint8_t *mac);

void SendEqRenameResult(int clintfd, unsigned short DeviceId, const uint8_t *NewDevMac, unsigned char Epoint,
                        const char *DevName);
void SendGroupRenameResult(int clintfd, unsigned short GroupId, const char *GroupName);
// DeviceList holds at least DeviceNum members.
void SendGroupMessage(int clintfd, unsigned short GroupId, int GroupNum, int GroupSum, const char *GroupName,
                      int DeviceNum, const groupMembersRecord_t *DeviceList);
void SendGroupMemberMessage(int clintfd, unsigned short GroupId, const char *GroupName, int DeviceNum,
                            const groupMembersRecord_t *DeviceList);
// StatusParse holds the ten split bits of the zone status: alarm 1, alarm 2, tamper, battery, supervision reports,
// restore reports, trouble, AC mains, test, battery defect.
void SendIASStatus(unsigned short DeviceId, const uint8_t *NewDevMac, int Epoint, int ZoneStatus, int ExtendedStatus,
                   int ZoneId, int Delay, const unsigned char *StatusParse);
void SendDoorLockLockUnlockDoorRespondCommand(int Command, int Status, int Device_ID, const uint8_t *NewDevMac,
                                              int Epoint);
void SendDoorLockOperatingEventNotificationCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint,
                                                   int OperationEventSoure, int OperationEventCode, int UserId,
                                                   unsigned char pin, int ZigbeeLocalTime);
void SendDoorLockProgrammingEventNotificationCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint,
                                                     unsigned char ProgramEventSoure, unsigned char ProgramEventCode,
                                                     unsigned short UserId, unsigned char pin, unsigned char UserType,
                                                     unsigned char UserStatus, int ZigbeeLocalTime);
void SendDoorLockGetLogRecordResponseCommand(int Device_ID, const uint8_t *NewDevMac, int Epoint, int LogEntryID,
                                             int Timestamp, int EventType, int Source, int EventIDAlarmCode,
                                             int UserID, int PINRFIDLen);
void SendJoinGroupResult(int Status, int Data_ID, int GroupId, int Device_ID, const uint8_t *NewDevMac, int Epoint);
void SendRemoveGroupIdResult(unsigned short GroupId);
void sendGroupId(int Clientfd, int GroupId);
void SendRepConf(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int CluterId, int Status, int AttriId,
                 int MiniInter, int MaxInterval, int ReportableChange);
void SendRepConfResult(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int ClusterId, int Status, int AttriId,
                       unsigned char DataId);
void SendBindDeviceResult(int DeviceID, const uint8_t *NewDevMac, int Endpoint, int Data_Id, int Status);
// DataId 500 NV backup, 501 NV restore, 502 firmware update (others publish nothing); also reports to the
// thing-model host.
void SendUpDateResult(int clientfd, int DataId, int Result, int IsAll);
void SendUpdatePercent(int Percent);
// An upgrade's progress text to the thing-model host (under operate_sid_list_mutex).
void bus_ReportUpgradeToThing(const char *percentage, const char *message);

// Door-lock history class of an operation event: 1 a successful unlock, 0 a failed or refused operation, 2 not
// recorded.
int OperatLockResult(int source, int code);

// Gateway settings. Texts a client gave are echoed escaped.
// Command 313: the stored "LedControl" value, to the requester on "GWZBCoord/CloseAllLed".
void SendCloseAllLedResult(int clientfd, int LedControl);
// Command 13 of cluster 0xFC00: Data_ID 3013 with the coordinator MAC text, to the requester on "ZbGw/GetMac_Respon".
void SendGwMacResult(int clientfd, const char *MacAddr);
// Command 100: one answer per renamed endpoint, for all clients on "MacRename_Respon".
void SendMacRenameResult(const char *MacText, const char *MacName);
// Command 110 for all clients: "Result" 0 with the function type, or "Result" 1 alone when FunctionType < 0.
void SendFunctionTypeResult(int DeviceId, const uint8_t *Mac, int Epoint, int FunctionType);
// Command 91, for all clients on "GwReName_Respon".
void SendGwRenameResult(const char *GwName);
// Commands 311 and 312, to the requester.
void SendSetTimeZoneResult(int clientfd, int Result, const char *TimeZone);
void SendGetTimeZoneResult(int clientfd, const char *TimeZone);
