/*
 * Provides cloud entry points that do no network work: nearly all just report the skipped call
 * through standin_Skipped and return at once. The backup functions are reached through a table of
 * function pointers, and MqttClient_Close also resets the shared client descriptor.
 */
#include "cloud/cloud_standin.h"

#include "bus/fanout.h"
#include "cloud/cloud_state.h"
#include "runtime/standin.h"

void MqttClient_TimingSendHeartbeatThread() { standin_Skipped(__func__); }
void MqttClient_HttpsLoginAndMqttLoginThread() { standin_Skipped(__func__); }
void curlpost_GWRebootDataToCloudSwitchThread() { standin_Skipped(__func__); }

namespace {
void BackupInit(const char *) { standin_Skipped("auto_abckup_detector_interface.init"); }
// Answers a constant 0 and, unlike BackupInit, makes no report.
int BackupIsAllowed() { return 0; }
void BackupHandler() {}  // nothing to watch until the backup module exists
}  // namespace

// Filled by position, so the order must follow the struct's members.
auto_abckup_detector_interface_t auto_abckup_detector_interface = {BackupInit, BackupIsAllowed, BackupHandler};

void MqttClient_Close() {
    standin_Skipped(__func__);
    // -1 is no valid descriptor, so code reading this shared variable sees no open client; a
    // repeated call leaves the same value.
    G_MqttClientEMQfd = -1;
}

int Curlpost_HttpsDownloadFileInfo(const char *, const char *) {
    standin_Skipped(__func__);
    return 0;  // no downloads until the download module exists
}

// No argument is read and no login state is set here.
void curlpost_HttpsQzkLogin(const char *, const char *, const char *, const char *) { standin_Skipped(__func__); }
void curlpost_HttpsQzkLoginNewDistributedServer(const char *, int, const char *, const char *, int, const char *,
                                                const char *) {
    standin_Skipped(__func__);
}
void curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(const char *, int, const char *, const char *, int,
                                                            const char *, const char *) {
    standin_Skipped(__func__);
}
void MqttClient_ConnectMqttServer() { standin_Skipped(__func__); }
void MqttClient_EnablePollThread() { standin_Skipped(__func__); }
void MqttClient_SubscribeThemeUpperToLower() { standin_Skipped(__func__); }
void MqttClient_PublishTheme() { standin_Skipped(__func__); }
