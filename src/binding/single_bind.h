// Single bind (command 5020): one switch endpoint made to control exactly one target. A queue of jobs, each
// unbinding the source's old device bindings and then binding the new target both ways per cluster, is driven by
// the 20 ms module tick through its states; the coordinator's sequence-number reports and the devices' answers
// (from the serial reader) move the jobs on. Every operation holds the module's lock for its whole run; the tick
// never waits: each wait is a count of ticks checked on the next one. Lock order: this lock, then the
// standard-bind list guard, then the record-engine lock.
#pragma once
#include <chrono>
#include <cstdint>

struct cJSON;

struct single_bind_interface_t {
    void (*init)();
    void (*handler)();
    int (*single_bind)(int fd, cJSON *json);
    int (*mqtt_failed)(int fd, cJSON *json);
    int (*recev_id)(int t, unsigned short nwk, unsigned char ep, unsigned char flag_id, unsigned char frame_id);
    int (*recev_status)(int t, unsigned char frame_id, unsigned char status);
};
extern single_bind_interface_t single_bind_interface;

void SingleBind_Init();
// One tick (counted as 20 ms whatever the real interval).
void SingleBind_TimerHandler();
// 0 accepted (or a kind that does nothing), -1 refused (the caller then sends the failure reply), -2 the source
// is busy with a job (no reply at all).
int SingleBind_SingleBindHandler(int fd, cJSON *json);
// The request itself with "result" 1 and "Device_ID", to all clients.
int SingleBind_MqttPushFailsureMsg(int fd, cJSON *json);
// t 2 bind, 1 unbind: the sequence number the coordinator used for the request of flag_id, and the answer.
int SingleBind_ZDORevFrameId(int t, unsigned short nwk, unsigned char ep, unsigned char flag_id,
                             unsigned char frame_id);
int SingleBind_ZDORevResultStatus(int t, unsigned char frame_id, unsigned char status);
// When the jobs next need the module tick: now while one is queued (its steps are ticks), else only after a wake.
std::chrono::system_clock::time_point SingleBind_NextTickNeeded(std::chrono::system_clock::time_point now);
// Tests only: the state of the source's job, or -1 when it has none.
int SingleBind_StateForTest(const char *macText, uint8_t endpoint);
