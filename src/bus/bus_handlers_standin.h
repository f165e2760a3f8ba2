// Command-bus operations of later modules (Unix-socket driver services, MCU upgrade, gateway link, TCP app server)
// that the dispatcher and the fan-out call, until those modules are built.
#pragma once

struct cJSON;

// The request text to the master gateway over the gateway link (nothing while no link exists).
void MultipleGWTCPClient_SendJsonData(char *JsonData, int length);
// The request text to one slave, or to every slave when IsAll is 1 (nothing while no link exists).
void MultipleGWTCPServer_SendJsonData(int clientfd, char *JsonData, int length, unsigned char IsAll);
// A JSON frame to every client of the TCP app server; -1 when the server has no list (it is not started).
int ZTcpSocketServer_SendJSONDataToAllClient(unsigned char *buf, int len);

void UnixSocketServer_STM32VirtualDriverUpdate(int clientFd, cJSON *Data);
void UnixSocketServer_GetVirtualDriverList(int clientFd);
void UnixSocketServer_STM32VirtualDriverReboot(int clientFd, cJSON *Data);
void UnixSocketServer_STM32VirtualDriverReadAMSStatus(int clientFd, cJSON *Data);
