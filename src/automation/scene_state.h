// Keeping open scenes true: the per-endpoint scene lists, the break check on every reported attribute (an open
// scene closes when a member device leaves its task's state, and every open scene that nests it closes too),
// event 809, the read-back of open scenes' devices after a restart, removal of a device from all scenes, and the
// slave gateway's mirror of the master's open and close events.
// No state of its own: the scene list and its guard (scene_table.h), the device lists and theirs. An endpoint's
// list holds at most 32 ids (31 at load); ids of deleted scenes are skipped.
#pragma once
#include <cstdint>

#include "store/scene_table.h"

struct Zigbee_InfoList;
struct cJSON;

constexpr int kEndpointScenesMax = 32;

// At load: every scene id into the lists of its device members' endpoints (at most 31 each).
void Scene_SceneInfoUpdateToEPDeviceList();
// The id into (or out of) one endpoint's list: a node of the device list, or of the other-gateway list.
void Scene_AddMemberToSceneNew_EPDeviceListLocalGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId);
void Scene_AddMemberToSceneNew_EPDeviceListElseGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId);
void Scene_DeleteMemberToSceneEPDeviceListLocalGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId);
void Scene_DeleteMemberToSceneEPDeviceListElseGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId);

// A deleted or leaving device (8 stored MAC bytes) leaves every scene; changed scenes are rewritten.
void Scene_DeleteMemberToAllScenes(const uint8_t *MacAddr);

// Whether a reported value contradicts the state a task sets (the task names that cluster and attribute).
bool Scene_TaskStateBroken(const TaskList &task, uint16_t ClusterId, uint16_t AttributeId, int32_t AttributeData);
// The break check of one reported attribute of a device endpoint, over the endpoint's scene list.
void Scene_EPDeviceStatusIsBreakScene(const uint8_t *MacAddr, uint8_t Epoint, uint8_t ScenesNum,
                                      const uint16_t *Scenes, uint16_t ClusterId, uint16_t AttributeId,
                                      int32_t AttributeData);
// The scenes' side of the events below them: the break check of each value reported or read (either list), and a
// removed device leaving every scene.
struct zcl_AttributeEvent;
struct devices_Event;
void Scene_OnAttributeEvent(const zcl_AttributeEvent &event);
void Scene_OnMembershipEvent(const devices_Event &event);
// Closes the open scenes that nest the given one, and theirs in turn.
void Scene_SceneBreakNestHandle(unsigned short ElseSceneId);
// Event 809: to the slave gateways, key LEDs off, out of the open-scene record, to all clients.
void SceneBreakRespon(unsigned short ScenesId, const char *ScenesName);
// The scene's first device member of that MAC and endpoint, or none.
SceneMember Scene_GetSceneActionByMACEP(const SceneNode &SceneRecord, const uint8_t *Mac, uint8_t Epoint);
// After a restart: asks the devices of open scenes for the states their tasks set.
void Scene_GWRebootSceneActionDeviceStatus();

// Slave side of the gateway link: 812 marks the "ScenesId" open in the open-scene record, 809 closed; the
// master's deletion notice (601) removes the scene's line from the scene file.
void Scene_DomainGWOnSceneHandle(cJSON *Data, int DataId);
void Scene_DeleteSceneDB(cJSON *Data);

// Rewrites the scene's line (delete, then add; the slaves are told both). When the new line would not fit, the
// stored one stays: false.
bool scene_RewriteRecord(const SceneNode &scene);
// The master's notice to its slaves that the scene's line is gone (601).
void scene_SendDeleteNotice(unsigned short ScenesId);
