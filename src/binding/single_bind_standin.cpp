/*
 * Supplies a single-bind operation table whose init only reports itself to standin_Skipped and
 * whose handler returns at once, so both pointers are callable.
 */
#include "binding/single_bind_standin.h"

#include "runtime/standin.h"

namespace {
void SingleBindInit() { standin_Skipped("single_bind_interface.init"); }
void SingleBindHandler() {}  // nothing queued until the single-bind jobs exist
}  // namespace

single_bind_interface_t single_bind_interface = {SingleBindInit, SingleBindHandler};

std::chrono::system_clock::time_point SingleBind_NextTickNeeded(std::chrono::system_clock::time_point) {
    // The latest representable time never brings forward a deadline it is compared with.
    return std::chrono::system_clock::time_point::max();
}
