#include "automation/automation_standin.h"

#include "runtime/standin.h"

void automation_ClearWeather() { standin_Skipped("g_Weather"); }
void Logic_ReadSite() { standin_Skipped(__func__); }
void Scene_SceneExecRecordFromDB() { standin_Skipped(__func__); }
void Security_ModeGWLoadAtHomeMode() { standin_Skipped(__func__); }
void Security_ModeGWLoadLeaveHomeMode() { standin_Skipped(__func__); }
void Security_ModeGWLoadAllZone() { standin_Skipped(__func__); }
void Scene_SceneInfoUpdateToEPDeviceList() { standin_Skipped(__func__); }
void Logic_LogicInfoUpdateToEPDeviceList() { standin_Skipped(__func__); }
void Security_ZoneInfoUpdateToEPDeviceList() { standin_Skipped(__func__); }
void Scene_GWRebootSceneActionDeviceStatus() { standin_Skipped(__func__); }
void Logic_TimingCheckLogicActionsIsOKThread() { standin_Skipped(__func__); }

LogicTask *is_cmp_device_status(unsigned char *) { return nullptr; }  // no logic waits while there is none
int recev_device_status_cmp_handler(LogicTask *, unsigned char *) {
    standin_Skipped(__func__);
    return -1;
}
