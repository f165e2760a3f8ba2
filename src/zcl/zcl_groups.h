// ZigBee groups: the Groups cluster (0x0004) toward devices, the devices' answers that keep the group list, its
// record file and each endpoint's group table in step, and the gateway's group commands (new id, list, rename,
// members). Group ids are 16 bits everywhere. Every frame here is untracked and goes straight to the serial port,
// so only this gateway's own radio devices are reached. No state of its own: the group list has its lock, the
// device list its guard (never both held here at once). Callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;

// Requests of clients, "Cluster_ID" 4 (the device from "DeviceAddr" and "Epoint", local device list only).
void Device_ZCLGroupAddEqtoGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                 cJSON *Data);
void Device_ZCLGroupViewGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLGroupGetGroupMembership(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                       cJSON *Data);
void Device_ZCLGroupRemoveEqfromGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                      cJSON *Data);
void Device_ZCLGroupRemoveAllGroups(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                    cJSON *Data);
void Device_ZCLGroupAddGroupIfIdentifying(int clientFd, char *Macaddr, unsigned char Endpoint,
                                          unsigned char Sendmode, cJSON *Data);
// "GroupId" and "DeviceList" [{"DeviceAddr","Epoint"}]: one frame per known endpoint, the others skipped.
void Device_ZCLGroupAddEqtoGroup2(int clientFd, cJSON *Data);
void Device_ZCLGroupRemoveEqfromGroup2(int clientFd, cJSON *Data);
// Remove Group sent to the group itself.
void Device_ZCLGroupRemoveGroupId(int clientFd, unsigned short GroupId);

// Gateway commands 201 to 205 ("Cluster_ID" 0); replies for the requester.
void Device_ZCLGroupGetNewGroupId(int clientFd);
void Device_ZCLGroupGetGroupInfo(int clientFd);
void Device_ZCLGroupSetGroupName(int clientFd, unsigned short GroupId, cJSON *Data);
void Device_ZCLGroupGetGroupInfoNoMember(int clientFd);
void Device_ZCLGroupGetGroupMemberById(int clientFd, unsigned short GroupId);

// Builders (nwkAddr in frame order, or a group id low byte first in group mode).
void Device_ZCLGroupAddEqtoGroup2_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                         unsigned char endpoint, unsigned char addrmode, unsigned short GroupId);
void Device_ZCLGroupRemoveEqfromGroup2_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                              unsigned char endpoint, unsigned char addrmode,
                                              unsigned short GroupId);
void Device_ZCLR7XGroupMsRemoveEqtoAllGroup_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                   unsigned char *nwkAddr, unsigned char endpoint,
                                                   unsigned char addrmode);
// A group from a binary record (id at 0, name length at 16, name from 18) of length bytes; nothing of the system
// calls it. An id in use, or a record too short for its name, adds nothing.
void Device_ZCLGroupAddNewGroup(int client, const unsigned char *frame, size_t length);

// The devices' answers: rx as parsed where the frame was received, node the sending endpoint (null when unknown).
void Device_ZCL7XGroupAddGroupResponse(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCL7XGroupViewResponse(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCL7XGroupGetGroupMembershipResponse(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCL7XGroupRemoveGroupResponse(const coord_RxFrame &rx, ZigbeeNode node);
// Their raw-body forms (body from the frame id) parse the body, look the endpoint up and call the typed ones.
void Device_ZCL7XGroupAddGroupResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupViewResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupGetGroupMembershipResponse(unsigned char *rpcBuff);
void Device_ZCL7XGroupRemoveGroupResponse(unsigned char *rpcBuff);
