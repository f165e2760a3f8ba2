// The logic table: the logic record, its line in "ZbGwLogiclistFile.dat" (written as version 4, older
// versions read field by field) and the load into the logic list. The list and every condition, action and
// account list are guarded by logicList_Guard() (logic_list.h holds the list operations). Lock order: this
// guard, then the record-engine lock. Every appended line goes to the master/slave link (data id 226) and
// every removal as a delete notice (command 602).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/ctimer.h"

class ListGuard;
struct parsingResult_t;

constexpr uint8_t Logic_datVersion = 4;
constexpr int kLogicNameMax = 64;
constexpr int kLogicMembersMax = 64;  // conditions, actions and accounts each
constexpr int kLogicTasksMax = 8;
constexpr int kLogicPassDataMax = 128;
constexpr int kLogicTextMax = 63;
constexpr int kLogicPasswordMax = 32;
constexpr int kLogicQueryMax = 511;
constexpr unsigned char kLogicRecordDataId = 226;

// Condition kinds (Type).
enum : uint8_t {
    kCondTimePoint = 0, kCondAttribute = 1, kCondLogic = 2, kCondCounter = 3, kCondCountdown = 4,
    kCondPeriod = 5, kCondAlarmMode = 6, kCondAtHome = 7, kCondWeather = 8,
};
// Action kinds (type).
enum : uint8_t {
    kActDevice = 0, kActDeviceReserved = 1, kActScene = 2, kActLogic = 3, kActEnableLogic = 4,
    kActEnableCondition = 5, kActArm = 6, kActDelay = 7, kActPassData = 8, kActPassQuery = 9,
};

struct ConditionsList {
    uint16_t ConditionId = 0;
    uint8_t Type = 0;
    uint8_t IsValid = 0;  // 0 off, 1 on, 2 once, 3 skip the first firing
    uint8_t IsTure = 0;
    uint8_t Repeat = 0;
    uint8_t WeekDay = 0;
    int32_t MonthDate = 0;
    uint8_t DateType = 0;
    uint8_t Calendar = 0;
    uint32_t Datatime = 0;
    uint32_t Datatime2 = 0;
    uint32_t FinishTime = 0;
    uint8_t SetHour = 0;
    uint8_t SetMin = 0;
    uint8_t SetHour2 = 0;
    uint8_t SetMin2 = 0;
    int8_t AdjustTime = 0;
    uint8_t AdjustTimeFlag = 0;
    uint16_t RemindTime = 0;
    uint8_t ArrivalTime = 0;
    uint8_t EnDelay = 0;
    uint8_t IsDelay = 0;
    int32_t DelayTime = 0;
    int32_t TriggerTime = 0;
    uint32_t DoorLockOpenDelayTime = 0;
    uint8_t TimeZone = 0;
    uint8_t DST_WT = 0;
    uint8_t Macaddr[8] = {};  // least significant byte first
    uint8_t Epoint = 0;
    uint16_t Cluster = 0;
    uint16_t AttriButeId = 0;
    int32_t AttriButeData1 = 0;
    int32_t AttriButeData2 = 0;
    int32_t AttriButeData3 = 0;
    int32_t Number = 0;
    int32_t TriggerNumber = 0;
    uint16_t LogicId = 0;
    uint8_t EnOrWithdrawMode = 0;
    uint16_t ModeId = 0;
    uint8_t AtHome = 0;
    char WhoSiteUId[kLogicTextMax + 1] = {};
    uint8_t DataType = 0;
    int32_t Data1 = 0;
    int32_t Data2 = 0;
    uint8_t Weather = 0;
    int16_t TemperatureUpper = 0;
    int16_t TemperatureLower = 0;
    uint8_t Pm25Upper = 0;
    uint8_t Pm25Lower = 0;
    uint8_t WindDirection = 0;
    uint8_t WindLevelUpper = 0;
    uint8_t WindLevelLower = 0;
    uint16_t Type1IgnoreTime = 0;
    uint16_t Type1CurrentAttrData = 0;
    uint8_t Type1IsTrue = 0;
    uint8_t Type1RepeatExec = 0;
    CTimerHandle Type1Timer = 0;
    uint8_t Range = 0;
    std::shared_ptr<ConditionsList> next;
};

struct LogicTaskList {
    uint8_t TaskType = 0;  // 1 on/off, 3 level, 4 hue/saturation, 5 thermostat, 6 covering, 7 warning, 8 colour temp
    int32_t Data1 = 0;
    int32_t Data2 = 0;
    uint8_t ZCL_TX_FrameId = 0;
    uint8_t ZCL_RX_FrameId = 0;
    uint8_t ZCL_TX_Flag = 0;
};

