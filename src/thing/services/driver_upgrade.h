// The thing-model host's upgrade requests: the gateway's own image, a virtual driver's image, the coordinator's
// firmware or a ZigBee device's firmware by OTA, each started as ordinary local commands run by the dispatcher on
// the calling thread (requester 0); the upgrade's progress goes back to the host. Callers hold
// operate_sid_list_mutex (the topic table does).
#pragma once

struct cJSON;

// Topic handler: "200" when the request was taken (whether or not a target matched), "100" when it is unusable.
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest(cJSON *objects);
// Virtual-driver or gateway image upgrade by image id: -1 when objects is not an object, else 0.
int QuvixDevice_LinuxAndStm32Upgrade(cJSON *objects, int ParaImageId);
// Coordinator firmware upgrade: -1 when objects is not an object, else 0.
int QuvixDevice_ZBCoordUpgrade(cJSON *objects);
// A device's OTA (load, stop, start, 200 ms apart): -1 when either argument is not an object, else 0.
int QuvixDevice_ZBDeviceUpgrade(cJSON *objects, cJSON *zbinfo_object);
// Progress to the host ("-1" failure, "100" success); dropped while the link is down. Answers null.
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(char *percentage, char *message);
