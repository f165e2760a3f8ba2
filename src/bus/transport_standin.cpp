// Stand-ins of the broker and Unix-domain server operations the command bus calls, until those modules exist.
#include "bus/mqtt_server.h"
#include "bus/uds_server.h"

void MqttServer_PublishMessageEncryptToAllClient(char *, int, char *, unsigned short) {}  // no clients yet
void MqttServer_PublishMessageEncryptToClient(int, char *, int, char *, unsigned short) {}
void MqttServer_PublishMessage(int, char *, int, char *) {}
bool MqttServer_GetClientAesKey(int, unsigned char *) { return false; }
std::vector<std::string> MqttServer_GetClientAddresses() { return {}; }
int UnixSocketServer_SendJSONDataToAllUdsClient(const char *, int) { return 0; }
int UnixSocketServer_SendJSONDataToUdsClient(const char *, int, int) { return 0; }
