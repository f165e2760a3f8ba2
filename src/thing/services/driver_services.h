// The thing-model host's driver services: backup of the data directory into a directory the host names, restore
// from one (the daemon then stops with status 255), factory reset, and restore of configuration data from a zip
// archive (then a configuration-template replay). Paths from the host stay below the exchange root. Handlers run
// on the link's client thread under operate_sid_list_mutex and block it for their whole run (their waits are
// mandated); reports go to the host only while the link is registered.
#pragma once

struct cJSON;

// Topic handlers (code texts; null: no reply).
cJSON *QuvixDevice_UserIpcCustomDriverBackupRequest(cJSON *objects);
cJSON *QuvixDevice_UserIpcCustomDriverRestoreNotice(cJSON *objects);
cJSON *QuvixDevice_UserIpcCustomDriverRestoreRequest(cJSON *objects);
cJSON *QuvixDevice_UserIpcCustomDriverFactoryreset(cJSON *objects);
cJSON *QuvixDevice_UserIpcCustomDeviceRestoreDataRequest(cJSON *objects);

// Reports to the host; each answers "200" (the caller owns it).
cJSON *QuvixDevice_UserIpcCustomDriverBackupReport(char *type, char *percentage, char *message, char *target_dir,
                                                   char *target_file, char *format);
cJSON *QuvixDevice_UserIpcCustomDriverRestoreReport(char *percentage, char *message);
cJSON *QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(int percentage, char *message, int remain_time);
// The template replay's restore progress (nothing to answer).
void QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(int percentage, const char *message, int remain_time);
