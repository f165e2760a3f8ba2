/*
 * Keeps one process-wide dispatcher pointer and runs request texts through it.
 */
#include "thing/thing_dispatch.h"

#include <atomic>
#include <vector>

#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "QuvixZBDriver";
std::atomic<thing_Dispatcher> sDispatcher{nullptr};
}  // namespace

void thing_SetDispatcher(thing_Dispatcher dispatcher) { sDispatcher = dispatcher; }

void thing_DispatchLocal(int requester, const std::string &request) {
    // Loaded once, so the null check and the call use the same pointer.
    thing_Dispatcher dispatch = sDispatcher.load();
    if (dispatch == nullptr) {
        MYPRINTF("no dispatcher: request dropped\n");
        return;
    }
    // The dispatcher takes a writable, terminated buffer, hence the copy.
    std::vector<char> text(request.begin(), request.end());
    text.push_back('\0');
    dispatch(requester, text.data(), 0);
}
