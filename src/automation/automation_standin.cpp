/*
 * Gives the rule hooks bodies that only record the call under the hook's own name, so calling them
 * changes no rule, reads no argument and returns nothing.
 */
#include "automation/automation_standin.h"

#include "runtime/standin.h"

void Logic_LogicInfoUpdateToEPDeviceList() { standin_Skipped(__func__); }
void Logic_TimingCheckLogicActionsIsOKThread() { standin_Skipped(__func__); }

// State enforcement is not built yet: no report is answered.
void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *, Zigbee_InfoList *, uint8_t, const uint16_t *, uint16_t,
                                      uint16_t, int32_t) {
    standin_Skipped(__func__);
}
void Logic_RemoveDeviceFormAllLogic(const uint8_t *) { standin_Skipped(__func__); }
