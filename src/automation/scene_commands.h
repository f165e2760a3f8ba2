// The scene commands of local clients (800 to 808, 810, 811, 820, 821): create scenes, add, replace and remove
// members, rename, delete (with the scene's uses in logics, alarm zones and standard binds), list, and delayed
// runs; the nesting check; the records of the thing-model host's scenes.
// Handlers run on the thread of the transport that delivered the command; scene changes go through the scene
// list's guard (scene_table.h). The pending delayed runs have one lock of their own; their timers fire on the
// timer service's thread and look the scene up by id.
#pragma once
#include <cstdint>

#include "store/scene_table.h"

struct cJSON;

// {"Data_ID":810,"Data":{}} on "Scene/Error_Respon" to the requester.
void SendScenesError(int Clinetfd);

void Scene_AddScene(int clientFd, cJSON *Data);                                                       // 800
void Scene_AddMemberToSceneUnused_EPDevice(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);  // 801
void Scene_DeleteMemberToScene(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);    // 802
void Scene_DeleteScene(int clientFd, cJSON *Data);                                                    // 803
void Scene_ModifySceneName(int clientFd, cJSON *Data);                                                // 804
void Scene_GetAllSceneInfo(int clientFd);                                                             // 805
void Scene_GetSceneInfoWithMember(int clientFd, cJSON *Data);                                         // 806
void Scene_GetAllSceneInfoWithMember(int clientFd);                                                   // 807
void Scene_OnSceneNewWithTimer(int clientFd, cJSON *Data);                                            // 808, 821
void Scene_AddMemberToSceneUnused(int clientFd, cJSON *Data);                                         // 810
void Scene_OnSceneNewWithTimer_GetOngoingDelayTimeScene(int clientFd);                                // 811
void Scene_AddMemberToSceneNew(int clientFd, cJSON *Data);                                            // 820

// Path of the nesting check: Array_ScenesId[0] counts the ids that follow (at most 31).
constexpr int kNestPathMax = 31;
// 0 when nesting ScenesId below the path's scenes would loop (a full path counts as a loop), else 1.
int Scene_CheckSceneIsNest(unsigned short ScenesId, unsigned short *Array_ScenesId);
// The scene with that id, or none.
SceneNode Scene_GetSceneInfoByScenesId(unsigned short ScenesId);

// The thing-model host's scenes: a record per host scene (created, or its name and status replaced in memory),
// the host's status report of one of them, and the request for the host's list.
void Scene_AddQuvixScene(int SceneType, const char *QuvixSceneSid, const char *QuvixSceneStatus,
                         const char *ScenesName);
void Scene_AddQuvixSceneStatusUpgrade(int SceneType, const char *QuvixSceneSid, const char *QuvixSceneStatus,
                                      const char *ScenesName);
void Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh();

// The uses of a deleted scene: scene actions of every logic, and of the alarm zones 1, 2 and 254.
void Scene_DeleteSceneUpdateLogicAction(unsigned short ScenesId);
void Scene_DeleteSceneUpdateSecurityAction(unsigned short ScenesId);
// {"Data_ID":803,"Data":{"Result":..,"ScenesId":..}} to all clients on "Scene/Remove_Respon".
void Scene_DeleteSceneResult(int Clientfd, int Result, int ScenesId);
// Removes the first pause member with that number; 1, or 0 when the scene has none.
int Scene_DeleteMemberToScene_DelayTime(unsigned short ScenesId, unsigned short MemberNumber);

// Tests: drops every pending delayed run.
void scene_ClearDelayedRunsForTest();
