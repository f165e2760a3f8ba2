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
