// Property down by device kind: one queued sid's key/value list turned into ZCL commands through the builders, by
// the sid's function kind (or by the product table's down rules when the device's model has one for the kind),
// with the pauses and answer waits each kind needs. Runs in the queue thread (first send) or the bridge timer
// (resend) with operate_sid_list_mutex held and the queue lock free; that lock also serialises translations.
#pragma once
#include <atomic>
#include <cstdint>

struct cJSON;

// Which keys the pending request of an air conditioner holds (set when it is switched on); set_temp also stops
// the thermostat read-backs until they are next cleared.
extern std::atomic<int> g_HvacACOnOffFlag;
extern std::atomic<int> g_HvacACModeFlag;
extern std::atomic<int> g_HvacACFanFlag;
extern std::atomic<int> g_HvacACSetTempFlag;
extern std::atomic<int> g_HvacACSwingFlag;

// 0 when every key was handled; -1 when it stopped at a key (key or value not text, value not recognised, kind
// without rules, builder refused). resendflag 1 only shortens the answer waits.
int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmd(char *sid, uint16_t modelOfThingsHex, cJSON *status_array,
                                                     cJSON *zbinfo_object, int resendflag);
// The thermostat mode file's first number: false when it cannot be opened (it is made when missing).
bool thing_ReadThermostatModeFile(int *mode);
// Tests: pauses between commands are skipped.
void thing_SkipDownPausesForTest(bool skip);
