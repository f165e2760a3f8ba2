// Automation and security operations whose modules are not built yet.
#pragma once

void automation_ClearWeather();
void Logic_ReadSite();
void Scene_SceneExecRecordFromDB();
void Security_ModeGWLoadAtHomeMode();
void Security_ModeGWLoadLeaveHomeMode();
void Security_ModeGWLoadAllZone();
void Scene_SceneInfoUpdateToEPDeviceList();
void Logic_LogicInfoUpdateToEPDeviceList();
void Security_ZoneInfoUpdateToEPDeviceList();
void Scene_GWRebootSceneActionDeviceStatus();
void Logic_TimingCheckLogicActionsIsOKThread();

struct LogicTask;  // a logic action; opaque until the logic engine is built
// The pass-through query action waiting for this answer (frame id, body byte 0), or null.
LogicTask *is_cmp_device_status(unsigned char *rev);
// Hands the answer's data to the waiting query action; 0, or -1.
int recev_device_status_cmp_handler(LogicTask *find, unsigned char *recv);