struct ActionsList {
    uint8_t type = 0;
    char GwId[17] = {};
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint8_t ZCLFrameId = 0;
    uint8_t ZCLDefaultRsp = 0;
    uint16_t GSId = 0;
    uint16_t Time = 0;
    uint8_t TaskNum = 0;
    LogicTaskList Task[kLogicTasksMax];
    uint8_t EnLogic_Condition = 0;
    uint16_t ConditionId = 0;
    uint8_t SecuritySetting = 0;
    uint8_t CheckIASStatus = 0;
    uint8_t SecurityDelayStart = 0;
    char Password[kLogicPasswordMax + 1] = {};
    uint16_t type7DelayTime = 0;
    char PassDataString[2 * kLogicPassDataMax + 1] = {};
    uint8_t PassData[kLogicPassDataMax] = {};
    uint8_t PassDataLen = 0;
    char query_device_status_string[kLogicQueryMax + 1] = {};
    char expect_device_status_string[kLogicQueryMax + 1] = {};
    char push_string[kLogicQueryMax + 1] = {};
    char recev_string[kLogicQueryMax + 1] = {};
    std::shared_ptr<ActionsList> next;
};

struct AccountsList {
    char Account[kLogicTextMax + 1] = {};
    uint8_t Type = 0;
    uint8_t Status = 0;
    int32_t LogicId = 0;
    int32_t Longitude = 0;
    int32_t Latitude = 0;
    int32_t Radius = 0;
    int32_t UserId = 0;
    int32_t Option1 = 0;
    int32_t Option2 = 0;
    char AccountName[kLogicTextMax + 1] = {};
    char Option4[kLogicTextMax + 1] = {};
    std::shared_ptr<AccountsList> next;
};

struct LogicRecord_t {
    uint16_t LogicId = 0;
    uint16_t LogicType = 0;
    uint16_t LogicStatus = 0;
    uint8_t datVersion = 0;
    uint16_t dbVersion = 0;
    uint8_t IsEnable = 0;
    char Name[kLogicNameMax + 1] = {};
    char customPushText[kLogicNameMax + 1] = {};
    uint8_t isCustomPushText = 0;
    uint8_t Calendar = 0;
    uint8_t Repeat = 0;
    uint8_t WeekDay = 0;
    int32_t MonthDate = 0;
    uint16_t SetYears = 0;
    uint16_t SelectMonth = 0;
    int32_t SelectMonthDate[12] = {};
    uint8_t Relationship = 0;
    uint16_t ConditionNum = 0;
    std::shared_ptr<ConditionsList> p_HeadCondition;
    uint16_t ActionNum = 0;
    std::shared_ptr<ActionsList> p_HeadAction;
    uint8_t ActionsListIsexecuting = 0;
    uint16_t AccountNum = 0;
    std::shared_ptr<AccountsList> p_HeadAccount;
    std::shared_ptr<LogicRecord_t> next;
};
using LogicNode = std::shared_ptr<LogicRecord_t>;

extern std::atomic<int> g_LogicNum;
extern std::atomic<uint8_t> g_LogicListForeachFlag;
extern std::atomic<uint8_t> g_LogicListDelFlag;

ListGuard &logicList_Guard();
// The first logic (under a walk of its own).
LogicNode logicList_Head();

void LogicListInitDatabase(const char *path);
// The logic's line (version 4), or none when it does not fit (a list over 64, 8 tasks, 128 bytes, the limit).
const char *LogicListComposeRecord(const LogicRecord_t *logic, std::string *buffer);
// Parses into *out (members in line order); the parse result code (0 or 1: accepted).
int logic_ParseLine(const char *line, LogicRecord_t *out, parsingResult_t *result = nullptr);
// Key: the logic id (uint16_t). 0 the line's logic, 2 another, 3 a line that does not read.
int LogicListCheckKeyById(const char *line, const void *key);
int dblogic_LoadDBToMem();
// Appends the logic's line and hands it to the master/slave link; false when it was not stored. A line the id
// still has is replaced in the same step (the new line before the old one goes, with the removal notice first).
bool LogicDbAddLogic(const LogicRecord_t *logic);
// Stores a changed logic in place of its line (the new line before the old one goes), with the removal notice
// and the new line to the slaves as a removal and an add would; false keeps the old line.
bool LogicDbRewriteLogic(const LogicRecord_t *logic);
void LogicDbRemoveLogicById(uint16_t id);
// A line from the master, appended unchanged when it is one whole logic line.
bool Logic_AddRecordOfDat(const char *line);
void LogicListRemoveAllLogic();
// Tests: empties the list without touching the file and closes the table.
void logicList_CloseDatabase();
// Exclusive hold required: the list globals, for the list operations.
LogicNode &logicList_HeadRef();
LogicNode &logicList_LastRef();
// A copy of the logic with copies of its member lists (what a load or an add stores).
LogicNode logic_DeepCopy(const LogicRecord_t &logic);
// Empties the file through the engine (remove-all).
void logicTable_Truncate();
