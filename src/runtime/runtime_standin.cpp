/*
 * Gives the runtime entry points bodies that log a skip and return, except the supervision loop,
 * which then holds its caller until a stop.
 */
#include "runtime/runtime_standin.h"

#include <chrono>

#include "runtime/lifecycle.h"
#include "runtime/standin.h"

void start_CTimerManager(int, int) { standin_Skipped(__func__); }

int main_CheckGwIfConnectBaiduOk() {
    standin_Skipped(__func__);
    return 0;
}

namespace {
void DriverInit() { standin_Skipped("driver_interface.init"); }
void DriverHandler() { standin_Skipped("driver_interface.handler"); }
}  // namespace

driver_interface_t driver_interface = {DriverInit, DriverHandler};

void main_SupervisionLoop() {
    standin_Skipped(__func__);
    // A stop cuts the current wait short and makes it false.
    while (runtime_WaitFor(std::chrono::seconds(1))) {
    }
}
