// The set-bind job (command 5001): adds targets to a switch endpoint's standard bind record, binds same-network
// devices both ways by ZDO, writes the target names to the switch, resends unconfirmed binds every 1.5 s until
// each is confirmed or 11 s passed, and answers once on "Bind/SetBind_Respon". One job at a time, on a worker
// thread of its own that ends at the daemon's stop; it holds cond_mutex_MsGetLocalBindlistHandle while it works
// through the request and during each resend pass, never during the 1.5 s waits.
// Also the start-up read of the thing-model functions that switches are bound to.
#pragma once
#include <atomic>
#include <cstdint>

struct cJSON;

extern std::atomic<uint8_t> g_BindSetBindThreadFlag;  // 1 while a set-bind job runs

// Starts the job with its own copy of the request; a request while a job runs is dropped (logged only).
void Bind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
// Asks the thing-model host for the current properties of every function sid a switch is bound to.
void Bind_ReadcontrolledSid();
