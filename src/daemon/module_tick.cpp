#include "daemon/module_tick.h"

#include "binding/single_bind_standin.h"
#include "cloud/auto_backup.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
constexpr auto kTick = std::chrono::milliseconds(20);
}  // namespace

driver_interface_t driver_interface = {Driver_Init, Driver_Handler};

void Driver_Init() {
    single_bind_interface.init();
    auto_abckup_detector_interface.init("/home/qdu/qzkDat");
}

void Driver_ProcessFunction() {
    single_bind_interface.handler();
    auto_abckup_detector_interface.handler();
}

bool Driver_TickDue(WallTime now, WallTime *deadline) {
    if (!(now > *deadline)) return false;
    *deadline = now + kTick;
    return true;
}

void Driver_Handler() {
    WallTime deadline = platform_Now() + kTick;
    while (runtime_WaitFor(kTick)) {
        if (Driver_TickDue(platform_Now(), &deadline)) Driver_ProcessFunction();
    }
}
