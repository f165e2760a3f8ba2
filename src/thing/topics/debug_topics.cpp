/*
 * Serves test publications: the entry handler parses the payload, picks a rule by topic and runs
 * that rule's action on the request. An action relays a copy to the host on a fixed topic, runs a
 * bridge handler whose reply is discarded, or combines such steps. Afterwards the request goes,
 * masked, to the debug channel, unless the matched rule withholds it. The switch read by
 * thing_TestTopicsEnabled gates the entry handler only; the relay functions can be called without
 * it.
 */
#include "thing/topics/debug_topics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include "binding/bind_set.h"
#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "thing/services/device_oid_list.h"
#include "thing/services/door_services.h"
#include "thing/services/driver_upgrade.h"
#include "thing/services/function_sid_list.h"
#include "thing/services/gateway_time.h"
#include "thing/model/mapping_table.h"
#include "thing/services/property_down.h"
#include "thing/services/property_up.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "thing/services/scene_events.h"
#include "thing/link/uplink.h"

namespace {
constexpr char kLogTag[] = "QuvixZBDriver";
// Both limits count bytes. Mapping nodes get the larger one because a node printed as JSON can be
// far longer than a request line.
constexpr size_t kDebugLineMax = 2048;
constexpr size_t kMappingLineMax = 102400;

int sTestTopics = -1;  // -1 not read yet; written at start or by tests only

// Cuts without regard to content: a 3000-byte line under kDebugLineMax goes out as its first 2048
// bytes, so a cut JSON line no longer parses.
void PublishDebug(const std::string &text, size_t limit) {
    bus_Debug(text.size() > limit ? text.substr(0, limit) : text);
}

using Action = void (*)(cJSON *request);

// Taking the topic as a template argument gives each topic a function of its own that fits the
// plain Action pointer, so the rule table needs no extra topic column.
template <const char *Topic>
void RelayOn(cJSON *request) {
    ZBDriver_QuvixTestCommonZbToLinkToZb(Topic, request);
}

// Handlers the host's topics reach under the mapping lock get it here too.
template <cJSON *(*Handler)(cJSON *)>
void RunLocked(cJSON *request) {
    // The lock is held until the reply has been freed. No client receives that reply; a null one
    // is fine, since cJSON_Delete ignores null.
    std::lock_guard lock(operate_sid_list_mutex);
    cJSON_Delete(Handler(request));
}

// These are named arrays because a string literal cannot be a template argument, which RelayOn
// needs.
constexpr char kPropertyDownTest[] = "/zb_test/base/ipc/thing/property/down";
constexpr char kPropertyDown[] = "/base/ipc/thing/property/down";
constexpr char kPropertyRead[] = "/zb_test/base/ipc/thing/property/read";
constexpr char kPropertyUp[] = "/zb_test/base/ipc/thing/property/up";
constexpr char kLogicListGet[] = "/zb_test/user/ipc/custom/logic/list/get";
constexpr char kLogicEdit[] = "/zb_test/user/ipc/custom/logic/edit";
constexpr char kLogicDelete[] = "/zb_test/user/ipc/custom/logic/delete";
constexpr char kLogicGet[] = "/zb_test/user/ipc/custom/logic/get";
constexpr char kBackupRequest[] = "/zb_test/user/ipc/custom/driver/bakcup/request";
constexpr char kRestoreRequest[] = "/zb_test/user/ipc/custom/driver/restore/request";
constexpr char kRestoreNotice[] = "/zb_test/user/ipc/custom/driver/restore/notice";
constexpr char kDoorRemoteOpen[] = "/zb_test/base/ipc/thing/service/doorRemoteOpen/down";
constexpr char kDoorPwdAdd[] = "/zb_test/base/ipc/thing/service/doorPwdAdd/down";
constexpr char kDoorPwdDel[] = "/zb_test/base/ipc/thing/service/doorPwdDel/down";
constexpr char kDoorPwdFreeze[] = "/zb_test/base/ipc/thing/service/doorPwdFreeze/down";
constexpr char kDoorPwdGet[] = "/zb_test/base/ipc/thing/service/doorPwdGet/down";
constexpr char kDoorPwdVerify[] = "/zb_test/base/ipc/thing/service/doorPwdVerify/down";
constexpr char kRestoreData[] = "/zb_test/user/ipc/custom/device/restore/data/request";
constexpr char kFactoryReset[] = "/zb_test/user/ipc/custom/driver/factory_reset";
constexpr char kGroupEdit[] = "/zb_test/user/ipc/custom/device/group/control/edit";
constexpr char kGroupDelete[] = "/zb_test/user/ipc/custom/device/group/control/delete";
constexpr char kGroupDown[] = "/zb_test/user/ipc/custom/device/group/control/down";
constexpr char kGroupRead[] = "/zb_test/user/ipc/custom/device/group/control/property/read";

// The handler goes first, so the relay sends the request as the handler left it. The lock taken in
// RunLocked is released before the relay starts.
template <cJSON *(*Handler)(cJSON *), const char *Topic>
void RunLockedThenRelay(cJSON *request) {
    RunLocked<Handler>(request);
    RelayOn<Topic>(request);
}

// The mapping dump and the two list uploads come before the request to the host. The request is
// sent even when the dump stops early for want of a table.
void FunctionListGet(cJSON *r) {
    ZBDriver_QuvixTestMappingTableGet();
    ZBDriver_QuvixTestCustomFunctionListGet(r);
}
void DeviceListGet(cJSON *r) {
    ZBDriver_QuvixTestMappingTableGet();
    ZBDriver_QuvixTestCustomDeviceListGet(r);
}
// Property down takes the locks it needs itself, as on the host's road.
void PropertyDown(cJSON *r) { cJSON_Delete(QuvixDevice_ThingPropertyDown(r)); }
// Relays before handling, the reverse of RunLockedThenRelay, so the host gets the request before
// the handler can alter it.
void PropertyUp(cJSON *r) {
    RelayOn<kPropertyUp>(r);
    RunLocked<QuvixDevice_ThingPropertyUpByVEZAdid>(r);
}
void PrintMapping(cJSON *) {
    std::lock_guard lock(operate_sid_list_mutex);
    QuvixDevice_PrintfFunctionSidListJson();
}
// The read of the bound sids is always started; the dump of the status table follows only while
// debug_onoff is 1.
void ReadBoundSids(cJSON *) {
    Bind_ReadcontrolledSid();
    if (debug_onoff.load() != 1) return;
    // The status table has its own lock; operate_sid_list_mutex is not taken here.
    std::lock_guard lock(thing_SidStatusLock());
    for (const VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) {
        if (!e.IsUsed) continue;
        // One object per used slot, so the line limit applies to each entry and not to the whole
        // table.
        JsonPtr line(cJSON_CreateObject());
        cJSON_AddStringToObject(line.get(), "sid", e.sid);
        cJSON_AddStringToObject(line.get(), "key", e.key);
        cJSON_AddStringToObject(line.get(), "value", e.value);
        PublishDebug(bus_PrintJson(line.get(), false), kDebugLineMax);
    }
}
void GatewayTime(cJSON *) { QuvixDevice_UserIpcCustomGatewayTimeGet(); }

// Adapts the int-returning relays to Action. Their result is dropped, so a relay that returns -1
// does not change what the publication handler returns.
template <int (*Relay)(cJSON *)>
void Named(cJSON *r) {
    Relay(r);
}

// An entry's text is a fragment to look for anywhere in the topic, not a whole topic or a prefix.
struct Rule {
    const char *text;
    Action action;
    bool mirrored;  // door services carry passwords and are not copied to the debug channel
};

// Tried in order; the first rule whose text occurs in the topic is taken (several texts contain others).
const Rule kRules[] = {
    {"/custom/function/list/get", FunctionListGet, true},
    {"/custom/function/edit", Named<ZBDriver_QuvixTestCustomFunctionEdit>, true},
    {"/custom/function/attribute/edit", Named<ZBDriver_QuvixTestCustomFunctionAttributeEdit>, true},
    {"/custom/function/attribute/get", Named<ZBDriver_QuvixTestCustomFunctionAttributeGet>, true},
    {"/thing/property/down", RelayOn<kPropertyDownTest>, true},
    {"down_zb_link_zb", RelayOn<kPropertyDownTest>, true},
    {"down_zb_dev", PropertyDown, true},
    {"down_zb_link", RelayOn<kPropertyDown>, true},
    {"/thing/property/read", RelayOn<kPropertyRead>, true},
    {"/thing/property/up", PropertyUp, true},
    {"/custom/scene/list/get_reply", RunLocked<QuvixScene_CustomSceneListGetReply>, true},
    {"/custom/scene/add", Named<ZBDriver_QuvixTestCustomSceneAdd>, true},
    {"custom/scene/list/get", Named<ZBDriver_QuvixTestCustomSceneListGet>, true},
    {"/custom/scene/delete", Named<ZBDriver_QuvixTestCustomSceneDelete>, true},
    {"/custom/scene/execute", Named<ZBDriver_QuvixTestCustomSceneExecute>, true},
    {"/custom/scene/get", Named<ZBDriver_QuvixTestCustomSceneGet>, true},
    {"custom/logic/list/get", RelayOn<kLogicListGet>, true},
    {"custom/logic/edit", RelayOn<kLogicEdit>, true},
    {"custom/logic/delete", RelayOn<kLogicDelete>, true},
    {"custom/logic/get", RelayOn<kLogicGet>, true},
    {"/custom/printf", PrintMapping, true},
    {"/thing/topo/add/notify", Named<ZBDriver_QuvixTestThingTopoAddNotify>, true},
    {"/thing/topo/delete/notify", Named<ZBDriver_QuvixTestThingTopoDeleteNotify>, true},
    {"/custom/device/list/get", DeviceListGet, true},
    {"/custom/device/delete/zb/link/zb", Named<ZBDriver_QuvixTestCustomDeviceDeleteZbLinkZb>, true},
    {"/custom/device/delete/zb/link", Named<ZBDriver_QuvixTestCustomDeviceDelete>, true},
    {"/custom/device/delete/zb/device", RunLocked<QuvixDevice_DeviceOidDeleteRecvHandle>, true},
    {"/custom/driver/device/upgrade/request", RunLocked<QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest>, true},
    {"/custom/driver/bakcup/request", RelayOn<kBackupRequest>, true},
    {"/custom/driver/restore/request", RelayOn<kRestoreRequest>, true},
    {"/custom/driver/restore/notice", RelayOn<kRestoreNotice>, true},
    {"/thing/service/doorRemoteOpen/down", RelayOn<kDoorRemoteOpen>, false},
    {"/thing/service/doorPwdAdd/down", RelayOn<kDoorPwdAdd>, false},
    {"/thing/service/doorPwdDel/down", RunLockedThenRelay<QuvixDevice_ThingServiceDoorPwdDelDown, kDoorPwdDel>, false},
    {"/thing/service/doorPwdFreeze/down",
     RunLockedThenRelay<QuvixDevice_ThingServiceDoorPwdFreezeDown, kDoorPwdFreeze>, false},
    {"/thing/service/doorPwdGet/down", RunLockedThenRelay<QuvixDevice_ThingServiceDoorPwdGetDown, kDoorPwdGet>, false},
    {"/thing/service/doorPwdVerify/down",
     RunLockedThenRelay<QuvixDevice_ThingServiceDoorPwdVerifyDown, kDoorPwdVerify>, false},
    {"/custom/device/restore/data/request", RelayOn<kRestoreData>, true},
    {"/Read_BindSid", ReadBoundSids, true},
    {"/custom/gateway/time/get", GatewayTime, true},
    {"/custom/driver/factory_reset", RelayOn<kFactoryReset>, true},
    {"/custom/device/group/control/list", Named<ZBDriver_QuvixTestCustomDeviceGroupControlList>, true},
    {"/custom/device/group/control/edit", RelayOn<kGroupEdit>, true},
    {"/custom/device/group/control/delete", RelayOn<kGroupDelete>, true},
    {"/custom/device/group/control/down", RelayOn<kGroupDown>, true},
    {"/custom/device/group/control/property/read", RelayOn<kGroupRead>, true},
};

// Because matching is by substring, a longer text must stand before one it contains. A topic
// ending in "/custom/device/delete/zb/link/zb" also holds "/custom/device/delete/zb/link"; with
// those two rules swapped it would get the plain delete relay. The same holds for
// "down_zb_link_zb" before "down_zb_link", and "/custom/scene/list/get_reply" before
// "custom/scene/list/get". Null when no text occurs.
const Rule *RuleOf(std::string_view topic) {
    for (const Rule &r : kRules)
        if (topic.find(r.text) != std::string_view::npos) return &r;
    return nullptr;
}
}  // namespace

