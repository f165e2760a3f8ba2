// What the record tables tell the floors above them: the record notices of the master/slave link (the replication
// port: an appended line, and the removals the slaves must repeat), the logic table's time and weather hooks, and
// the virtual-group notice of a confirmed group membership. daemon/ fills it at start-up, before any thread; tests
// fill what they record.
#pragma once
#include <cstdint>

struct LogicRecord_t;

struct StoreUpPorts {
    // Replication: record notices to the slaves.
    void (*MultipleGWTCPServer_SendWriteRecordDat)(char *SceneRecord, unsigned char DataId);
    void (*MultipleGWTCPServer_SendDeleteBindDat)(char *MacAddr, unsigned char ButtonEpoint, unsigned short ButtonMode,
                                                  unsigned char ButtonType);
    void (*MultipleGWTCPServer_SendDeleteLogicDat)(unsigned short LogicId);
    void (*MultipleGWTCPServer_SendDeleteSecurityModeDat)(unsigned short ModeId);
    void (*MultipleGWTCPServer_SendDeleteSecurityDelayDat)();
    void (*MultipleGWTCPServer_SendDeleteSecurityUserDat)(unsigned short UserId);
    void (*MultipleGWTCPServer_SendDeleteSecurityZoneDat)(unsigned short ZoneId);
    void (*MultipleGWTCPServer_SendDeleteDeviceInfoDat)(unsigned char *Mac, unsigned char Epoint);
    // Logic: the timers of a loaded rule and its weather subscription.
    void (*TimeLogic_AddTimeLogic)(LogicRecord_t *LogicRecord);
    void (*TimeLogic_DelTimeLogicByLogicId)(uint16_t LogicId);
    void (*SendLogicInfoCloudWeather)(int l_Delete, const LogicRecord_t *LogicRecord);
    // Thing model: a member function joined or left a virtual group.
    void (*QuvixDevice_DeviceGroupControlUpgrade)(const char *SidsSid, uint16_t GroupId, const char *GroupSid,
                                                  const char *GroupName, uint8_t IsDelete);
};
void store_SetUpPorts(const StoreUpPorts &ports);
const StoreUpPorts &store_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define STORE_UP(fn, ...) \
    (store_UpPorts().fn ? store_UpPorts().fn(__VA_ARGS__) : decltype(store_UpPorts().fn(__VA_ARGS__))())
