// Taking targets away from standard bind records: the clear job (5006: every target of one switch endpoint,
// unbinds resent every 1.5 s, the whole record dropped after 16 s), the remove job (5003: the listed targets,
// answered at once) and the removal of a deleted device from every record. Each job runs on a worker of its own,
// one of each kind at a time, joined at stop; both hold cond_mutex_MsGetLocalBindlistHandle while they change
// records (the clear job not during its 1.5 s waits). The device removal runs in the caller's thread.
#pragma once
#include <atomic>
#include <cstdint>

struct cJSON;

extern std::atomic<uint8_t> g_BindClearBind;   // 1 while a clear job runs
extern std::atomic<uint8_t> g_BindRemoveBind;  // 1 while a remove job runs

void Bind_ClearBind(int clientFd, char *Macaddr, unsigned char Endpoint);
void Bind_RemoveBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
// A deleted or leaving device (8 stored MAC bytes) goes from every record, as a source and as a target.
void Bind_RemoveDeviceFromAllBind(const unsigned char *MacAddr);
// Binding's side of membership's events: a removed device leaves every bind.
struct devices_Event;
void Bind_OnMembershipEvent(const devices_Event &event);
