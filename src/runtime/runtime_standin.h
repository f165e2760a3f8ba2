// Runtime modules not built yet: timer service, module tick, reader threads, probe, supervision loop.
#pragma once

void start_CTimerManager(int tickMs, int marginMs);
// Internet reachability probe; 1 reachable, 0 not.
int main_CheckGwIfConnectBaiduOk();

struct driver_interface_t {
    void (*init)();
    void (*handler)();
};
extern driver_interface_t driver_interface;

// The main thread's loop after start; returns only once a stop was requested.
void main_SupervisionLoop();
