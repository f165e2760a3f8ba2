// Alarm zones and modes, the configuration side: the fixed zones (1 to 5, 253, 254) and modes (1, 2) made at
// start, the zones' sensors, the zones a mode watches, permissions, entry and exit delays, the queries, and the
// clean-up when a device goes. Records and lists belong to the record store; every handler runs in an alarm turn
// (security_common.h). A change is stored at once; one whose line would not fit the record file is refused and
// leaves record and file as they were.
#pragma once
#include <cstdint>

struct cJSON;
struct SecurityRecord_t;
struct SecurityModeRecord_t;

// Start (after the tables are loaded): each makes its record when missing. The mode loaders return 1 when the
// mode already existed.
int Security_ModeGWLoadAtHomeMode();
int Security_ModeGWLoadLeaveHomeMode();
void Security_ModeGWLoadAllZone();
// Every zone sensor's node (device list, else other gateways' list) takes that zone's id; with a sensor in two
// zones the later zone wins.
void Security_ZoneInfoUpdateToEPDeviceList();

// Requests.
void Security_ZoneAddInputSecurityDevice(int clientfd, cJSON *Data);     // 4003
void Security_ZoneDeleteInputSecurityDevice(int clientfd, cJSON *Data);  // 4016
void Security_ZoneGetInputDeviceList(int clientfd, cJSON *Data);         // 4018
void Security_ZoneInputDeviceSetByPass(int clientfd, cJSON *Data);       // 4029
void Security_ZoneGetZoneList(int clientfd);                             // 4017
void Security_ZonePushMessageIfDisable(int clientfd, cJSON *Data);       // 4034
void Security_ModeAddNewMode(int clientfd, cJSON *Data);                 // 4004
void Security_ModeDeleteMode(int clientfd, cJSON *Data);                 // 4014
void Security_ZoneInMode(int clientfd, cJSON *Data);                     // 4005
void Security_ZoneOutMode(int clientfd, cJSON *Data);                    // 4006
void Security_ModeGetModeList(int clientfd);                             // 4009
void Security_ModeGetModeInfoById(int clientfd, cJSON *Data);            // 4010
void Security_ZoneEntryExitGetDelayTime(int clientfd);                   // 4019
void Security_ZoneEntryExitSetDelayTime(int clientfd, cJSON *Data);      // 4020
void Security_ZoneGetAllZoneListInfo(int clientfd, cJSON *Data);         // 4036

// A removed device (8 stored MAC bytes, every endpoint) leaves every zone's sensors and actions and every mode's
// action lists.
void Security_ModeAndZoneDeleteEPDevice(const uint8_t *MacAddr);
// The alarm system's side of membership's events: a removed device leaves it.
struct devices_Event;
void Security_OnMembershipEvent(const devices_Event &event);

// Slave side of the master's removals: only the local tables change.
void Security_ZoneDeleteDB(cJSON *Data);
void Security_ModeDeleteDB(cJSON *Data);
void Secuirty_ZoneDeleteDBDelayTime();

// Replaces a record by next and stores it (line removed, line appended); false, with record and file unchanged,
// when next's line would not fit. Call in an alarm turn.
bool security_CommitZone(SecurityRecord_t &zone, SecurityRecord_t next);
bool security_CommitMode(SecurityModeRecord_t &mode, SecurityModeRecord_t next);
