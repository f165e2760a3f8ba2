// Binding request handlers that the command table reaches, until their modules are built, and the bind family's
// error reply, which the dispatcher's master-only gate sends. A stand-in handler records that it ran and answers
// with the bind error reply.
#pragma once

struct cJSON;

// {"Data_ID":5000,"Data":{}} on "Bind/Error_Respon" to the client.
void Bind_SendBindError(int Clinetfd);
// Command 5020 until the single-bind module's operation table carries its request operations: starts a single
// bind job from the whole request (-1 when it cannot), and the module's failure reply.
int SingleBind_Request(int client, cJSON *request);
void SingleBind_MqttFailed(int client, cJSON *request);

void Bind_ZDPBindReq(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned short ClusterId, cJSON *Data);
void Bind_ZDPUnbindReq(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned short ClusterId, cJSON *Data);
void Bind_GetBindList(int clientFd, char *Macaddr, unsigned char Endpoint);
void SpecialBind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SpecialBind_GetBind(int clientFd);
void Bind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Bind_RemoveBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Bind_GetAllDeviceBindTable(int clientFd);
void Bind_ClearBind(int clientFd, char *Macaddr, unsigned char Endpoint);
void Bind_GetBind(int clientFd, char *Macaddr, unsigned char Endpoint);
void Bind_GetDeviceLocalBindTable(int clientFd, char *Macaddr, cJSON *Data);
void Bind_GetAllBind(int clientFd, char *Macaddr);
void Bind_SyncMsgToBindSource(int clientFd, char *Macaddr);
void Bind_4InchClearBindScene(int clientFd, char *Macaddr);
void QzkButton_DevicePassthroughData(int clientFd, unsigned char Commid, char *Macaddr, unsigned short GroupId,
    unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void ReadButtonInfo(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SetBindAttribute(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void LockButton(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SetQzkButtonBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void RemoveBindDeviceMember(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DelButtonFunction(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void RenameBind(int clientFd, cJSON *Data);
void GetAllBindInfo(int clientFd);
