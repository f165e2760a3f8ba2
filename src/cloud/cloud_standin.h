// Cloud-link operations whose modules are not built yet.
#pragma once

// The download registry: 2 while a download into FilePath runs (with an empty mark nothing is registered).
int Curlpost_HttpsDownloadFileInfo(const char *DistributeMark, const char *FilePath);
void MqttClient_TimingSendHeartbeatThread();
void MqttClient_HttpsLoginAndMqttLoginThread();
void curlpost_GWRebootDataToCloudSwitchThread();

// The automatic backup detector's operation table, driven by the module tick.
struct auto_abckup_detector_interface_t {
    void (*init)(const char *dataDir);
    int (*is_allow_backup)();
    void (*handler)();
};
extern auto_abckup_detector_interface_t auto_abckup_detector_interface;
// Closes the cloud MQTT link; G_MqttClientEMQfd becomes -1.
void MqttClient_Close();
// Logins of the home-id login thread; each leaves g_StateCode "Success" (or "success", "SUCCESS") when it worked.
void curlpost_HttpsQzkLogin(const char *RequestVersion, const char *HomeId, const char *GatewayName,
                            const char *GatewayId);
void curlpost_HttpsQzkLoginNewDistributedServer(const char *accountId, int encryptionType, const char *firmwareVersion,
                                                const char *gatewayName, int gatewayType, const char *homeId,
                                                const char *mac);
void curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(const char *accountId, int encryptionType,
                                                            const char *firmwareVersion, const char *gatewayName,
                                                            int gatewayType, const char *homeId, const char *mac);
// Cloud MQTT connect after a login; G_MqttClientEMQfd is the socket, negative when it failed.
void MqttClient_ConnectMqttServer();
void MqttClient_EnablePollThread();
void MqttClient_SubscribeThemeUpperToLower();
void MqttClient_PublishTheme();
