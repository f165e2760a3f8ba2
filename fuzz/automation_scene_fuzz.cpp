// Scene requests as any client could send them, straight to the member, removal, rename and listing handlers,
// with one stored light: the reading of "Data", task lists, member lists, the nesting check and the record lines
// meet the input. The first byte picks the command; the scene list is emptied now and then so it stays small.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_root.h"
#include "automation/scene_commands.h"
#include "bus/fanout.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/scene_table.h"

namespace {
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
char kMacText[] = "00124b0001020304";

bool Init() {
    const std::string root = fuzz_MakeRoot("automation_scene_fuzz");
    if (root.empty()) return false;
    platform_SetRootForTest(root);
    std::string dir = platform_Path("/home/qdu/qzkDat");
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return false;
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    print_switch = 0;
    g_GwRunMode = 0;
    g_IfMasterGw = 1;
    devListInitDatabase((dir + "/ZbGwDevicelistFile.dat").c_str());
    sceneListInitDatabase((dir + "/ZbGwScenelistFile.dat").c_str());
    auto n = std::make_shared<Zigbee_InfoList>();
    n->ZigbeeDev = std::make_unique<epInfo_t>();
    std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
    n->ZigbeeDev->endpoint = 1;
    n->OldEq = 1;
    AddZigbeeDevAtHead(n);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Init();
    static unsigned runs = 0;
    if (!ready || size < 1 || size > 0x4000) return 0;
    if (++runs % 256 == 0) SceneListRemoveAllSceneInfo();
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    cJSON *json = cJSON_Parse(text.c_str());
    switch (data[0] % 8) {
    case 0: Scene_AddScene(5, json); break;
    case 1: Scene_AddMemberToSceneUnused_EPDevice(5, kMacText, 1, json); break;
    case 2: Scene_DeleteMemberToScene(5, kMacText, 1, json); break;
    case 3: Scene_ModifySceneName(5, json); break;
    case 4: Scene_GetSceneInfoWithMember(5, json); break;
    case 5: Scene_AddMemberToSceneUnused(5, json); break;
    case 6: Scene_AddMemberToSceneNew(5, json); break;
    default: Scene_DeleteScene(5, json); break;
    }
    cJSON_Delete(json);
    return 0;
}