// The first call settles the answer for the process, so a later change of the environment has no
// effect. Only the exact text "1" enables the topics: "true", "01" or an unset variable all give
// 0.
bool thing_TestTopicsEnabled() {
    if (sTestTopics < 0) {
        const char *v = std::getenv("MESHHUBD_THING_TEST");
        sTestTopics = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return sTestTopics == 1;
}

// Also keeps the environment from being read afterwards, since the value is no longer -1.
void thing_SetTestTopicsForTest(bool on) { sTestTopics = on ? 1 : 0; }

// The base of the named relays. The uplink gets a deep copy, so Data remains unchanged and the
// caller's to free. A result of 0 says only that the uplink was called, not that the host received
// anything.
int ZBDriver_QuvixTestCommonZbToLinkToZb(const char *Topic, cJSON *Data) {
    if (Topic == nullptr || Data == nullptr) return -1;
    JsonPtr copy(cJSON_Duplicate(Data, 1));
    thing_SendUplink(Topic, copy.get());
    return 0;
}

// This and the following relays each fix one host topic and differ in nothing else. The rule text
// that selects a relay need not equal the topic it sends.
int ZBDriver_QuvixTestCustomFunctionListGet(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/function/list/get", Data);
}
int ZBDriver_QuvixTestCustomFunctionEdit(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/function/edit", Data);
}
int ZBDriver_QuvixTestCustomFunctionAttributeEdit(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/custom/function/attribute/edit", Data);
}
int ZBDriver_QuvixTestCustomFunctionAttributeGet(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/function/attribute/get", Data);
}
int ZBDriver_QuvixTestCustomSceneAdd(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/scene/add", Data);
}
int ZBDriver_QuvixTestCustomSceneListGet(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/scene/list/get", Data);
}
int ZBDriver_QuvixTestCustomSceneDelete(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/scene/delete", Data);
}
int ZBDriver_QuvixTestCustomSceneExecute(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/scene/execute", Data);
}
int ZBDriver_QuvixTestCustomSceneGet(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/scene/get", Data);
}
int ZBDriver_QuvixTestThingTopoAddNotify(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/base/gw_id/thing/topo/add/notify", Data);
}
int ZBDriver_QuvixTestThingTopoDeleteNotify(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/thing/topo/delete/notify", Data);
}
int ZBDriver_QuvixTestCustomDeviceListGet(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/device/list/get", Data);
}
// Sends the delete path with the "/zb_test" prefix, while ZBDriver_QuvixTestCustomDeviceDelete
// sends the same path without it.
int ZBDriver_QuvixTestCustomDeviceDeleteZbLinkZb(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/zb_test/user/gw_id/custom/device/delete", Data);
}
int ZBDriver_QuvixTestCustomDeviceDelete(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/device/delete", Data);
}
int ZBDriver_QuvixTestCustomDeviceGroupControlList(cJSON *Data) {
    return ZBDriver_QuvixTestCommonZbToLinkToZb("/user/gw_id/custom/device/group/control/list", Data);
}

// Both halves depend on the table: without a loaded "objects" array the function returns before
// the uploads, so the host gets neither list.
void ZBDriver_QuvixTestMappingTableGet() {
    {
        // The block ends the lock's scope before the uploads, so this function does not hold the
        // mapping lock while they run. The nodes are borrowed from the table and must be printed
        // inside it.
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON *objects = g_MappingTableZbInfoAndSidInfoJsonList
                             ? cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects")
                             : nullptr;
        if (!cJSON_IsArray(objects)) return;
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, objects) PublishDebug(thing_MaskedText(node, true), kMappingLineMax);
    }
    QuvixDevice_FunctionSidListTopoListUpload();
    QuvixDevice_DeviceOidListUploadSend();
}

