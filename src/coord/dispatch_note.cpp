/*
 * Passes step names to one optional test observer, loaded once per call so clearing it cannot
 * cause a null call.
 */
#include "coord/dispatch_note.h"

#include <atomic>

namespace {
std::atomic<coord_DispatchObserver> sObserver{nullptr};
}  // namespace

void coord_SetDispatchObserverForTest(coord_DispatchObserver observer) { sObserver.store(observer); }

void coord_DispatchNote(const char *handler) {
    if (coord_DispatchObserver o = sObserver.load()) o(handler);
}
