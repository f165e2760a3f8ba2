// The single-bind jobs' operation table, driven by the module tick (a stand-in until the module is built).
#pragma once
#include <chrono>

struct single_bind_interface_t {
    void (*init)();
    void (*handler)();
};
extern single_bind_interface_t single_bind_interface;
// When the jobs next need the module tick: the stand-in queues none, so only after a wake.
std::chrono::system_clock::time_point SingleBind_NextTickNeeded(std::chrono::system_clock::time_point now);
