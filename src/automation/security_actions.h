// Alarm actions: the six action lists of each mode, each zone's alarm actions and push numbers, the commands that
// edit, list and test them, and their execution (device tasks 80 ms apart, scenes, the duress push of zone 253).
// The run operations are called inside an alarm turn: they take a copy of the list and queue its run, which
// happens after the turn released its locks, on the thread of that turn.
#pragma once
#include <cstdint>
#include <vector>

#include "bus/replies.h"
#include "store/security_zone_table.h"

struct cJSON;
struct SecurityModeRecord_t;

// Requests.
void Security_ModeAddOutputAciton(int clientfd, cJSON *Data);          // 4007
void Security_ModeDeleteOutputAction(int clientfd, cJSON *Data);       // 4008
void Security_ModeOutputActionTest(int clientfd, cJSON *Data);         // 4027
void Security_ZoneAddOutputAction(int clientfd, cJSON *Data);          // 4030
void Security_ZoneDeleteOutputAction(int clientfd, cJSON *Data);       // 4031
void Security_ZoneGetOutputAction(int clientfd, cJSON *Data);          // 4032
void Security_ZonePushNumberAddRemarkNote(int clientfd, cJSON *Data);  // 4038

// Runs the mode's list 1 to 6 (another number runs nothing).
void Security_OnModeAction(SecurityModeRecord_t *ModeRecord, unsigned char ActionType);
// The alarm actions of a zone for the device that triggered (null MAC: none, as for a duress disarm): zones 1, 2
// and 253 act themselves, every other zone through zone 254 and then its own list; zone 253 sends the duress push.
void Security_OnZoneAction(SecurityRecord_t *ZoneRecord, unsigned char *MacAddr, unsigned char Epoint);
// The shared alarm actions (zone 254) of a perimeter alarm, one pass.
void Security_OnZoneActionPerimeterDelayTrigger(SecurityRecord_t *ZoneRecord);

// The zone an action type of 4030, 4031 and 4032 names: 1 zone 1, 2 zone 2, 3 zone 254, 4 zone 4, 5 zone 5,
// 6 zone 3, any other value that zone id.
uint16_t security_ZoneOfActionType(int actionType);

// How a listing shows an action: the forms of 4010, 4036 and 4032.
enum class SecurityListing { ModeInfo, AllZones, ZoneActions };
// One action as a listing shows it. Looks scene names up: call outside an alarm turn (from queued work).
cJSON *security_ActionListing(const SecurityZoneAction_t &action, SecurityListing form);

// Runs one action list now, on this thread, outside every alarm lock; zoneList allows the zone-only thermostat
// write. Tests call it directly.
void security_RunActions(const std::vector<SecurityZoneAction_t> &actions, bool zoneList);
