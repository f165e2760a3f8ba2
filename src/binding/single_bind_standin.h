// The single-bind jobs' operation table, driven by the module tick (a stand-in until the module is built).
#pragma once

struct single_bind_interface_t {
    void (*init)();
    void (*handler)();
};
extern single_bind_interface_t single_bind_interface;
