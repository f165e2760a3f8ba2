// The scene table: "ZbGwScenelistFile.dat" and the scene list. The list and every member list are guarded by
// sceneList_Guard(): look-ups walk under its shared hold and changes take it exclusive; nodes are shared, so a
// scene handed out stays valid while its holder keeps it. Lock order: this guard, then the record-engine lock.
// Every appended line is handed to the master/slave link (data id 225); a removal sends no notice.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class ListGuard;
struct parsingResult_t;

constexpr int kSceneNameMax = 32;
constexpr int kSceneSidMax = 63;
constexpr int kSceneMembersMax = 128;
constexpr int kSceneTasksMax = 8;
constexpr unsigned char kSceneRecordDataId = 225;

struct TaskList {
    uint8_t TaskType = 0;  // 1 on/off, 3 level, 4 hue and saturation, 5 thermostat, 6 window covering
    int32_t Data1 = 0;
    int32_t Data2 = 0;
};

// One member: 0 a device endpoint with tasks, 1 a nested scene, 2 a pure delay.
struct ScenesDeviceList {
    uint8_t Type = 0;
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t Epoint = 0;
    uint8_t TaskNum = 0;  // at most kSceneTasksMax
    uint16_t DelayTime = 0;
    uint16_t MemberNumber = 0;
    uint16_t ElseScenesId = 0;
    TaskList Task[kSceneTasksMax];
    uint8_t ZCLFrameId = 0;     // run-time
    uint8_t ZCLDefaultRsp = 0;  // run-time
    std::shared_ptr<ScenesDeviceList> next;
};
using SceneMember = std::shared_ptr<ScenesDeviceList>;

struct SceneRecord_t {
    uint8_t datVersion = 0;
    uint16_t DelayTime = 0;
    time_t OpenSceneCurTime = 0;  // run-time
    uint16_t ScenesId = 0;
    char Name[kSceneNameMax + 1] = {};
    uint16_t SceneType = 0;  // 0 local, 1 mirrors a thing-model scene
    char QuvixSceneSid[kSceneSidMax + 1] = {};
    char QuvixSceneStatus[kSceneSidMax + 1] = {};
    uint16_t QuvixSceneSidReflash = 0;  // run-time
    uint16_t MemberNum = 0;             // members in p_HeadMembers
    uint8_t IsOpen = 0;                 // run-time, rebuilt at load
    uint8_t IsCloseKeyLED = 0;
    uint8_t Isexecuting = 0;
    uint8_t IsSceneKeyPress = 0;
    uint8_t IsSceneKeyPressNum = 0;
    SceneMember p_HeadMembers;  // run order
    std::shared_ptr<SceneRecord_t> next;
};
using SceneNode = std::shared_ptr<SceneRecord_t>;

extern std::atomic<int> g_SceneNum;
extern std::atomic<uint8_t> g_SceneListForeachFlag;
extern std::atomic<uint8_t> g_SceneListDelFlag;
// Scenes open before the restart, filled by the scene engine before the tables open; unused entries hold 0.
extern uint16_t OpenScenesId[32];

ListGuard &sceneList_Guard();
// The first scene (under a walk of its own).
SceneNode sceneList_Head();

void sceneListInitDatabase(const char *path);
// The scene's line, or none when it does not fit (more than 128 members, 8 tasks, or the line limit).
const char *sceneListComposeRecord(const SceneRecord_t *scene, std::string *buffer);
// Parses into *out (members in line order); the parse result code (0 or 1: accepted).
int scene_ParseLine(const char *line, SceneRecord_t *out, parsingResult_t *result = nullptr);
// Key: the scene id (uint16_t). 0 the line's scene, 2 another, 3 a line that does not read.
int SceneListCheckKeyBySceneIdGroupId(const char *line, const void *key);
int dbscene_LoadDBToMem();

SceneNode sceneListGetRecordByGSId(uint16_t id);
uint16_t DBScene_GetUnusedSceneId();
void SceneListAddScene(SceneNode scene);
// Appends the scene's line and hands it to the master/slave link; false when it was not stored.
bool sceneDbAddscene(const SceneRecord_t *scene);
// Stores a changed scene in place of its line (the new line before the old one goes) and hands the line on;
// false keeps the old line. Peers that only append need the removal notice first (the caller sends it).
bool sceneDbRewriteScene(const SceneRecord_t *scene);
void sceneDbRemoveSceneByGSId(uint16_t id);
// Merges or appends the member; none for an unknown id or a member the scene cannot hold.
SceneNode SceneListAddMember(uint16_t id, const ScenesDeviceList &member);
int SceneListDelMember(uint16_t id, const char *macText, uint8_t endpoint);
int SceneListDelMemberByMac(uint16_t id, const uint8_t mac[8]);
int SceneListDelElseSceneMember(uint16_t id, uint16_t elseSceneId);
int ScencesListRemoveScene(uint16_t id);
// A line from the master, appended unchanged when it is one whole scene line.
bool Scene_AddRecordOfDat(const char *line);
void SceneListRemoveAllSceneInfo();
int sceneCheckIsOnBeforeReboot(uint16_t id);
// Tests: empties the list without touching the file and closes the table.
void sceneList_CloseDatabase();