void ZBDriver_QuvixTestCustomFunctionListGetVoid() {
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "id", std::to_string(QuvixDevice_UdsSendSNId()).c_str());
    cJSON_AddStringToObject(request.get(), "time_stamp", thing_TimeStamp().c_str());
    // Raised before sending: the reply clears the flag, and setting it after the send could
    // overwrite a quick reply's clear and leave OutputModeDone waiting for its full time.
    g_LevelControlOutputFlag = 1;
    thing_SendUplink("/user/gw_id/custom/function/list/get", request.get());
}

// The switch is checked before the arguments, so while the topics are disabled even a null payload
// gives 0. With them enabled, a null argument or negative length gives -1 without an error message
// to the client; only text that fails to parse sends one.
int ZBDriver_PublishTopicQuvixTestHandle(int clinetFd, const char *theme, char *RevJsonData, int playload_length) {
    if (!thing_TestTopicsEnabled()) {
        MYPRINTF("test topic ignored (MESHHUBD_THING_TEST is not 1)\n");
        return 0;
    }
    if (theme == nullptr || RevJsonData == nullptr || playload_length < 0) return -1;
    // Parsing is bounded by the given length, so the payload needs no terminator. The request is
    // owned here and freed on return, so actions only borrow it.
    JsonPtr request(cJSON_ParseWithLength(RevJsonData, static_cast<size_t>(playload_length)));
    if (!request) {
        SendErrorResult(clinetFd, 1);
        return -1;
    }
    const std::string_view topic(theme);
    // A topic without a matching rule is no error: no action runs, but the publication is still
    // logged and the result is 0.
    const Rule *rule = RuleOf(topic);
    MYPRINTF("%s\n", thing_MaskedText(request.get(), false).substr(0, 512).c_str());
    // Runs before the debug line is built, so that line shows the request with whatever changes
    // the action made.
    if (rule) rule->action(request.get());
    std::string line = std::string("[(QuvixZBDriver)ZBDriver_PublishTopicQuvixTestHandle]") + theme + " ";
    // Only a matched rule with mirrored false replaces the payload by a note; a topic without a
    // rule is copied in masked form. The prefix and the topic count towards the 2048 bytes,
    // leaving less room for the payload.
    line += rule && !rule->mirrored ? std::string("(door service, not copied)") : thing_MaskedText(request.get(), true);
    PublishDebug(line, kDebugLineMax);
    return 0;
}
