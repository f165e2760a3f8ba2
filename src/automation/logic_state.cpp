#include "automation/logic_state.h"

#include <string>

#include "store/logic_list.h"

namespace {
std::mutex sStateLock;
}  // namespace

std::mutex &logic_StateLock() { return sStateLock; }

LogicNode logic_FindLocked(uint16_t id) { return LogicListGetRecordById(id); }

bool logic_SaveLocked(const LogicRecord_t &logic) {
    // A run or timer of a logic replaced meanwhile must not bring the old one back into the file.
    LogicNode listed = logic_FindLocked(logic.LogicId);
    if (listed.get() != &logic) return false;
    // One step: the stored line goes only once the new one is in.
    return LogicDbRewriteLogic(&logic);
}
