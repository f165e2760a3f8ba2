// Device-control operations whose modules are not built yet.
#pragma once
#include <atomic>

extern std::atomic<int> g_IfRebootGetDeviceAttrValueStatus;  // second attribute-read pass after a restart

void Device_GWRebootGetDeviceNecessaryAttributesMain();
void Device_GWRebootGetDeviceNecessaryAttributesThread();

// Handlers of received frames (body from the frame id, as the coordinator dispatcher passes it).
void Device_ZCLDefaultResponse(unsigned char *rpcBuff);
void Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(unsigned char *rpcBuff);
void Device_ZCLReadRspCmdHandleGW(unsigned char *rpcBuff);
void Device_ZCLWriteRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLConfigReprotRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLReadReportCFGRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLReportCmdHandleGW(unsigned char *rpcBuff);
void Device_ZCLDiscoverAttrsRspCmdHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCL7XGroupAddGroupResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupViewResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupGetGroupMembershipResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupRemoveGroupResponse(unsigned char *rpcBuff);
void Device_ZCLAlarmsGetAlarmInformHandle(unsigned char *rpcBuff);
void Device_ZCLAlarmsGetRecordHandle(unsigned char *rpcBuff);
void Ota_QueryNextImageRequestHandle(unsigned char *rpcBuff);
void Ota_ImageBlockRequestHandle(unsigned char *rpcBuff);
void Ota_ClientImageBlockResponseHandle(unsigned char *rpcBuff);
void Ota_UpgradeEndRequestHandle(unsigned char *rpcBuff);
void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *rpcBuff, unsigned char commid);
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(unsigned char *rpcBuff);
