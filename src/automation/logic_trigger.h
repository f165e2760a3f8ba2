// Logic triggers: the events that make conditions true (attribute reports and read responses, counters, door-lock
// events, alarm-mode changes, presence and weather pushes, the end of another logic's run), the one-time validity
// states, the AND evaluation and a logic's truth, the motion and door/window debounce timers, and the pass-through
// query answer look-up. Handlers run on the thread that delivers the event and take the logic state hold
// (logic_state.h); they read the reporting device's fields before it. The evaluations need that hold.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "coord/frame.h"
#include "store/device_types.h"
#include "store/logic_table.h"

// The weather the cloud pushes; the logic keeps the last one.
struct WeatherInfo_t {
    uint8_t IsVaile = 0;  // non-zero once valid
    uint8_t Weather = 0;  // weather code
    int32_t Temperature = 0;
    int32_t PM25 = 0;
    int32_t Humidity = 0;
    int32_t AirQuality = 0;
    int32_t WindDir = 0;
    int32_t WindLevel = 0;
};
// The last weather (g_Weather), set by the cloud's weather push, cleared to zeros at start.
WeatherInfo_t automation_Weather();
void automation_SetWeather(const WeatherInfo_t &weather);
// Changes the record in one step (a report that gives only some fields); answers the new record.
WeatherInfo_t automation_UpdateWeather(const std::function<void(WeatherInfo_t &)> &change);
void automation_ClearWeather();

// Exactly one of ZbDev (this gateway's device) and ElseZbDev (another gateway's) is given.
void Onlogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
             int32_t AttriButeData);
void Onlogic_Counter(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                     int32_t AttriButeData);
void OnlogicDoorLock(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t DoorLockClusterId,
                     uint8_t EventSource, uint8_t EventCode, uint16_t UserId);
// The rules' side of device control's events, subscribed in this order: the condition trigger of every value the
// rules are offered (either list), the counter trigger of those that count (reports, commands a device sent, zone
// statuses), and a door lock's operation event.
struct zcl_AttributeEvent;
struct zcl_DoorEvent;
void Logic_OnAttributeCondition(const zcl_AttributeEvent &event);
void Logic_OnAttributeCounter(const zcl_AttributeEvent &event);
void Logic_OnDoorEvent(const zcl_DoorEvent &event);
// The alarm engine: a mode armed (0), disarmed (1) or disarmed with the duress code (2, reported with mode 0).
void OnlogicDefendingOrWithdrawModeIsLogicCondition(uint16_t ModeId, uint8_t IsEnOrWithdraw);
// The cloud: a user's presence for one logic, and the weather.
void OnlogicByIsAtHome(int LogicId, unsigned char IsAtHome, const char *WhoSiteUId);
void OnlogicByWeather(WeatherInfo_t WeatInfo);
// The end of a run of logic ConditionLogicId: the logic is evaluated with that one counted as true.
void OnlogicByElseLogic(const LogicNode &LogicRecord, uint16_t ConditionLogicId);

// State lock held. 1 when every valid condition holds (other-logic conditions by their logic's truth, logic
// Condition_LogicId counted as satisfied); 0 otherwise. The two checking switches have no effect.
int Logic_LogicConditionAndRelationship(const LogicRecord_t *LogicRecord, int IsCheckTime, int IsCheckIAS,
                                        uint16_t Condition_LogicId);
// State lock held. The truth of a whole logic by its relationship.
int Logic_LogicConditionAndRelationshipCheckLogicIsTure(const LogicRecord_t *LogicRecord, uint16_t Condition_LogicId);
// State lock held. The door-lock form of the AND evaluation.
int LogicConditionsRelationshipIsAnd(const LogicRecord_t *LogicRecord);
// From start on, the first logic with an other-logic condition on LogicId.
LogicNode Logic_GetLogicByElseLogicId(const LogicNode &start, uint16_t LogicId);

// The pass-through query action waiting for this answer (by the frame's frame id), or none.
std::shared_ptr<ActionsList> is_cmp_device_status(const coord_RxFrame &rx);
// Keeps the answer's text (at most the frame's data, 511 characters) for the action: 0, or -1.
int recev_device_status_cmp_handler(const std::shared_ptr<ActionsList> &find, const coord_RxFrame &rx);
// Their raw-body forms (the received body from the frame id on, already bounded): parse it and call the typed ones.
std::shared_ptr<ActionsList> is_cmp_device_status(unsigned char *rev);
int recev_device_status_cmp_handler(const std::shared_ptr<ActionsList> &find, unsigned char *recv);

// The debounce skip flags of the two sensor kinds (tests read them).
uint8_t logic_MotionSkipFlagForTest();
void logic_ResetTriggersForTest();
