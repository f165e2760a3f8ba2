#include "bus/bus_handlers_standin.h"

#include "bus/command_dispatch.h"
#include "runtime/standin.h"

void MultipleGWTCPClient_SendJsonData(char *, int) {}             // no gateway link: every gateway acts as master
void MultipleGWTCPServer_SendJsonData(int, char *, int, unsigned char) {}
int ZTcpSocketServer_SendJSONDataToAllClient(unsigned char *, int) { return -1; }  // the app server is not started

void UnixSocketServer_STM32VirtualDriverUpdate(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void UnixSocketServer_STM32VirtualDriverReboot(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void UnixSocketServer_STM32VirtualDriverReadAMSStatus(int, cJSON *) {
    standin_Skipped(__func__);
}
