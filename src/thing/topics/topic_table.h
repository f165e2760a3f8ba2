// The topic table of the thing-model link: the handling of every received frame, and the registry that sends each
// received topic to its handler and the handler's answer back on the row's reply topic.
// Frames are handled on the link's client thread, one after another in stream order. The registry is filled once,
// before the client thread starts, and only read afterwards.
// Lock: operate_sid_list_mutex is held around every handler except those of the heartbeat and of property "/down";
// handlers must not take it again.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct cJSON;
struct Zigbee_InfoList;

// A topic handler: takes the parsed request, returns the reply value (the caller owns it) or null for no reply.
using TopicHandler = cJSON *(*)(cJSON *request);

// Handles every whole frame at the start of data, in order; returns the bytes used (the rest is incomplete).
size_t ZBDriver_UDSClientRecvCB(std::string_view data);

// The registry start: every topic registered.
void ZBDriver_VEZAdidInit();
void A_commands_init();
// Registers a suffix under the row of topic_key (an unknown key registers nothing); a known suffix gets the new
// handler. Returns 0.
int A_commands_register(const char *topic_key, const char *topic_cmd, const char *topic_ack, TopicHandler callback);
// Dispatches one received frame.
void A_commands_handler(const char *topic, const char *payload);
void thing_HandleTopic(std::string_view topic, std::string_view payload);

// Tests only: the registry emptied.
void A_commands_ClearForTest();

// The bridge's operations, as the registry and other subsystems reach them.
struct device_interface_t {
    TopicHandler QuvixDevice_ThingPropertyDown;
    TopicHandler QuvixDevice_ThingPropertyUpByVEZAdid;
    TopicHandler QuvixDevice_ThingPropertyRead;
    TopicHandler QuvixDevice_ThingPropertyReadReply;
    TopicHandler QuvixDevice_FunctionSidEdit;
    void (*QuvixDevice_ThingPropertyUp)(char *sid);
    void (*QuvixDevice_ThingPropertyUpTimeout)(char *sid);
    void (*QuvixDevice_SessionLogin)(const char *mac, int online);
    void (*QuvixDevice_SessionLogout)(const char *mac);
    TopicHandler QuvixDevice_FunctionSidListGetReply;
    TopicHandler QuvixDevice_FunctionSidGetReply;
    TopicHandler QuvixDevice_FunctionSidDeleteReply;
    TopicHandler QuvixDevice_BaseGwIdThingTopoAddNotify;
    TopicHandler QuvixDevice_BaseGwIdThingTopoDeleteNotify;
    TopicHandler QuvixDevice_DeviceOidListGetReplyRecvHandle;
    TopicHandler QuvixDevice_DeviceOidDeleteReplyRecvHandle;
    TopicHandler QuvixDevice_DeviceOidDeleteRecvHandle;
    TopicHandler QuvixDevice_DeviceGroupControlListReply;
    TopicHandler QuvixDevice_DeviceGroupControlEdit;
    TopicHandler QuvixDevice_DeviceGroupControlDelete;
    TopicHandler QuvixDevice_DeviceGroupControlDown;
    TopicHandler QuvixDevice_DeviceGroupControlPropertyRead;
    TopicHandler QuvixDevice_UserIpcCustomDeviceRestoreDataRequest;
    cJSON *(*QuvixDevice_UserIpcCustomDeviceRestoreProgressUp)(int percentage, char *message, int remain_time);
    TopicHandler QuvixDevice_NativeDriverDown;
    TopicHandler QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest;
    cJSON *(*QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp)(char *percentage, char *message);
    TopicHandler QuvixDevice_UserIpcCustomDriverBackupRequest;
    cJSON *(*QuvixDevice_UserIpcCustomDriverBackupReport)(char *type, char *percentage, char *message,
                                                          char *target_dir, char *target_file, char *format);
    TopicHandler QuvixDevice_UserIpcCustomDriverRestoreRequest;
    TopicHandler QuvixDevice_UserIpcCustomDriverRestoreNotice;
    cJSON *(*QuvixDevice_UserIpcCustomDriverRestoreReport)(char *percentage, char *message);
    TopicHandler QuvixDevice_UserIpcCustomDriverFactoryreset;
    TopicHandler QuvixDevice_ThingServiceDoorRemoteOpenDown;
    TopicHandler QuvixDevice_ThingServiceDoorPwdAddDown;
    TopicHandler QuvixDevice_ThingServiceDoorPwdDelDown;
    TopicHandler QuvixDevice_ThingServiceDoorPwdFreezeDown;
    TopicHandler QuvixDevice_ThingServiceDoorPwdGetDown;
    TopicHandler QuvixDevice_ThingServiceDoorPwdVerifyDown;
    TopicHandler QuvixDevice_UserIpcCustomGatewayTimeGetReply;
};
extern const device_interface_t device_interface;

struct other_interface_t {
    TopicHandler QuvixOther_CustomDriverEventDown;
    TopicHandler QuvixOther_CustomDriverEventUp;
};
extern const other_interface_t other_interface;

struct scene_interface_t {
    TopicHandler QuvixScene_CustomSceneAddReply;
    TopicHandler QuvixScene_CustomSceneListGetReply;
    TopicHandler QuvixScene_CustomSceneExecuteReply;
    TopicHandler QuvixScene_CustomSceneGetReply;
    TopicHandler QuvixScene_CustomSceneStatusUp;
    TopicHandler QuvixScene_CustomSceneDelete;
};
extern const scene_interface_t scene_interface;
