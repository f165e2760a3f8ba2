// Device-control operations whose modules are not built yet.
#pragma once

// Handlers of received frames (body from the frame id, as the coordinator dispatcher passes it).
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
// Writes one upload chunk of a broker client (or the cloud) to its open upload file.
void FileTransfer_PublishTopicUploadFileBytesFwriterHandle(unsigned char *rpcBuff, int clientfd);
// Used by the report handlers, until the attribute reads after join and the OTA server are built.
// The wildcard Image Notify that makes the device tell its image type.
void Ota_ImageNotifySPsendReadImageId(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                      unsigned char endpoint, unsigned char addrmode);
// Used by the thing-model property read, until the private door-lock protocol is built. The next private frame id
// (1 to 255, never 0), and the lock's normal-open (Mode 0x10 queries) and volume (0xAA queries) frames.
struct epInfo_t;
unsigned char doorlock_NextPassthroughFrameId();
void Device_ZCLDoorLockNormalOpenSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Mode, epInfo_t *ZbInfo);
void Device_ZCLDoorLockDoorVolumeSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Volume, epInfo_t *ZbInfo);
