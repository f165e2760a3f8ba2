// Door locks of the standard Door Lock cluster (0x0101): the clients' lock, unlock, PIN and RFID user and log
// requests, and the locks' answers and events, published to every client and the cloud, raised as thing-model events
// and fed to the door-lock logic triggers. Frames go straight to the serial port. No state; requests run on the
// dispatch threads, frame handlers on the serial reader (or the master/slave link for relayed events).
#pragma once
#include <cstdint>

#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;

// Requests of clients, "Cluster_ID" 257 (the lock from "DeviceAddr" and "Epoint", local device list only).
void LockDoor(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);  // 0, 1
void DoorLockRegisterUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
                          cJSON *Data);  // 5, 22
void DoorLockGetUserStatus(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
                           cJSON *Data);  // 6, 23
void DoorLockDelUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
                     cJSON *Data);  // 7, 24
void DoorLockDelAllUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
                        cJSON *Data);  // 8, 25
void DoorLockGetLogRecordCommand(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
                                 cJSON *Data);  // 4

// Builders (nwkAddr in frame order); codes are taken as given, at most 127 bytes.
void LockDoor_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command, const char *pin);
void DoorLockRegisterUser_SPsend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command,
                                 uint16_t userId, uint8_t userStatus, uint8_t userType, const char *code);
void DoorLockGetUserStatus_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command,
                                  uint16_t userId);
void DoorLockDelUser_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command, uint16_t userId);
void DoorLockDelAllUser_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command);
void DoorLockGetLogRecordCommand_SPSend(unsigned char *nwkAddr, unsigned char endpoint, uint16_t logIndex);

// The locks' frames: rx as parsed where the frame was received, node the sending endpoint (null when unknown).
// IsElse 1: relayed by another gateway of the home, node from that gateway's list.
void Device_DoorLockLockUnlockDoorRespondCommandHandle(const coord_RxFrame &rx, ZigbeeNode node, unsigned char commid);
void Device_DoorLockOperatingEventNotificationCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                            unsigned char IsElse);
void Device_DoorLockProgrammingEventNotificationCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                              unsigned char IsElse);
void Device_DoorLockGetLogRecordResponseCommandHandle(const coord_RxFrame &rx, ZigbeeNode node, unsigned char IsElse);
// Their raw-body forms (body from the frame id) parse the body, look the endpoint up in the list IsElse names and
// call the typed ones.
void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *rpcBuff, unsigned char commid);
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *rpcBuff, unsigned char IsElse);
