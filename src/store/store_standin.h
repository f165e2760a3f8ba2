// Record tables whose modules are not built yet: their open and load operations are stand-ins.
#pragma once
#include <atomic>

extern std::atomic<int> g_ZigbeeNum;  // devices in the device list

void dbdoorlockUserInfoInitDatabase(const char *path);
void sceneListInitDatabase(const char *path);
void LogicListInitDatabase(const char *path);
void SecurityListInitDatabase(const char *path);
void SecurityModeListInitDatabase(const char *path);
void SecurityUserInfoListInitDatabase(const char *path);
void StandBindListInitDatabase(const char *path);
void SpecialBindListInitDatabase(const char *path);
void SpecialBindLoadDBToMem();
void qzkBindListInitDatabase(const char *path);
void qzkButtonBindToMemory();
void groupListInitDatabase(const char *path);
void groupListToMemory();
void ElsedevListInitDatabase(const char *path);
void ElseDevDatabaseToDevList();
void devListInitDatabase(const char *path);
void dbdevice_LoadDBToMemDeviceList();
// Master-only lists.
void dbscene_LoadDBToMem();
void dblogic_LoadDBToMem();
void SecurityListToMemory();
void SecurityModeDbToMemory();
void SecurityUserInfoToMemory();
void StandBindLoadDBToMem();
void dbdoorlockUserInfoLoadDBToMemList();
// Clears the six security user records.
void store_ClearSecurityUsers();
