// An alarm request as any client could send it, straight into its handler with the administrator logged in: the
// first byte picks the command, the rest is the request's "Data" text. The alarm tables live in a scratch root;
// replies go to sinks. Zone status changes of a stored sensor come from the same bytes.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "automation/security_actions.h"
#include "automation/security_engine.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "bus/fanout.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
using Handler = void (*)(int, cJSON *);
// These four adapters drop the unused request, giving handlers that take only a descriptor the
// signature the table needs.
void ZoneList(int fd, cJSON *) { Security_ZoneGetZoneList(fd); }
void ModeList(int fd, cJSON *) { Security_ModeGetModeList(fd); }
void Using(int fd, cJSON *) { Security_ModeGetModeInUsing(fd); }
void Delays(int fd, cJSON *) { Security_ZoneEntryExitGetDelayTime(fd); }
// Feeds a zone status change for one fixed address and endpoint 1. A missing or non-numeric field
// falls back to zone 3 or status 1, while numbers are cut to 16 bits: 65537 arrives as 1.
void Status(int, cJSON *Data) {
    const cJSON *z = cJSON_GetObjectItem(Data, "ZoneId");
    const cJSON *s = cJSON_GetObjectItem(Data, "ZoneStatus");
    uint8_t mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Security_ZoneStatusChangeNotificationHandle(mac, 1, cJSON_IsNumber(z) ? static_cast<unsigned short>(z->valueint) : 3,
                                                cJSON_IsNumber(s) ? static_cast<unsigned short>(s->valueint) : 1);
}
// The position is the command number, so inserting or reordering entries changes what saved inputs
// exercise. New entries at the end also shift the modulo for some first bytes.
const Handler kHandlers[] = {
    Security_AdminLogin, Security_AdminLogout, Security_AdminModifyPassword, Security_AdminResetPassword,
    Security_UserPasswordGetList, Security_UserPasswordSet, Security_UserPasswordDelete, Security_UserPassWordAddTips,
    Security_ZoneAddInputSecurityDevice, Security_ZoneDeleteInputSecurityDevice, Security_ZoneGetInputDeviceList,
    Security_ZoneInputDeviceSetByPass, ZoneList, Security_ZonePushMessageIfDisable, Security_ModeAddNewMode,
    Security_ModeDeleteMode, Security_ZoneInMode, Security_ZoneOutMode, ModeList, Security_ModeGetModeInfoById,
    Delays, Security_ZoneEntryExitSetDelayTime, Security_ZoneGetAllZoneListInfo, Using, Security_ModeDefendingMode,
    Security_ModeWithdrawMode, Security_ModeAddOutputAciton, Security_ModeDeleteOutputAction,
    Security_ModeOutputActionTest, Security_ZoneAddOutputAction, Security_ZoneDeleteOutputAction,
    Security_ZoneGetOutputAction, Security_ZonePushNumberAddRemarkNote, Status,
};

// Order matters: the root is set before paths are built, the three databases are opened before
// their contents are loaded, and the built-in modes are loaded after the stored ones.
bool Init() {
    char root[] = "/tmp/security_handlers_fuzz_XXXXXX";
    if (mkdtemp(root)) platform_SetRootForTest(root);
    std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    print_switch = 0;
    const std::string dir = platform_Path("/home/qdu/qzkDat/");
    SecurityListInitDatabase((dir + "ZbGwSecurityZoneInfoFile.dat").c_str());
    SecurityModeListInitDatabase((dir + "ZbGwSecurityModeInfoFile.dat").c_str());
    SecurityUserInfoListInitDatabase((dir + "ZbGwSecurityUserInfoFile.dat").c_str());
    SecurityListToMemory();
    SecurityModeDbToMemory();
    SecurityUserInfoToMemory();
    Security_ModeGWLoadAtHomeMode();
    Security_ModeGWLoadLeaveHomeMode();
    Security_ModeGWLoadAllZone();
    // The same text is put into requests that carry no token, so the two strings must stay equal.
    SecurityTokenListAddToken("fuzz");
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Setup runs on the first call only. Tables and login state then carry over from input to
    // input, so a result can depend on earlier ones.
    static const bool ready = Init();
    (void)ready;
    // One byte is needed for the command. With nothing after it the text is empty, fails to parse
    // and ends the run below.
    if (size < 1 || size > 0x2000) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    cJSON *request = cJSON_Parse(text.c_str());
    if (request == nullptr) return 0;
    // A token already in the input is kept, so wrong ones and ones of another type reach the
    // handlers too. Arrays and plain values cannot hold the field and pass unchanged.
    if (cJSON_IsObject(request) && !cJSON_GetObjectItem(request, "LoginToken"))
        cJSON_AddStringToObject(request, "LoginToken", "fuzz");
    // With 34 entries, first byte 40 picks index 6, Security_UserPasswordDelete. The request still
    // belongs to this function and is deleted next, so a handler must neither free it nor keep
    // pointers into it.
    kHandlers[data[0] % (sizeof kHandlers / sizeof kHandlers[0])](5, request);
    cJSON_Delete(request);
    return 0;
}
