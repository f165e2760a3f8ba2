// Running the gateway's scenes: the worker (a thread per request, at most three, one running at a time), the
// inline run in the caller's thread, the immediate run without acknowledgement tracking, the end-of-run event 812
// and the record of open scenes ("ExecutedScene").
// The slot count and the run turn change together under one mutex; a pause of a worker ends early when another
// worker has taken a slot since. A run copies the member list it walks (members are shared nodes), so deleting a
// member or the scene during a run never frees what the run reads; the acknowledgement bytes are atomic.
// Workers are joined at the daemon's stop, and every wait of a run ends at a stop.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "store/scene_table.h"

struct cJSON;
struct epInfo_t;

// The run-time bytes of scenes and members (IsOpen, Isexecuting, IsSceneKeyPress, ZCLFrameId, ZCLDefaultRsp) are
// written by runs, the Default Response handler and the break check on their own threads: go through these.
inline uint8_t scene_LoadByte(const uint8_t &b) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b)).load(std::memory_order_acquire);
}
inline void scene_StoreByte(uint8_t &b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_release); }
inline uint8_t scene_ExchangeByte(uint8_t &b, uint8_t v) { return std::atomic_ref<uint8_t>(b).exchange(v); }

// Worker run: nothing for a null, executing or open scene, or when no slot is free.
void Scene_OnSceneNew(const SceneNode &Record);
// Inline run in the caller's thread; returns at its end.
void Scene_OnSceneNewThreadNest(const SceneNode &Record);
// Button panels and logic actions: with a cloud account id the inline run, else the immediate run.
void Scene_OnSceneNewById(unsigned short ScenesId);
void Scene_OnSceneNewByIdLogic(unsigned short ScenesId);
// Alarm actions: with a cloud account id the worker, else the immediate run.
void Scene_OnSceneNewByIdSecurity(unsigned short ScenesId);
// Immediate run: members sent at once (or after their delay, by timers), the scene marked open at once.
void Scene_OnScenes3Unused(const SceneNode &Record);

// Sends one member as a run does: every task of a device member (with a new frame id, default response on,
// the member's acknowledgement reset), a nested scene run inline. Waits 80 ms after each task, 1.6 s for an end
// device.
void Scene_OnSceneNewThread_OnSceneAction(const SceneMember &p_ScenesDev);
// Whether a task sends a frame; the immediate run (trackedRun false) leaves out the thermostat's attribute 0x1000.
bool Scene_TaskSendsFrame(const TaskList &task, bool trackedRun);
// One task's frame to the device (frame id given, default response on). False when the task sends nothing.
bool Scene_SendTask(const TaskList &task, uint8_t frameId, epInfo_t *ZbInfo);

// What the scenes tell the slave gateways (events 812 and 809, the deletion notice 601) and ask of the thing-model
// host leaves through this port; daemon/ fills it with the master/slave link and the bridge at start-up. Unset,
// nothing is sent.
struct ScenePorts {
    void (*toSlaves)(const char *text, int length);
    // Run the host's scene of that sid (a scene of type 1 stands for it).
    int (*runHostScene)(const char *sceneSid);
    // Send the host the request for its scene list (its "id" and "time_stamp" set).
    int (*askHostScenes)(cJSON *request);
};
void scene_SetPorts(const ScenePorts &ports);
void scene_SendToSlaves(const std::string &text);
void scene_RunHostScene(const char *sceneSid);
void scene_AskHostScenes(cJSON *request);

// Event 812: to the slave gateways, to all clients on "Scene/Exec_Respon" and to the cloud's data collection.
void SceneExecRespon(unsigned short ScenesId, unsigned char IsOpen, const char *ScenesName);

// Open-scene record: the 32 slots of OpenScenesId (0 free), mirrored in "ExecutedScene".
// IsOn 1 puts the id into the first free slot, 0 clears its slot; the file is rewritten after a change.
void Scene_SceneExecRecord(unsigned short SceneId, unsigned char IsOn);
// Rewrites the file from the slots (a new file renamed over the old one).
void Scene_SceneExecRecordToDB();
// At start, before the scene table loads: the file's ids into the slots. -1 when the file cannot be opened.
int Scene_SceneExecRecordFromDB();

// Default Responses: marks every member of that device, endpoint and frame id; how many matched.
int Scene_ZCLDefaultRspMark(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId);

// Tests: free worker slots, and whether a worker holds the run turn.
int scene_FreeSlotsForTest();
bool scene_TurnHeldForTest();
