// The scene tables kept inside devices, through the Scenes cluster (0x0005): add an on/off scene, view, remove,
// remove all, store, recall (to a group) and get membership. The gateway's own scenes are the automation's; the
// devices' Scenes answers are not interpreted and no handler replies. Frames are untracked and go straight to the
// serial port. No state; callable from any thread.
#pragma once
#include <cstdint>

struct cJSON;

// Requests of clients, "Cluster_ID" 5; the device from "DeviceAddr" and "Epoint" (local device list only).
void Device_ZCLSceneAddSceneOnoff(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                  cJSON *Data);
void Device_ZCLSceneViewScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLSceneRemoveScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                cJSON *Data);
void Device_ZCLSceneRemoveAllScenes(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                    cJSON *Data);
void Device_ZCLSceneStoreScene(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                               cJSON *Data);
void Device_ZCLSceneGetSceneMembership(int Clinet, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
                                       cJSON *Data);
// Recall goes to the group "GroupId"; no device is looked up.
void Device_ZCLScenesRecallSceneCommand(int Clinet, cJSON *Data);

// Recall Scene for any address (nwkAddr in frame order, or the group id low byte first); nothing of the system
// calls it.
void Device_ZCLScenesRecallSceneCommand_SPSend(unsigned char Frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                               unsigned char endpoint, unsigned char addrmode,
                                               unsigned short GroupId, unsigned char ScenesId);
