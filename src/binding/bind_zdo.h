// The coordinator's ZDO side of binding (cluster 0xFC00 commands 40, 41, 2, 3, 4): sequence-number reports,
// Bind_rsp, Unbind_rsp and Mgmt_Bind_rsp turned into changes of the standard bind records and into replies; and
// the direct commands 152, 153, 155 and 5008. The handlers run on the serial reader (or the thread of a slave's
// forwarded frames) and take cond_mutex_MsGetLocalBindlistHandle, the lock every bind job and query holds while
// it changes records. Lock order: that lock, then the standard-bind list guard, then the record-engine lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "coord/frame.h"

struct cJSON;

extern std::mutex cond_mutex_MsGetLocalBindlistHandle;
// 1 once command 5008 asked for a device's binding table: only then are the table pages published.
extern std::atomic<uint8_t> GetDeivceLocalBindTableFlag;

// rx as parsed where the frame was received; the answering device is found by its NWK address.
void Bind_BindFrameIdHandle(const coord_RxFrame &rx);
void Bind_UnbindFrameIdHandle(const coord_RxFrame &rx);
void Bind_BindRspHandle(const coord_RxFrame &rx);
void Bind_UnbindRspHandle(const coord_RxFrame &rx);
// Flag 1 for the local coordinator's frame, 0 for one a slave gateway forwarded.
void Bind_GetDeviceLocalBindTableHandle(const coord_RxFrame &rx, unsigned char Flag);
// Their raw-body forms (the received body from the frame id on, already bounded): parse it and call the typed ones.
void Bind_BindFrameIdHandle(unsigned char *rpcBuff);
void Bind_UnbindFrameIdHandle(unsigned char *rpcBuff);
void Bind_BindRspHandle(unsigned char *rpcBuff);
void Bind_UnbindRspHandle(unsigned char *rpcBuff);
void Bind_GetDeviceLocalBindTableHandle(unsigned char *rpcBuff, unsigned char Flag);

// Client commands.
void Bind_ZDPBindReq(int clientfd, char *MacAddr, unsigned char Endpoint, unsigned short Cluster, cJSON *Data);
void Bind_ZDPUnbindReq(int clientfd, char *MacAddr, unsigned char Endpoint, unsigned short Cluster, cJSON *Data);
void Bind_GetBindList(int clientfd, char *MacAddr, unsigned char Endpoint);
void Bind_GetDeviceLocalBindTable(int clientFd, char *MacAddr, cJSON *Data);
