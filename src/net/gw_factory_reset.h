// Factory reset of the gateway: empties the data files, drops the tables, clears Wi-Fi, identity and login address,
// has the thing-model host unbind and the coordinator forget its network, then reboots. The three entries run the
// same sequence on the requester's thread; they never return to normal operation (run mode 4 ends the readers).
// Board commands go through the board layer, so on this machine they are only recorded.
#pragma once

struct cJSON;

// The reset key (UDP text protocol): devices are always purged.
void Device_ResetGwByKey();
// Command 160: a non-zero number "DelAllInfo" purges the devices one by one.
void Device_ResetGwByApp(cJSON *Data);
// The thing-model host's driver factory reset: devices are always purged.
void Device_ResetGwByLink();
// The coordinator's factory-new frame, written straight to the serial port.
void Device_ZBCoordFNew();

// Each empties one file of "/home/qdu/qzkDat" (created when missing; one that cannot be opened is skipped).
void Device_ClearZbGwQzkButtonBindFiledat();
void Device_ClearZbGwElseDevicelistFiledat();
void Device_ClearZbGwDevicelistFiledat();
void Device_ClearZbGwBindlistFiledat();
void Device_ClearZbGwLogiclistFiledat();
void Device_ClearZbGwName();
void Device_ClearZbGwScenelistFiledat();
void Device_ClearZbGwSecurityModeInfoFiledat();
void Device_ClearZbGwSecurityUserInfoFiledat();
void Device_ClearZbGwSecurityZoneInfoFiledat();
void Device_ClearZbGwSitedat();
void Device_ClearZBMAC();
void Device_ClearDriveCodeFile();
void Device_ClearImageType();
void Device_ClearExecutedScene();
// Also clears the gateway name in memory.
void Device_ClearGWName();
void Device_ClearqzkDatSTM32SerialPortVirtualDriverDriverID();
void Device_ClearqzkDatAISpeakerUDPBroadcatVirtualDriverDriverID();
void Device_ClearGWZBCoordImageType();
void Device_ClearMiniGwVirtualDevId();
void Device_ClearTemplateSetupIni();
// Moves the data archive aside.
void Device_RmQzkDatTgz();
