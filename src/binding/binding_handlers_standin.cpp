/*
 * Answers the client's binding commands without carrying them out. A command handler notes its own
 * name through standin_Skipped and hands the client to Bind_SendBindError, so a command with one
 * of these handlers ends in the same fixed reply. The other arguments are left unnamed because
 * they are not read, so even a null address or Data does no harm here. SingleBind_Request differs:
 * it reports failure by its return value and sends nothing.
 */
#include "binding/binding_handlers_standin.h"

#include "bus/fanout.h"
#include "runtime/standin.h"

// The text is a finished literal: it names no device, command or reason, so the client can match
// it to its request only by order.
void Bind_SendBindError(int Clinetfd) {
    bus_PublishText(Clinetfd, "{\"Data_ID\":5000,\"Data\":{}}", "Bind/Error_Respon", 0);
}

// -1 means that no job was started. The client has had no answer at that point; it gets one when
// the caller goes on to SingleBind_MqttFailed.
int SingleBind_Request(int, cJSON *) {
    standin_Skipped("single_bind_interface.single_bind");
    return -1;
}
void SingleBind_MqttFailed(int client, cJSON *) {
    standin_Skipped("single_bind_interface.mqtt_failed");
    Bind_SendBindError(client);
}

// bind_zdo.h declares this same parameter list, so a second definition elsewhere is a duplicate
// symbol at link time and not an overload. The same holds for the unbind, bind-list and
// device-table handlers below.
void Bind_ZDPBindReq(int clientFd, char *, unsigned char, unsigned short, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_ZDPUnbindReq(int clientFd, char *, unsigned char, unsigned short, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_GetBindList(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void SpecialBind_SetBind(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void SpecialBind_GetBind(int clientFd) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_SetBind(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_RemoveBind(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_GetAllDeviceBindTable(int clientFd) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_ClearBind(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_GetBind(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_GetDeviceLocalBindTable(int clientFd, char *, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_GetAllBind(int clientFd, char *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_SyncMsgToBindSource(int clientFd, char *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void Bind_4InchClearBindScene(int clientFd, char *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
// Nothing goes out to the device: group, endpoint and send mode are dropped along with the data.
void QzkButton_DevicePassthroughData(int clientFd, unsigned char, char *, unsigned short, unsigned char, unsigned char,
                                     cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void ReadButtonInfo(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void SetBindAttribute(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void LockButton(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void SetQzkButtonBind(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void RemoveBindDeviceMember(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void DelButtonFunction(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void RenameBind(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
void GetAllBindInfo(int clientFd) {
    standin_Skipped(__func__);
    Bind_SendBindError(clientFd);
}
